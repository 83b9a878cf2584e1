#include "core/ProcessDigitalInput.h"

#include "core/member.h"
#include "formats/HTML.h"

ProcessDigitalInput::ProcessDigitalInput(const VTree& tree)
    : ProcessSignalNode(tree),
      previous_state(member::tree(this, "previous_state", "Previous State", "The previous state of the process signal.")
                         .set("readonly", "true")),
      digital(member::tree(this, "digital", "Digital State", "The state of the current digital input.")
                  .set("value", "false")
                  .set("readonly", "true")) {
  // After the base's own handler, which has computed the first mask.
  get(EVENT_NODE_INITIALIZED).connect([this] {
    r_mask.value.get(EVENT_VALUE_CHANGED).connect([this] { updateDigital(); });
    current_state.value.get(EVENT_VALUE_CHANGED).connect([this] { updateDigital(); });
  });
}

ProcessDigitalInput::~ProcessDigitalInput() = default;

void ProcessDigitalInput::setSignal(std::uint32_t* words) {
  if (words) previous_state.value.set(loadWord(words, 2));
  ProcessSignalNode::setSignal(words);
}

void ProcessDigitalInput::updateDigital() {
  update();
  const std::uint32_t* words = record();
  if (!words) return;
  digital.value.set((loadWord(words, 1) & 0xFFFFu) == (loadWord(words, 0) & 0xFFFFu));
}

HTML& ProcessDigitalInput::renderContentHTML(HTML& element) const {
  renderSignalHTML(element);
  digital.renderPreviewHTML(element).addClass("bp5-inline compact");
  return element;
}

HTML& ProcessDigitalInput::renderSummaryHTML(HTML& element, StringView text) const {
  HTML& summary = ProcessSignalNode::renderSummaryHTML(element, text);
  summary.addDiv("grow-1");
  digital.renderInputHTML(summary);
  return summary;
}
