#pragma once
// Scanners that split JSON texts into their top-level pieces without building
// a document. Pieces are views into the caller's text; each piece's own parsing
// is left to the caller. Malformed text never fails: the scanners hand out what
// they find.

#include <functional>

#include "std/StringView.h"

namespace x2x {

// The raw body between the first two unescaped double quotes (escapes kept).
StringView unquote(StringView text);

// Calls `element` with the text of each element of the array, blanks included.
void json_array_for_each(StringView text, const std::function<void(StringView)>& element);

// Calls `member` with the unquoted key and the value text of each member.
void json_object_for_each(StringView text, const std::function<void(StringView, StringView)>& member);

}  // namespace x2x
