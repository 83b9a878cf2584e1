#pragma once
// A process output with a boolean view: "digital" is true while the state
// word is not 0.

#include "core/DigitalIO.h"
#include "core/ProcessSignalNode.h"

class ProcessDigitalOutput : public ProcessSignalNode {
 public:
  explicit ProcessDigitalOutput(const VTree& tree);
  ~ProcessDigitalOutput() override;

  HTML& renderContentHTML(HTML& element) const override;
  HTML& renderSummaryHTML(HTML& element, StringView label) const override;
  using ProcessSignalNode::renderSummaryHTML;

  DigitalIO digital;
};
