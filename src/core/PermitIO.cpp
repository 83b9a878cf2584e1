#include "core/PermitIO.h"

#include "core/InterlockIO.h"
#include "core/NodeFactory.h"
#include "formats/HTML.h"
#include "formats/markdown.h"

namespace {

NodeFactory::Registration<PermitIO> permit_io_registration("permit_io");

VTree permit_defaults(const VTree& tree) {
  return VTree().set("detail", "A permit defined by a set of interlocks.").set("icon", "key").merge(tree);
}

}  // namespace

PermitIO::PermitIO(const VTree& tree) : StateIO<bool>(permit_defaults(tree)) {}

void PermitIO::started() {
  StateIO<bool>::started();
  initialise();
}

PermitIO::~PermitIO() = default;

void PermitIO::initialise() {
  get(EVENT_VALUE_CHANGED).connect([this] { changed(); });
  color.set(isGranted() ? "green" : "red");
  for (InterlockIO* interlock : childrenByIndex<InterlockIO>()) {
    interlocks_.push_back(interlock);
    interlock->get(EVENT_VALUE_CHANGED).connect([this] { update(); });
  }
  evaluate();
}

void PermitIO::changed() {
  const bool granted = isGranted();
  color.set(granted ? "green" : "red");
  emit(granted ? EVENT_GRANTED : EVENT_REVOKED);
}

void PermitIO::clearFaults() {
  for (InterlockIO* interlock : interlocks_) interlock->clearLatch();
}

void PermitIO::evaluate() {
  bool fault = false;
  for (InterlockIO* interlock : interlocks_) {
    interlock->evaluate(false);
    if (interlock->isFault()) fault = true;
  }
  value.set(!fault);
}

void PermitIO::update() {
  bool fault = false;
  for (InterlockIO* interlock : interlocks_) {
    if (interlock->isFault()) {
      fault = true;
      break;
    }
  }
  value.set(!fault);
}

HTML& PermitIO::renderContentHTML(HTML& element) const {
  if (!detail.get().empty()) element.addChild("p").setAttribute("class", "bp5-text-small bp5-text-muted").setText(detail.get());
  for (const InterlockIO* interlock : interlocks_) interlock->renderDetailsHTML(element);
  return element;
}

markdown::Document& PermitIO::describeClass(markdown::Document& doc) const {
  IOBase::describeClass(doc);
  markdown::code(doc, "PermitIO");
  return doc.append(
      " monitors the state of all child interlocks. The permit is only true (granted) if all child interlocks are "
      "not faulted. Otherwise it is false (revoked).");
}

markdown::Document& PermitIO::describeType(markdown::Document& doc) const {
  IOBase::describeType(doc);
  markdown::code(doc, "PermitIO");
  return doc.append(
      " is a state IO that monitors the state of all child interlocks. The permit is only true (granted) if all "
      "child interlocks are not faulted. Otherwise it is false (revoked).");
}
