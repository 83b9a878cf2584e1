/*
 * Switches a digital output through a permit and its user command, and shows the outcome as a text
 * and a color. The command is the shared state: close, open and automaticClose write it, isClosed
 * and isOpened read it. Changes of the output, the permit or the command lead to onEvaluate, which
 * refreshes the shown state. None of this reacts until started has made the subscriptions.
 */
#include "devices/Relay.h"

#include "core/member.h"
#include "formats/HTML.h"

namespace {

VTree relay_defaults(const VTree& tree) {
  return VTree().set("icon", "switch").set("detail", "A relay control component.").merge(tree);
}

}  // namespace

Relay::Relay(const VTree& tree, DigitalIO& output)
    : Component(relay_defaults(tree)),
      output_(output),
      permit(member::tree(this, "permit", "Relay", "Permit that controls the relay command."), output),
      automatically_close(member::tree(this, "automatically_close", "Automatically Close",
                                       "If set to true, the relay will automatically close when the permit is "
                                       "granted.")
                              .set("value", "false")
                              .set("permissions", "protected")
                              .set("hidden", "true")),
      cycle_count(member::tree(this, "cycle_count", "Cycle Count",
                               "The number of times this relay has been closed since the last reset.")
                      .set("store", "hourmeter")
                      .set("readonly", "true")) {}

Relay::~Relay() {
  // The stored subscriptions call back into this object, and the output is passed in by reference
  // and may outlive the relay, so they are ended here.
  for (const Disconnector& subscription : subscriptions_) subscription();
}

void Relay::evaluateOn(Event<>& event) {
  subscriptions_.push_back(event.connect([this] { onEvaluate(); }));
}

void Relay::started() {
  Component::started();
  ownership_.hold(output_);
  evaluateOn(output_.get(EVENT_VALUE_CHANGED));
  evaluateOn(permit.get(EVENT_VALUE_CHANGED));
  evaluateOn(permit.user_command.get(EVENT_VALUE_CHANGED));
  permit.label.set(getLabel() + " Permit");
  // The grant and the automatic-close flag can arrive in either order, so both events try the
  // automatic close.
  permit.get(PermitIO::EVENT_GRANTED).connect([this] { automaticClose(); });
  automatically_close.get(EVENT_VALUE_CHANGED).connect([this] { automaticClose(); });
  state.get(EVENT_VALUE_CHANGED).connect([this] {
    if (isClosed()) cycle_count.add(1);
  });
  // Events report later changes alone; this call shows the state that already holds at start.
  onEvaluate();
}

bool Relay::isClosed() const { return permit.user_command.isTrue(); }

bool Relay::isOpened() const { return permit.user_command.isFalse(); }

bool Relay::close() {
  // Without a granted permit the command stays as it was and the caller gets false. open has no
  // such check, so the command can be withdrawn even when the permit is gone.
  if (!permit.isGranted()) return false;
  permit.user_command.value.set(true);
  return true;
}

void Relay::open() { permit.user_command.value.set(false); }

void Relay::automaticClose() {
  // A command that is already true is not written again.
  if (automatically_close.isTrue() && permit.isGranted() && !permit.user_command.isTrue())
    permit.user_command.value.set(true);
}

void Relay::showState(const char* text, const char* color) {
  // The fields ignore a value equal to the one they hold.
  state.value.set(text);
  state.color.set(color);
}

void Relay::onEvaluate() {
  // The lock is tested first and takes over the text, so the color carries the position: a locked
  // relay that is closed shows "locked" in green, otherwise in red.
  if (isPermitLocked())
    showState("locked", isClosed() ? "green" : "red");
  else if (isClosed())
    showState("closed", "green");
  else
    showState("opened", "red");
}

HTML& Relay::renderPermitRow(HTML& element, StringView label, const PermitCommandIO& permit,
                             const StateIO<std::string>& state) {
  HTML& row = element.addRow("align-center gaps");
  permit.renderPreviewHTML(row);
  state.renderInputHTML(row).setAttribute("style", "width: 5rem;");
  permit.user_command.renderFormGroupHTML(row, label).addClass("grow-1");
  return row;
}

HTML& Relay::renderPreviewHTML(HTML& element) const { return renderFormGroupHTML(element, getLabel()); }

HTML& Relay::renderFormGroupHTML(HTML& element, StringView label) const {
  return renderPermitRow(element, label, permit, state);
}

HTML& Relay::renderInlineHTML(HTML& element) const { return permit.renderInlineHTML(element); }

HTML& Relay::renderSummaryHTML(HTML& element, StringView label) const {
  HTML& summary = Component::renderSummaryHTML(element, label);
  permit.user_command.renderInputHTML(summary).addClass("bp5-large");
  return summary;
}

HTML& Relay::renderContentHTML(HTML& element) const {
  cycle_count.renderPreviewHTML(element).addClass("bp5-inline compact");
  automatically_close.renderPreviewHTML(element).addClass("bp5-inline compact");
  permit.renderDetailsHTML(element);
  return element;
}
