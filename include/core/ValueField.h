#pragma once
// The value field of an IO: a buffered field named "value", whose writability
// follows its IO's.

#include "core/FieldBuffered.h"

template <typename T>
class ValueField : public FieldBuffered<T> {
 public:
  ValueField() = default;
  const char* getName() const override { return "value"; }
};
