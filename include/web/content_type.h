#pragma once
// The "Content-Type" and "Content-Encoding" of a served file, from its name.
// The last extension (from the last ".") and the one before it decide: the
// browser's script bundles ("main.js.gz") are served as scripts the browser
// unpacks itself, while a compressed archive ("a.tar.gz", "a.bin.gz") stays
// a download.

#include <cstddef>

#include "std/StringView.h"

// The MIME type; "application/octet-stream" for a name without a known
// extension.
StringView content_type_for(StringView path);
// "gzip" for a gzip-compressed file of a known inner kind, else "identity".
StringView content_encoding_for(StringView path);
// The number of extensions that name a type.
std::size_t content_type_count();

// Whether a request's "Accept-Encoding" value takes gzip: "gzip" with a
// weight above 0, or, when gzip is not named, "*" with one.
bool accepts_gzip(StringView accept_encoding);
// Whether replies of the type shrink when compressed (markup, text, JSON).
bool is_compressible(StringView content_type);
