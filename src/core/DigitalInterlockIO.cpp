#include "core/DigitalInterlockIO.h"

#include "core/member.h"
#include "formats/HTML.h"
#include "formats/markdown.h"
#include "std/fmx.h"

DigitalInterlockIO::DigitalInterlockIO(const VTree& tree, DigitalIO& observed)
    : InterlockIO(tree, Condition([] { return 0; }), {std::ref<Vertex>(observed)}),
      observed_(&observed),
      fault_polarity([this] {
        VTree polarity = member::tree(this, "fault_polarity", "Fault Polarity",
                                      "The Boolean value that causes a fault.")
                             .set("value", "false")
                             .set("store", "interlocks")
                             .set("permissions", "protected");
        polarity.events().get(EVENT_VALUE_CHANGED).connect([this] { setCondition(); });
        return polarity;
      }()) {}

DigitalInterlockIO::~DigitalInterlockIO() = default;

void DigitalInterlockIO::started() {
  // Built from the polarity of the moment before the first evaluation.
  setCondition();
  InterlockIO::started();
}

InterlockIO::Condition DigitalInterlockIO::makeCondition() {
  const DigitalIO* observed = observed_;
  if (fault_polarity.value.get()) return [observed] { return observed->isTrue() ? 1 : 0; };
  return [observed] { return observed->isFalse() ? 1 : 0; };
}

void DigitalInterlockIO::setPermissions(const std::string& policy) {
  InterlockIO::setPermissions(policy);
  fault_polarity.permissions.set(policy);
}

std::string DigitalInterlockIO::conditionText() const {
  std::string text;
  fmx::format(text, "{0} == {1}", fmx::Arguments().add(observed_->getLabel()).add(fault_polarity.value.get()));
  return text + InterlockIO::conditionText();
}

HTML& DigitalInterlockIO::renderObservedIO(HTML& element) const {
  observed_->renderPreviewHTML(element).addClass("bp5-inline compact");
  return element;
}

markdown::Document& DigitalInterlockIO::describeClass(markdown::Document& doc) const {
  InterlockIO::describeClass(doc);
  return doc.append("This interlock checks that a given digital IO is in a specific state. ");
}

markdown::Document& DigitalInterlockIO::describeType(markdown::Document& doc) const {
  InterlockIO::describeType(doc);
  return doc.append(
      "This interlock condition will be true if the digital IO is in the state specified by the fault polarity. ");
}
