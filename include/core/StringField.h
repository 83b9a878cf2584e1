#pragma once
// A text field; the base of the text attributes of nodes and IOs.

#include <string>

#include "core/Field.h"

class StringField : public Field<std::string> {
 public:
  StringField() = default;

  // Set, and byte for byte the given text.
  bool equals(StringView text) const;
  // Set and not empty.
  bool hasText() const;
  // Unset or empty.
  bool isEmpty() const { return !hasText(); }
};
