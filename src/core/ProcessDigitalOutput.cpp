#include "core/ProcessDigitalOutput.h"

#include "core/member.h"
#include "formats/HTML.h"

ProcessDigitalOutput::ProcessDigitalOutput(const VTree& tree)
    : ProcessSignalNode(tree),
      digital(member::tree(this, "digital", "Digital State", "The state of the current digital input.")
                  .set("value", "false")
                  .set("readonly", "true")) {
  get(EVENT_NODE_INITIALIZED).connect([this] {
    current_state.value.get(EVENT_VALUE_CHANGED).connect([this] { digital.value.set(current_state.value.get() != 0); });
  });
}

ProcessDigitalOutput::~ProcessDigitalOutput() = default;

HTML& ProcessDigitalOutput::renderContentHTML(HTML& element) const { return renderSignalHTML(element); }

HTML& ProcessDigitalOutput::renderSummaryHTML(HTML& element, StringView text) const {
  HTML& summary = ProcessSignalNode::renderSummaryHTML(element, text);
  summary.addDiv("grow-1");
  digital.renderInputHTML(summary);
  return summary;
}
