#pragma once
// IOs whose value is a whole list that changes as one: channel profiles,
// spectra, per-channel gains, lists of names, histories of results. The
// analog vector adds the arithmetic that owners run on such lists and an
// editable list for the browser.
//
// The element operations (append, clear, removeFirst, smooth, add) always
// stamp and notify, even when the list comes out equal: every call is an
// event for the subscribers.
//
// Threads: no lock is taken; each operation copies the list on the writer's
// thread and calls the subscribers there. They are meant for the IO's one
// owner; other threads read the value through the field (core/Field.h).

#include <string>
#include <vector>

#include "core/IO.h"

template <typename T>
class VectorIO : public IO<std::vector<T>> {
 public:
  explicit VectorIO(const VTree& tree) : IO<std::vector<T>>(tree) {}
  ~VectorIO() override = default;

  // The list with the element added at the end.
  void append(const T& element) {
    std::vector<T> list = this->value.get();
    list.push_back(element);
    this->value.setAlways(list);
  }
  // The empty list.
  void clear() { this->value.setAlways(std::vector<T>{}); }
  // The list without its first element; an empty list stays empty.
  void removeFirst() {
    std::vector<T> list = this->value.get();
    if (!list.empty()) list.erase(list.begin());
    this->value.setAlways(list);
  }
};

extern template class VectorIO<double>;
extern template class VectorIO<bool>;
extern template class VectorIO<std::string>;
extern template class VectorIO<int>;
extern template class VectorIO<unsigned short>;

class AnalogVectorIO : public VectorIO<double> {
 public:
  explicit AnalogVectorIO(const VTree& tree);
  ~AnalogVectorIO() override;

  // An editable list: one input per element and a "New Entry" button.
  HTML& renderPreviewHTML(HTML& element) const override;

  // Square root of the sum of squares; 0 for an empty list.
  double norm() const;
  // Euclidean distance over the common length; 0 when either list is empty.
  double distanceTo(const std::vector<double>& other) const;
  double sum() const;
  // NaN for an empty list.
  double mean() const;
  // One exponential smoothing step per element towards the sample; the list
  // takes the sample's length first (new elements start at 0).
  void smooth(const std::vector<double>& sample, const double& alpha);
  void smooth(const AnalogVectorIO& other, const double& alpha);
  // Element-wise addition over the common length; the length stays.
  void add(const std::vector<double>& other);
  void add(const AnalogVectorIO& other);
};

class DigitalVectorIO : public VectorIO<bool> {
 public:
  explicit DigitalVectorIO(const VTree& tree);
  ~DigitalVectorIO() override;
};

class StringVectorIO : public VectorIO<std::string> {
 public:
  explicit StringVectorIO(const VTree& tree);
  ~StringVectorIO() override;

  void pushBack(const std::string& element) { append(element); }
};
