#pragma once
// The typed IO: an IOBase with one value field "value" of type T, for the
// sixteen value types of fields (core/Field.h). The IO's value-changed event
// (6) is the value field's own: a subscription to event 6 of the IO, by
// whatever route (a constructor, a configuration tree, a session), is a
// subscription to the changes of its value, fired by the value field's set.
//
// V is the value field's class: ValueField<T>, or for a value that must be
// handled differently everywhere it is written out (a secret) a subclass of
// it, so that every reader through FieldBase meets that class's writers.

#include <string>
#include <type_traits>
#include <vector>

#include "core/IOBase.h"
#include "core/ValueField.h"

template <typename T, typename V = ValueField<T>>
class IO : public IOBase {
 public:
  explicit IO(const VTree& tree);
  ~IO() override;

  // --- EventMap lookups: event 6 is the value field's ----------------------------
  Event<>* find(Events id) override;
  const Event<>* find(Events id) const override;
  Event<>& get(Events id) override;
  using IOBase::get;

  // "IO-" and the key of T for a plain IO, as before the field class became a
  // parameter (the demangled name would now spell it out); a subclass keeps
  // the name of its own class.
  std::string typeName() const override;

  // --- IO operations ------------------------------------------------------------
  bool isUnset() const override { return value.isUnset(); }
  FieldBase* valueField() override { return &value; }
  const FieldBase* valueField() const override { return &value; }
  std::string valueTypeName() const override;
  void takeSnapshot() override;
  // Set, and different from the zero value of T (for lists: not empty).
  virtual bool isNonDefault() const;

  V value;
};

#define QVA_IO_EXTERN(T) extern template class IO<T>;
QVA_FIELD_TYPES(QVA_IO_EXTERN)
#undef QVA_IO_EXTERN
