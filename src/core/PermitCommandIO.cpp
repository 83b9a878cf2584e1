#include "core/PermitCommandIO.h"

#include "core/member.h"
#include "formats/HTML.h"

namespace {

// A child whose changes call the handler; carried by the child's tree, so its
// own default does not call it.
VTree permit_command_child(VTree tree, std::function<void()> handler) {
  tree.events().get(EVENT_VALUE_CHANGED).connect(std::move(handler));
  return tree;
}

}  // namespace

PermitCommandIO::PermitCommandIO(const VTree& tree, DigitalIO& output)
    : PermitIO(tree),
      user_command(permit_command_child(member::tree(this, "user_command", "Command", "The operator intention."),
                                 [this] { commandChanged(); })),
      gate_command(permit_command_child(member::tree(this, "gate_command", "Gate", "Allows for temporary off.")
                                     .set("value", "false")
                                     .set("hidden", "true"),
                                 [this] { updateOutput(); })),
      inverted_output(permit_command_child(
          member::tree(this, "inverted_output", "Inverted Output",
                       "Set to true if the protected output should be inverted from the user command.")
              .set("value", "false")
              .set("hidden", "true"),
          [this] { updateOutput(); })),
      safe_polarity(permit_command_child(
          member::tree(this, "safe_polarity", "Safe Polarity",
                       "The polarity the output and command should revert to if the permit is revoked.")
              .set("value", "false")
              .set("hidden", "true"),
          [this] { updateOutput(); })),
      automatic(member::tree(this, "automatic", "Automatic",
                             "If true the user command will immediately set when the permit is granted.")
                    .set("value", "false")
                    .set("hidden", "true")),
      output_(output) {
  // Both decide which way the coil is driven: they are the wiring's, set by
  // the configuration and the product, not an outside writer's.
  inverted_output.claimFor(*this);
  safe_polarity.claimFor(*this);
  output_subscription_ = output_.get(EVENT_VALUE_CHANGED).connect([this] { updateOutput(); });
  get(EVENT_VALUE_CHANGED).connect([this] { updateOutput(); });
}

void PermitCommandIO::started() {
  PermitIO::started();
  automatic.get(EVENT_VALUE_CHANGED).connect([this] { automaticCommand(); });
  get(EVENT_GRANTED).connect([this] { automaticCommand(); });
  automaticCommand();
  updateOutput();
}

PermitCommandIO::~PermitCommandIO() { output_subscription_(); }

bool PermitCommandIO::setUserCommand(bool command) {
  if (command != safe_polarity.isTrue() && !isGranted()) return false;
  user_command.value.set(command);
  return true;
}

void PermitCommandIO::commandChanged() {
  if (!user_command.value.isUnset() && user_command.value.get() == safe_polarity.isTrue())
    gate_command.value.set(false);
  updateOutput();
}

void PermitCommandIO::automaticCommand() {
  if (automatic.isTrue() && isGranted()) user_command.value.set(!safe_polarity.isTrue());
}

void PermitCommandIO::updateOutput() {
  // A revocation and a command on other threads each drive the output: the
  // permit read and the drive stay together, so that a run that saw the
  // permit granted cannot drive after the revocation's run. Recursive: the
  // output's and the command's own changes come back here.
  std::lock_guard<std::recursive_mutex> lock(output_mutex_);
  if (output_.value.isUnset()) return;
  if (user_command.value.isUnset()) user_command.value.set(output_.value.get());
  const bool safe = safe_polarity.isTrue();
  const bool desired = isGranted() && !gate_command.isTrue() ? user_command.value.get() : safe;
  output_.value.set(desired != inverted_output.isTrue());
  if (isRevoked() && user_command.value.get() != safe) user_command.value.set(safe);
}

void PermitCommandIO::setOutput(bool command) {
  std::lock_guard<std::recursive_mutex> lock(output_mutex_);
  output_.value.set(command != inverted_output.isTrue());
}

HTML& PermitCommandIO::renderInlineHTML(HTML& element) const { return user_command.renderInputHTML(element); }

HTML& PermitCommandIO::renderPreviewHTML(HTML& element) const { return renderFormGroupHTML(element, getLabel()); }

HTML& PermitCommandIO::renderFormGroupHTML(HTML& element, StringView label) const {
  HTML& row = element.addRow("align-center gaps");
  renderIconicHTML(row);
  user_command.renderFormGroupHTML(row, label)
      .addClass("bp5-large grow-1")
      .setAttribute("style", "margin: 0; font-size: 14px;");
  return row;
}
