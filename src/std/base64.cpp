#include "std/base64.h"

namespace base64 {

namespace {

constexpr char base64_standard_digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char base64_url_digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// The six bits of a digit, or -1.
int base64_digit_value(char c, Alphabet alphabet) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  const char* digits = alphabet == Alphabet::Url ? base64_url_digits : base64_standard_digits;
  if (c == digits[62]) return 62;
  if (c == digits[63]) return 63;
  return -1;
}

}  // namespace

std::string encode(StringView data, Alphabet alphabet) {
  const char* digits = alphabet == Alphabet::Url ? base64_url_digits : base64_standard_digits;
  const bool pad = alphabet == Alphabet::Standard;
  std::string encoded;
  encoded.reserve((data.size() + 2) / 3 * 4);
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  const std::size_t n = data.size();
  for (std::size_t i = 0; i < n; i += 3) {
    unsigned chunk = unsigned(p[i]) << 16;
    if (i + 1 < n) chunk |= unsigned(p[i + 1]) << 8;
    if (i + 2 < n) chunk |= p[i + 2];
    encoded += digits[(chunk >> 18) & 63];
    encoded += digits[(chunk >> 12) & 63];
    if (i + 1 < n) encoded += digits[(chunk >> 6) & 63];
    else if (pad) encoded += '=';
    if (i + 2 < n) encoded += digits[chunk & 63];
    else if (pad) encoded += '=';
  }
  return encoded;
}

bool decode(StringView text, std::string& out, Alphabet alphabet) {
  out.clear();
  std::size_t length = text.size();
  if (alphabet == Alphabet::Standard) {
    if (length % 4 != 0) return false;
    if (length > 0 && text[length - 1] == '=') --length;
    if (length > 0 && text[length - 1] == '=') --length;
  }
  // One digit alone never ends an encoding: it carries six bits of a byte.
  if (length % 4 == 1) return false;
  out.reserve(length / 4 * 3 + 2);
  unsigned bits = 0;
  int count = 0;
  for (std::size_t i = 0; i < length; ++i) {
    const int value = base64_digit_value(text[i], alphabet);
    if (value < 0) return false;
    bits = (bits << 6) | unsigned(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xff);
    }
  }
  // The bits past the last byte are zero in every encoder's output; others
  // would let two texts stand for one value.
  return (bits & ((1u << count) - 1)) == 0;
}

}  // namespace base64
