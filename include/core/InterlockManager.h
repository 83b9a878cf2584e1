#pragma once
// The root's child "interlocks": where the operator sees the interlock summary
// of the whole instrument, clears latched faults and writes the interlock
// report. It holds no interlocks itself: what it shows, clears and lists
// belongs to its parent component and everything below it.
//
// The report "/root/reports/interlock_report.csv" is rewritten whole on every
// change of "generate_report_button": a header line, then one line per
// interlock below the parent, depth first in child order, each cell a JSON
// string.

#include <string>

#include "core/ButtonIO.h"
#include "core/Component.h"

class InterlockManager : public Component {
 public:
  explicit InterlockManager(const VTree& tree);
  ~InterlockManager() override;

  // clearFaults of the parent when it is a component.
  void clearParentFaults();
  // The report's text.
  std::string reportText() const;
  // Writes the report file.
  void writeReport();

  void onEvaluate() override {}

  HTML& renderContentHTML(HTML& element) const override;
  HTML& renderDialogHTML(HTML& element) const override;
  HTML& renderInlineHTML(HTML& element) const override;
  HTML& renderPreviewHTML(HTML& element) const override;
  HTML& renderSummaryHTML(HTML& element, StringView label) const override;
  HTML& renderSummaryHTML(HTML& element) const override;
  HTML& renderValueHTML(HTML& element) const override;

  static constexpr const char* kReportFolder = "/root/reports";
  static constexpr const char* kReportPath = "/root/reports/interlock_report.csv";

  ButtonIO clear_faults_button;
  ButtonIO generate_report_button;
};
