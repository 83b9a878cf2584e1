#include "products/treatment_room/PatientImages.h"

#include <string>

#include "core/member.h"
#include "formats/HTML.h"

namespace {

VTree patient_images_defaults(const VTree& tree) {
  return VTree().set("label", "Images").set("icon", "photo_library").merge(tree);
}

}  // namespace

PatientImages::PatientImages(const VTree& tree)
    : Component(patient_images_defaults(tree)),
      images(member::tree(this, "images").set("value", "this,is,a,test").set("readonly", "true")) {}

PatientImages::~PatientImages() = default;

HTML& PatientImages::renderPreviewHTML(HTML& element) const {
  HTML& column = element.addDiv("column gaps center");
  renderLinkHTML(column);
  HTML& gallery_link = renderLinkHTML(column);
  gallery_link.setText("");

  // One photo per entry: the browser repeats the template for every entry
  // of the list, with the entry's text for "%value%" and its position for
  // "%index%".
  HTML item("div");
  item.setAttribute("class", "column center")
      .setAttribute("style", "width: 2.8rem; height: 2.8rem")
      .setAttribute("value", "%value%")
      .setAttribute("index", "%index%");
  item.addIcon("photo").addClass("font-size-x-large");
  // Written once here; the attribute escaping writes its quotes as "&quot;"
  // on the page, and the browser reads back exactly this fragment.
  std::string template_text;
  item.write(template_text, "\"");

  gallery_link.addDiv("row wrap gaps center")
      .setAttribute("style", "width: 16rem; height: 6rem;")
      .setAttribute("data-path", images.value.getPath())
      .setAttribute("data-attr", template_text);
  return column;
}
