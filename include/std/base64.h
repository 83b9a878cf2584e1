#pragma once
// Base64 texts: the standard alphabet with "=" padding (mail attachments,
// stored password forms), and the URL-safe alphabet without padding that
// login tokens use.

#include <string>

#include "std/StringView.h"

namespace base64 {

enum class Alphabet { Standard, Url };

// Standard: "+/" and padding to a multiple of four characters. Url: "-_" and
// no padding.
std::string encode(StringView data, Alphabet alphabet = Alphabet::Standard);

// Replaces out by the bytes of the text; false (out unspecified) when the
// text holds a character outside the alphabet, has a length no encoding
// makes, has bits set past its last byte, or (Url) any padding. Standard
// texts must be padded.
bool decode(StringView text, std::string& out, Alphabet alphabet = Alphabet::Standard);

}  // namespace base64
