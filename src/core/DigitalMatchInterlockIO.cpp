#include "core/DigitalMatchInterlockIO.h"

#include "core/member.h"
#include "formats/HTML.h"
#include "std/fmx.h"

DigitalMatchInterlockIO::DigitalMatchInterlockIO(const VTree& tree, DigitalIO& first, DigitalIO& second)
    : InterlockIO(tree, Condition([this] {
                    const bool a = first_->value.get();
                    const bool b = second_->value.get();
                    return (inverted.value.get() ? a == b : a != b) ? 1 : 0;
                  }),
                  {std::ref<Vertex>(first), std::ref<Vertex>(second)}),
      first_(&first),
      second_(&second),
      inverted([this] {
        VTree tree = member::tree(this, "inverted", "Inverted",
                                  "True if the digitals should be inverted from each other.")
                         .set("value", "false")
                         .set("store", "interlocks")
                         .set("permissions", "protected");
        tree.events().get(EVENT_VALUE_CHANGED).connect([this] { evaluate(); });
        return tree;
      }()) {}

DigitalMatchInterlockIO::~DigitalMatchInterlockIO() = default;

void DigitalMatchInterlockIO::setPermissions(const std::string& policy) {
  InterlockIO::setPermissions(policy);
  inverted.permissions.set(policy);
}

std::string DigitalMatchInterlockIO::conditionText() const {
  std::string text;
  fmx::format(text, inverted.value.get() ? "{0} == {1}" : "{0} != {1}",
              fmx::Arguments().add(first_->getLabel()).add(second_->getLabel()));
  return text + InterlockIO::conditionText();
}

HTML& DigitalMatchInterlockIO::renderObservedIO(HTML& element) const {
  first_->renderPreviewHTML(element).addClass("bp5-inline compact");
  second_->renderPreviewHTML(element).addClass("bp5-inline compact");
  return element;
}
