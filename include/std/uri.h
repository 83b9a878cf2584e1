#pragma once
// Pieces of URIs built from values that users or configurations write.

#include <string>

#include "std/StringView.h"

namespace uri {

// Appends the text with every byte but the unreserved characters (letters,
// digits and "-._~") percent-encoded, so that it stays one path segment or
// one query value whatever it holds ("/", "?", "#", "&", blanks).
void append_percent_encoded(std::string& out, StringView text);

}  // namespace uri
