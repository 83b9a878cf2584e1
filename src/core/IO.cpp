#include "core/IO.h"

#include "core/type_key.h"

template <typename T>
IO<T>::IO(const VTree& tree) : IOBase(tree) {
  value.setParent(this);
}

template <typename T>
IO<T>::~IO() = default;

template <typename T>
Event<>* IO<T>::find(Events id) {
  return id == EVENT_VALUE_CHANGED ? value.find(id) : IOBase::find(id);
}

template <typename T>
const Event<>* IO<T>::find(Events id) const {
  return id == EVENT_VALUE_CHANGED ? value.find(id) : IOBase::find(id);
}

template <typename T>
Event<>& IO<T>::get(Events id) {
  return id == EVENT_VALUE_CHANGED ? value.get(id) : IOBase::get(id);
}

template <typename T>
std::string IO<T>::valueTypeName() const {
  if constexpr (std::is_same_v<T, std::string>) {
    return "string";
  } else {
    // Computed once per type: the value_type field is read by every JSON of
    // every IO.
    static const std::string name = type_key<T>();
    return name;
  }
}

template <typename T>
void IO<T>::takeSnapshot() {
  if constexpr (std::is_arithmetic_v<T>) {
    const T current = value.get();
    if constexpr (std::is_same_v<T, bool>)
      snapshot_ = current ? 1.0 : 0.0;
    else
      snapshot_ = static_cast<double>(current);
  }
}

template <typename T>
bool IO<T>::isNonDefault() const {
  if (value.isUnset()) return false;
  if constexpr (std::is_arithmetic_v<T>) {
    return value.get() != T{};
  } else {
    return value.read([](const T& current) { return !current.empty(); });
  }
}

#define QVA_IO_INSTANTIATE(T) template class IO<T>;
QVA_FIELD_TYPES(QVA_IO_INSTANTIATE)
#undef QVA_IO_INSTANTIATE
