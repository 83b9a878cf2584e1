#include "core/StateIO.h"

#include "core/member.h"
#include "formats/HTML.h"

namespace {

VTree state_defaults(const VTree& tree) { return VTree().set("readonly", "true").merge(tree); }

}  // namespace

template <typename T>
StateIO<T>::StateIO(const VTree& tree)
    : IO<T>(state_defaults(tree)),
      state_time(member::tree(this, "state_time", "State Time", "The time since the state last changed.")
                     .set("hidden", "true")) {
  this->get(EVENT_VALUE_CHANGED).connect([this] { state_time.start(); });
}

template <typename T>
StateIO<T>::~StateIO() = default;

template <typename T>
HTML& StateIO<T>::renderSummaryHTML(HTML& element, StringView label) const {
  HTML& summary = Node::renderSummaryHTML(element, label);
  summary.addDiv("grow-1");
  this->renderInputHTML(summary);
  return summary;
}

template <typename T>
HTML& StateIO<T>::renderLinksHTML(HTML& element) const {
  return Node::renderLinksHTML(element);
}

template <typename T>
HTML& StateIO<T>::renderInputHTML(HTML& element) const {
  return this->renderFieldAttributes(element.addChild("x-state-tag"));
}

template <typename T>
HTML& StateIO<T>::renderIconicHTML(HTML& element) const {
  return this->renderInputHTML(element).setAttribute("iconic", "true");
}

#define QVA_STATE_IO_INSTANTIATE(T) template class StateIO<T>;
QVA_STATE_IO_TYPES(QVA_STATE_IO_INSTANTIATE)
#undef QVA_STATE_IO_INSTANTIATE
