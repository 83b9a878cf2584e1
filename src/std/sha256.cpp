/*
 * Computes SHA-256 over text or a whole file and returns 64 lowercase hex digits; an empty result
 * means the digest failed or the file could not be read.
 */
#include "std/sha256.h"

#include <openssl/evp.h>

#include "std/filesystem.h"
#include "std/logging.h"

std::string hex_encode(const void* data, int count) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  if (count <= 0) return out;
  const auto* bytes = static_cast<const unsigned char*>(data);
  out.reserve(static_cast<std::size_t>(count) * 2);
  for (int i = 0; i < count; ++i) {
    // High half first: the byte 0x3a becomes '3', then 'a'.
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 0x0f];
  }
  return out;
}

std::string sha256_hex(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    LOG("Error: ", "SHA-256 digest failed");
    return {};
  }
  return hex_encode(digest, static_cast<int>(length));
}

std::string sha256_file_hex(const std::string& path) {
  std::string content;
  if (!filesystem::read_file(path, content)) return {};
  return sha256_hex(content);
}
