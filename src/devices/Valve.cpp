/*
 * Switches a valve through a permit built on one output, and mirrors the result as a text and a
 * colour. Commands enter through open() and close(), which only set the permit's user command. The
 * handlers connected in started() call onEvaluate() when the output, the permit or the command
 * changes, and that rewrites state.
 */
#include "devices/Valve.h"

#include "core/member.h"
#include "formats/HTML.h"

namespace {

VTree valve_defaults(const VTree& tree) {
  return VTree().set("icon", "flow-linear").set("detail", "A valve control component.").merge(tree);
}

}  // namespace

Valve::Valve(const VTree& tree, DigitalIO& output)
    : Component(valve_defaults(tree)),
      output_(output),
      permit(member::tree(this, "permit", "Valve", "Permit that controls the valve command."), output) {}

Valve::~Valve() {
  // The handlers capture this, and output_ lives outside the valve, so its event must not keep
  // them.
  for (const Disconnector& subscription : subscriptions_) subscription();
}

void Valve::started() {
  Component::started();
  ownership_.hold(output_);
  for (Event<>* event : {&output_.get(EVENT_VALUE_CHANGED), &permit.get(EVENT_VALUE_CHANGED),
                         &permit.user_command.get(EVENT_VALUE_CHANGED)})
    subscriptions_.push_back(event->connect([this] { onEvaluate(); }));
  permit.label.set(getLabel() + " Permit");
  onEvaluate();
}

bool Valve::isClosed() const { return permit.user_command.isFalse(); }

bool Valve::isOpened() const { return permit.user_command.isTrue(); }

bool Valve::open() { return permit.setUserCommand(true); }

bool Valve::close() { return permit.setUserCommand(false); }

void Valve::onEvaluate() {
  const char* text = "closed";
  const char* color = "gray";
  // A lock wins over the command: locked with an open command shows "locked" in blue, not
  // "opened".
  if (isPermitLocked()) {
    text = "locked";
    color = isOpened() ? "blue" : "gray";
  } else if (isOpened()) {
    text = "opened";
    color = "blue";
  }
  state.value.set(text);
  state.color.set(color);
}

HTML& Valve::renderPreviewHTML(HTML& element) const { return renderFormGroupHTML(element, getLabel()); }

HTML& Valve::renderFormGroupHTML(HTML& element, StringView label) const {
  return Relay::renderPermitRow(element, label, permit, state);
}

HTML& Valve::renderInlineHTML(HTML& element) const { return permit.renderInlineHTML(element); }
