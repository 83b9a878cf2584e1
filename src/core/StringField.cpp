#include "core/StringField.h"

bool StringField::equals(StringView text) const {
  return !isUnset() && read([text](const std::string& value) { return StringView(value) == text; });
}

bool StringField::hasText() const {
  return !isUnset() && read([](const std::string& value) { return !value.empty(); });
}
