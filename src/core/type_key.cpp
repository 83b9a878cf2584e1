#include "core/type_key.h"

std::string type_key(StringView pretty_name) {
  std::string key;
  key.reserve(pretty_name.size());
  for (char ch : pretty_name) {
    switch (ch) {
      case '<':
      case ',':
      case ':':
        key.push_back('-');
        break;
      case ' ':
      case '>':
        break;
      default:
        key.push_back(ch);
    }
  }
  return key;
}
