#include "core/EdgeTriggerNode.h"

#include "core/member.h"
#include "formats/HTML.h"

namespace {

VTree edge_trigger_setting(Vertex* owner, const char* name, const char* label, const char* detail) {
  return member::tree(owner, name, label, detail).set("store", "config").set("permissions", "protected");
}

}  // namespace

EdgeTriggerNode::EdgeTriggerNode(const VTree& tree)
    : TriggerNode(tree),
      source(edge_trigger_setting(this, "source", "Trigger Source", "Selects the source for the trigger.")
                 .set("dropdown/value", "true")),
      mode(edge_trigger_setting(this, "mode", "Trigger Mode", "Selects the mode for how the acquisition is started.")
               .set("value", "rising")
               .set("dropdown/value", "false")),
      rising(VTree(&mode).set("name", "rising").set("label", "Rising Edge").set("icon", "trending-up")),
      falling(VTree(&mode).set("name", "falling").set("label", "Falling Edge").set("icon", "trending-down")),
      threshold(edge_trigger_setting(this, "threshold", "Trigger Threshold", "The threshold value that triggers the event.")
                    .set("value", "0.1")) {
  source.value.get(EVENT_VALUE_CHANGED).connect([this] { updateSource(); });
  get(EVENT_NODE_INITIALIZED).connect([this] { updateSource(); });
}

EdgeTriggerNode::~EdgeTriggerNode() {
  std::lock_guard<std::mutex> lock(source_mutex_);
  source_disconnect_();
}

bool EdgeTriggerNode::isTriggered() {
  float value = 0.0f;
  {
    std::lock_guard<std::mutex> lock(source_mutex_);
    if (!source_) return true;
    value = source_->value.get();
  }
  const float limit = threshold.value.get();
  if (mode.isSelected(rising)) return value > limit;
  if (mode.isSelected(falling)) return value < limit;
  return true;
}

void EdgeTriggerNode::setSourcePointer(IO<float>* next) {
  {
    std::lock_guard<std::mutex> lock(source_mutex_);
    if (next == source_) return;
    source_disconnect_();
    source_ = next;
    source_disconnect_ = Disconnector();
    if (next) source_disconnect_ = next->units.get(EVENT_VALUE_CHANGED).connect([this, next] { copyUnits(next->units.get()); });
  }
  if (next) copyUnits(next->units.get());
}

void EdgeTriggerNode::updateSource() {
  if (auto* selected = dynamic_cast<IO<float>*>(source.getSelectedOption())) setSourcePointer(selected);
}

IO<float>* EdgeTriggerNode::sourcePointer() const {
  std::lock_guard<std::mutex> lock(source_mutex_);
  return source_;
}

void EdgeTriggerNode::copyUnits(const std::string& units) { threshold.units.set(units); }

HTML& EdgeTriggerNode::renderContentHTML(HTML& element) const {
  source.renderPreviewHTML(element).addClass("bp5-inline compact");
  mode.renderPreviewHTML(element).addClass("bp5-inline compact");
  return element;
}

HTML& EdgeTriggerNode::renderSummaryHTML(HTML& element, StringView label) const {
  HTML& summary = Node::renderSummaryHTML(element, label);
  summary.addDiv("grow-1");
  threshold.renderPreviewHTML(summary).addClass("bp5-inline compact");
  enabled.renderInputHTML(summary).addClass("bp5-large");
  return summary;
}
