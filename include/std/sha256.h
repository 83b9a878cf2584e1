#pragma once
// SHA-256 digests as 64 lower-case hexadecimal digits, the form the hash IOs
// show and compare.

#include <string>
#include <string_view>

// The digest of every byte of the text (embedded zero bytes included).
std::string sha256_hex(std::string_view text);
// The digest of the file's content; empty when the file cannot be read (the
// absence of a digest, not the digest of nothing).
std::string sha256_file_hex(const std::string& path);
// Two lower-case hexadecimal digits per byte, high nibble first.
std::string hex_encode(const void* data, int count);
