/*
 * Keeps a list of typed vertex pointers in step with a list of path strings. The paths are looked
 * up again at node initialization and on a value change, and readers get a copy of the result
 * under the mutex.
 */
#include "core/VertexPointerListIO.h"

#include "core/IOBase.h"

template <typename T>
VertexPointerListIO<T>::VertexPointerListIO(const VTree& tree) : IO<std::vector<std::string>>(tree) {
  get(EVENT_NODE_INITIALIZED).connect([this] { resolve(); });
  get(EVENT_VALUE_CHANGED).connect([this] { resolve(); });
}

template <typename T>
VertexPointerListIO<T>::~VertexPointerListIO() = default;

template <typename T>
void VertexPointerListIO<T>::resolve() {
  std::vector<T*> list;
  if (Vertex* parent = getParent()) {
    // A vertex of another type gives a null entry, so entry i still belongs to path i and users
    // must test for null.
    for (const std::string& path : value.get()) list.push_back(dynamic_cast<T*>(parent->findPath(path)));
  }
  // The lookups are finished by now, so readers wait just for the swap.
  std::lock_guard<std::mutex> lock(mutex_);
  resolved_.swap(list);
}

template <typename T>
std::vector<T*> VertexPointerListIO<T>::resolved() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return resolved_;
}

template class VertexPointerListIO<IOBase>;
