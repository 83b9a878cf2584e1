/*
 * An alert is a boolean whose true state shows a popup with a header and a message. Other code
 * raises it through postAlert, which defers the change with Node::post; a guard shared with the
 * posted work lets that work outlive the alert.
 */
#include "core/AlertIO.h"

#include "core/NodeFactory.h"
#include "core/member.h"
#include "formats/HTML.h"

namespace {

NodeFactory::Registration<AlertIO> alert_io_registration("alert_io");

VTree alert_defaults(const VTree& tree) {
  return VTree().set("icon", "warning-sign").set("value", "false").merge(tree);
}

}  // namespace

AlertIO::AlertIO(const VTree& tree)
    : DigitalIO(alert_defaults(tree)),
      header_alert(
          member::tree(this, "header_alert", "Header", "This header is displayed in a popup.").set("value", "Warning")),
      message_alert(member::tree(this, "message_alert", "Message", "This message is displayed in a popup.")
                        .set("value", "Message")),
      guard_(std::make_shared<Guard>()) {
  guard_->io = this;
}

AlertIO::~AlertIO() {
  // Waits for posted work that is using the alert, then makes later work find null and return.
  std::lock_guard<std::mutex> lock(guard_->mutex);
  guard_->io = nullptr;
}

void AlertIO::postAlert(std::string text) {
  Node::post([guard = guard_, text = std::move(text)] {
    std::lock_guard<std::mutex> lock(guard->mutex);
    AlertIO* io = guard->io;
    if (!io) return;
    // Text first, so whoever reacts to the value finds the new message.
    io->message_alert.value.set(text);
    io->value.set(true);
  });
}

HTML& AlertIO::renderInputHTML(HTML& element) const {
  HTML& alert = element.addChild("x-alert");
  renderFieldAttributes(alert);
  alert.setAttribute("header", header_alert.value.get());
  alert.setAttribute("message", message_alert.value.get());
  return alert;
}
