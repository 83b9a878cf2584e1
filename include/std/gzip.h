#pragma once
// The gzip form of a text (RFC 1952, zlib's deflate), for replies that a
// client takes compressed.

#include <string>

#include "std/StringView.h"

namespace gzip {

// Replaces out by the compressed text; false (out unspecified) when zlib
// fails. The fastest level: the reply is made on the serving thread, and
// markup compresses well at any level.
bool compress(StringView text, std::string& out);

}  // namespace gzip
