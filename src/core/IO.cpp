#include "core/IO.h"

#include <atomic>
#include <typeinfo>

#include "core/FormInputField.h"
#include "core/SecretField.h"
#include "core/type_key.h"

template <typename T, typename V>
IO<T, V>::IO(const VTree& tree) : IOBase(tree) {
  value.setParent(this);
}

// The expression variable goes before the value it may be bound to, and the
// policy is left while the value field still exists: its hash reads it until then.
template <typename T, typename V>
IO<T, V>::~IO() { leaveBindings(); }

template <typename T, typename V>
Event<>* IO<T, V>::find(Events id) {
  return id == EVENT_VALUE_CHANGED ? value.find(id) : IOBase::find(id);
}

template <typename T, typename V>
const Event<>* IO<T, V>::find(Events id) const {
  return id == EVENT_VALUE_CHANGED ? value.find(id) : IOBase::find(id);
}

template <typename T, typename V>
Event<>& IO<T, V>::get(Events id) {
  return id == EVENT_VALUE_CHANGED ? value.get(id) : IOBase::get(id);
}

template <typename T, typename V>
std::string IO<T, V>::typeName() const {
  if (typeid(*this) != typeid(IO)) return IOBase::typeName();
  static const std::string name = "IO-" + type_key<T>();
  return name;
}

template <typename T, typename V>
std::string IO<T, V>::valueTypeName() const {
  if constexpr (std::is_same_v<T, std::string>) {
    return "string";
  } else {
    // Computed once per type: the value_type field is read by every JSON of
    // every IO.
    static const std::string name = type_key<T>();
    return name;
  }
}

template <typename T, typename V>
void IO<T, V>::takeSnapshot() {
  if constexpr (std::is_arithmetic_v<T>) {
    const T current = value.get();
    const double taken = std::is_same_v<T, bool> ? (current ? 1.0 : 0.0) : static_cast<double>(current);
    std::atomic_ref<double>(snapshot_).store(taken, std::memory_order_relaxed);
  }
}

template <typename T, typename V>
bool IO<T, V>::isNonDefault() const {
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
template class IO<std::string, SecretField>;
template class IO<std::string, FormInputField<SecretField>>;
template class IO<std::string, FormInputField<ValueField<std::string>>>;
