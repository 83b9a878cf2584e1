/*
 * Holds a color as a string and renders it as an x-color-picker element. The preview, inline and
 * form group renderers go straight to the IOBase versions, while renderInputHTML() supplies the
 * picker itself.
 */
#include "core/ColorPickerIO.h"

#include "formats/HTML.h"
#include "formats/markdown.h"

// The caller's tree is merged over the defaults, so a configuration can still make the picker
// read-only or change its icon.
ColorPickerIO::ColorPickerIO(const VTree& tree)
    : StateIO<std::string>(VTree().set("readonly", "false").set("icon", "palette").merge(tree)) {}

ColorPickerIO::~ColorPickerIO() = default;

HTML& ColorPickerIO::renderPreviewHTML(HTML& element) const { return IOBase::renderPreviewHTML(element); }

HTML& ColorPickerIO::renderInlineHTML(HTML& element) const { return IOBase::renderInlineHTML(element); }

HTML& ColorPickerIO::renderFormGroupHTML(HTML& element, StringView label) const {
  return IOBase::renderFormGroupHTML(element, label);
}

markdown::Document& ColorPickerIO::describeClass(markdown::Document& doc) const {
  IOBase::describeClass(doc);
  return doc.append("The ColorPickerIO allows users to select a color from a color palette in the GUI. ");
}

markdown::Document& ColorPickerIO::describeType(markdown::Document& doc) const {
  IOBase::describeType(doc);
  return doc.append("The ColorPickerIO returns a string representing the HEX color code (e.g., '#FF0000' for red). ");
}

// Leaves the document as it is; the base's examples are not called either.
markdown::Document& ColorPickerIO::describeExamples(markdown::Document& doc) const { return doc; }

HTML& ColorPickerIO::renderInputHTML(HTML& element) const {
  HTML& picker = renderFieldAttributes(element.addChild("x-color-picker"));
  return picker.setAttribute("value", value.get());
}
