/*
 * Implements a push button as a digital IO: a change to true emits a press event, a change to
 * false a release event, and without hold the value drops back to false once the press handlers
 * are done. Value changes arrive in onValueChanged(), which the constructor connects. The same
 * button is drawn as an x-button element on pages and as a clickable button on the local display,
 * where a click has to pass a write check before it toggles the value.
 */
#include "core/ButtonIO.h"

#include "core/NodeFactory.h"
#include "core/WriteGate.h"
#include "core/member.h"
#include "formats/HTML.h"
#include "formats/markdown.h"
#include "graphics/LVO.h"
#include "std/logging.h"

namespace {

NodeFactory::Registration<ButtonIO> button_io_registration("button_io");

// The caller's tree is merged last, so a configured icon or value replaces these defaults.
VTree button_defaults(const VTree& tree) { return VTree().set("icon", "").set("value", "false").merge(tree); }

// The button's settings are hidden: pages show the button, not how it acts.
VTree setting(Vertex* parent, const char* name, const char* label, const char* detail) {
  return member::tree(parent, name, label, detail).set("hidden", "true");
}

lv_color_t text_color() {
  lv_color_t color;
  color.full = ButtonIO::kTextColor;
  return color;
}

}  // namespace

// Kept as the raw color word; text_color() puts it back into an lv_color_t for the styling calls.
const std::uint32_t ButtonIO::kTextColor = lv_color_white().full;

ButtonIO::ButtonIO(const VTree& tree)
    : DigitalIO(button_defaults(tree)),
      hold(setting(this, "hold", "Hold", "When true the button will act as a press and hold type.")),
      confirm(
          setting(this, "confirm", "Confirm", "When true the button will present a confirmation dialog to the user.")),
      delay(setting(this, "delay", "Delay", "The delay in milliseconds for the value to be held true for.")
                .set("units", "ms")
                .set("value", "200")),
      spinning(setting(this, "spinning", "Spinning", "Display button with a spinning icon.").set("value", "false")) {
  get(EVENT_VALUE_CHANGED).connect([this] { onValueChanged(); });
}

// The press handler reads hold: no delayed reset may run it from here on.
ButtonIO::~ButtonIO() { cancelPulses(); }

void ButtonIO::onValueChanged() {
  // A release ends here. When the fallback at the end sets the value to false, that change is
  // handled by this branch, so a button without hold emits pressed and then released.
  if (!value.get()) {
    try {
      // Caught and logged, so that a failing release handler does not throw into the code that
      // wrote the value.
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
  // A button with hold stays true until something writes false.
  if (hold.value.get()) return;
  value.set(false);
}

// Returns the x-button itself and not the enclosing element, which lets renderInlineHTML() add its
// minimal attribute to the button.
HTML& ButtonIO::renderInputHTML(HTML& element) const {
  HTML& button = element.addChild("x-button");
  renderFieldAttributes(button);
  button.setAttribute("hold", hold.value.get());
  button.setAttribute("confirm", confirm.value.get());
  button.setAttribute("delay", delay.value.get());
  button.setAttribute("spinning", spinning.value.get());
  return button;
}

HTML& ButtonIO::renderInlineHTML(HTML& element) const {
  return renderInputHTML(element).setAttribute("minimal", "true");
}

HTML& ButtonIO::renderPreviewHTML(HTML& element) const { return renderInputHTML(element); }

// --- Markdown -----------------------------------------------------------------------

markdown::Document& ButtonIO::describeClass(markdown::Document& doc) const {
  DigitalIO::describeClass(doc);
  doc.append("The ");
  markdown::code(doc, "ButtonIO");
  return doc.append(" allows the user to trigger an event by pressing the button in the GUI. ");
}

markdown::Document& ButtonIO::describeType(markdown::Document& doc) const {
  DigitalIO::describeType(doc);
  doc.append("The ");
  markdown::code(doc, "ButtonIO");
  return doc.append(
      " triggers an event on a low (false) to high (true) transition. This transition can be done manually in the "
      "GUI or programmatically. ");
}

markdown::Document& ButtonIO::describeExamples(markdown::Document& doc) const {
  markdown::heading(doc, "Python HTTP Example");
  doc.append("The following Python code demonstrates how to trigger the ");
  markdown::code(doc, "ButtonIO");
  doc.append(" using the requests library.");
  markdown::paragraph(doc);
  markdown::codeBlockBegin(doc, "python");
  doc.append("import requests\n");
  doc.append("import json\n");
  doc.append("\n");
  doc.append("url = \"").append(getURL()).append("/value.json\"\n");
  doc.append("\n");
  doc.append("# Trigger the button with a true.\n");
  doc.append("print(requests.put(url, json.dumps(true)).json())\n");
  doc.append("\n");
  doc.append("# Reset with a false (optional).\n");
  doc.append("print(requests.put(url, json.dumps(false)).json())\n");
  return markdown::codeBlockEnd(doc);
}

// --- local display --------------------------------------------------------------------

LVO& ButtonIO::renderButtonLVO(LVO& parent) const {
  LVO& button = parent.button();
  // The display's thread runs the handler; the IO outlives the screen.
  ButtonIO* self = const_cast<ButtonIO*>(this);
  button.onClicked([self](LVO&) {
    // Asked at the moment of the click: the IO may have become read-only, or
    // its permit been revoked, after the screen was built.
    if (!write_gate::allows(self->value, OutsideWriter::display())) return;
    // Flips the value instead of setting it to true, so a click on a button that is held on
    // releases it.
    self->toggle();
  });
  // With a zero timestamp on the icon field the button shows its label alone.
  if (icon.timestamp() != 0) button.icon(icon.get()).fontSize20().textColor(text_color()).textOpa(255);
  button.label(getLabel()).fontSize24().textColor(text_color()).textOpa(255);
  return button;
}
