#pragma once
// A process input with a boolean view: "digital" is true while the low 16
// bits of the state word equal those of the R mask, that is while every pin
// of the signal reads high.

#include "core/DigitalIO.h"
#include "core/ProcessSignalNode.h"

class ProcessDigitalInput : public ProcessSignalNode {
 public:
  explicit ProcessDigitalInput(const VTree& tree);
  ~ProcessDigitalInput() override;

  HTML& renderContentHTML(HTML& element) const override;
  HTML& renderSummaryHTML(HTML& element, StringView label) const override;
  using ProcessSignalNode::renderSummaryHTML;

  // Also takes the previous state word from a new record.
  void setSignal(std::uint32_t* record);

 private:
  void updateDigital();

 public:
  IO<unsigned int> previous_state;
  DigitalIO digital;
};
