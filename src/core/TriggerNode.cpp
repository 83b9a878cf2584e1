/*
 * A one-shot trigger: arm() sets a flag that takeTrigger() consumes, both only while the node is
 * enabled.
 */
#include "core/TriggerNode.h"

#include "core/member.h"
#include "formats/HTML.h"

namespace {

VTree trigger_defaults(const VTree& tree) { return VTree().set("icon", "pulse").merge(tree); }

}  // namespace

TriggerNode::TriggerNode(const VTree& tree)
    : Node(trigger_defaults(tree)),
      enabled(member::tree(this, "enabled", "Enabled", "Enable and disable the trigger.")
                  .set("value", "true")
                  .set("store", "config")
                  .set("permissions", "protected")) {}

TriggerNode::~TriggerNode() = default;

bool TriggerNode::isTriggered() { return enabled.value.get(); }

bool TriggerNode::takeTrigger() {
  // Disabling does not clear the flag: a trigger armed earlier stays pending and can be taken once
  // the node is enabled again.
  if (!armed_.load() || !isTriggered()) return false;
  // Only one poller wins a trigger that a disarm races with.
  bool expected = true;
  return armed_.compare_exchange_strong(expected, false);
}

// The flag does not count, so arming twice before a take still yields one trigger.
void TriggerNode::arm() {
  if (enabled.value.get()) armed_.store(true);
}

HTML& TriggerNode::renderContentHTML(HTML& element) const { return element; }

HTML& TriggerNode::renderSummaryHTML(HTML& element, StringView label) const {
  HTML& summary = Node::renderSummaryHTML(element, label);
  summary.addDiv("grow-1");
  enabled.renderInputHTML(summary).addClass("bp5-large");
  return summary;
}
