#pragma once
// A scalar IO that shows one element of an array it owns, the element that
// its owner selects with setIndex: one value per gain range of an input (a
// zero offset, a leakage, a gain). Writing the scalar writes that element;
// a new array, or a new index, makes the scalar show the selected element.
// The array is what gets saved: a "store" given to the indexed IO is handed
// on to the array, and the indexed IO's own value names none.
//
// Not registered with the node factory: owners build it as a member.
//
// Threads: the updates run inside the change notifications, on the thread
// that sets the index, the array or the scalar; the index is an atomic so
// that readers on other threads see a whole one.

#include <atomic>
#include <cstdint>

#include "core/IO.h"
#include "core/VectorIO.h"

template <typename T>
class IndexedIO : public IO<T> {
 public:
  explicit IndexedIO(const VTree& tree);
  ~IndexedIO() override;

  // Selects an element; inside the array the scalar then shows it, outside
  // only the index changes.
  void setIndex(unsigned index);
  std::uint32_t index() const { return index_.load(); }

 private:
  // Array to scalar: the selected element, when it exists.
  void showElement();
  // Scalar to array, once started.
  void writeElement();

  std::atomic<std::uint32_t> index_{0};

 public:
  VectorIO<T> value_array;
};

extern template class IndexedIO<double>;
