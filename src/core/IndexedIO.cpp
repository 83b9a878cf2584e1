#include "core/IndexedIO.h"

#include <string>
#include <vector>

#include "core/member.h"
#include "std/logging.h"

template class IndexedIO<double>;

namespace {

// The configuration without "store": the value that the store keeps is the
// array, so the scalar must never be saved or restored on its own.
VTree indexed_without_store(const VTree& tree) {
  VTree stripped(tree.parent());
  for (const auto& [key, text] : tree.attributes())
    if (key != "store") stripped.set(key, text);
  stripped.events().appendCopies(tree.events());
  return stripped;
}

std::string indexed_store_text(const VTree& tree) {
  const std::string* text = tree.find("store");
  return text ? *text : std::string();
}

}  // namespace

template <typename T>
IndexedIO<T>::IndexedIO(const VTree& tree)
    : IO<T>(indexed_without_store(tree)),
      value_array(member::tree(this, "value_array", "Range Values", "Range of values").set("hidden", "true")) {
  value_array.configure(VTree(this).set("name", "value_array").set("store", indexed_store_text(tree)));
  value_array.value.get(EVENT_VALUE_CHANGED).connect([this] { showElement(); });
  this->get(EVENT_NODE_INITIALIZED).connect([this] {
    showElement();
    this->value.get(EVENT_VALUE_CHANGED).connect([this] { writeElement(); });
  });
}

template <typename T>
IndexedIO<T>::~IndexedIO() = default;

template <typename T>
void IndexedIO<T>::setIndex(unsigned index) {
  index_.store(index);
  showElement();
}

template <typename T>
void IndexedIO<T>::showElement() {
  const std::uint32_t at = index_.load();
  std::vector<T> elements = value_array.value.get();
  if (at < elements.size()) this->value.set(elements[at]);
}

template <typename T>
void IndexedIO<T>::writeElement() {
  const std::uint32_t at = index_.load();
  std::vector<T> elements = value_array.value.get();
  // A writer may be a remote session: an exception here would end its
  // request loop, so the write is refused with a message instead.
  if (at >= elements.size()) {
    LOG("Error: ", this->getPath(), ": index ", at, " outside the ", elements.size(), " range values");
    return;
  }
  const T written = this->value.get();
  if (elements[at] == written) return;
  elements[at] = written;
  value_array.value.set(elements);
}
