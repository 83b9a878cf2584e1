#include "products/treatment_room/DICOMBaseModule.h"

#include "formats/HTML.h"

DICOMBaseModule::DICOMBaseModule(const VTree& tree) : Component(tree) {}

DICOMBaseModule::~DICOMBaseModule() = default;

HTML& DICOMBaseModule::renderPreviewHTML(HTML& element) const {
  HTML& card = element.addDiv("column gaps padded-heavy full-width center");
  HTML& row = card.addDiv("row full-width");
  row.addIcon("account_box").setAttribute("style", "font-size: 7rem !important; margin-right: 1rem;");
  HTML& values = row.addDiv("row gaps grow-1").setAttribute("style", "justify-content: space-evenly;");
  forEachChild<Component>([&values](const Component* child) { child->renderPreviewHTML(values); });
  HTML& button = row.addChild("button").setAttribute("class", "icon");
  button.addIcon("visibility_off").addClass("font-size-x-large");
  return card;
}
