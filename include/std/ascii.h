#pragma once
// Letter case of ASCII texts, whatever the process's locale: the texts
// compared and folded here are names, states and keys, not prose.

#include "std/StringView.h"

namespace ascii {

inline char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Same length and the same characters once letters are lower-cased.
bool equals_ignore_case(StringView a, StringView b) noexcept;

}  // namespace ascii
