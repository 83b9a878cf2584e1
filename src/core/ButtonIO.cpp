#include "core/ButtonIO.h"

#include "core/NodeFactory.h"
#include "formats/HTML.h"
#include "std/logging.h"
#include "std/x2x.h"

namespace {

NodeFactory::Registration<ButtonIO> registration("button_io");

VTree button_defaults(const VTree& tree) { return VTree().set("icon", "").set("value", "false").merge(tree); }

VTree child(Vertex* parent, const char* name, const char* label, const char* detail) {
  return VTree(parent).set("name", name).set("label", label).set("detail", detail).set("hidden", "true");
}

const char* bool_text(const DigitalIO& io) { return io.value.get() ? "true" : "false"; }

}  // namespace

ButtonIO::ButtonIO(const VTree& tree)
    : DigitalIO(button_defaults(tree)),
      hold(child(this, "hold", "Hold", "When true the button will act as a press and hold type.")),
      confirm(child(this, "confirm", "Confirm", "When true the button will present a confirmation dialog to the user.")),
      delay(child(this, "delay", "Delay", "The delay in milliseconds for the value to be held true for.")
                .set("units", "ms")
                .set("value", "200")),
      spinning(child(this, "spinning", "Spinning", "Display button with a spinning icon.").set("value", "false")) {
  get(EVENT_VALUE_CHANGED).connect([this] { onValueChanged(); });
}

// The press handler reads hold: no delayed reset may run it from here on.
ButtonIO::~ButtonIO() { cancelPulses(); }

void ButtonIO::onValueChanged() {
  if (!value.get()) {
    try {
      emit(EVENT_IO_RELEASED);
    } catch (...) {
      LOG("Error: ", getPath(), " release handler failed: ", logging::exception_text());
    }
    return;
  }
  try {
    emit(EVENT_IO_PRESSED);
  } catch (...) {
    // The writer's set cannot report it; the button still falls back below.
    LOG("Error: ", getPath(), " press handler failed: ", logging::exception_text());
  }
  if (!value.get()) return;  // a handler released it already
  if (hold.value.get()) return;
  value.set(false);
}

HTML& ButtonIO::renderInputHTML(HTML& element) const {
  HTML& button = element.addChild("x-button");
  renderFieldAttributes(button);
  button.setAttribute("hold", bool_text(hold));
  button.setAttribute("confirm", bool_text(confirm));
  std::string delay_text;
  x2x::to_string(delay.value.get(), delay_text);
  button.setAttribute("delay", delay_text);
  button.setAttribute("spinning", bool_text(spinning));
  return button;
}

HTML& ButtonIO::renderInlineHTML(HTML& element) const {
  return renderInputHTML(element).setAttribute("minimal", "true");
}

HTML& ButtonIO::renderPreviewHTML(HTML& element) const { return renderInputHTML(element); }
