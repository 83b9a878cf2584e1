#include "std/x2x.h"

#include <fast_float/fast_float.h>
#include <fmt/compile.h>
#include <fmt/format.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <msgpack.hpp>

namespace x2x {

namespace {

// ---------------------------------------------------------------- integers

// "00" to "99": every integer writer takes its digits two at a time from here.
constexpr char kPairs[201] =
    "00010203040506070809"
    "10111213141516171819"
    "20212223242526272829"
    "30313233343536373839"
    "40414243444546474849"
    "50515253545556575859"
    "60616263646566676869"
    "70717273747576777879"
    "80818283848586878889"
    "90919293949596979899";

inline void put_pair(std::uint32_t pair, std::string& out) {
  out.push_back(kPairs[2 * pair]);
  out.push_back(kPairs[2 * pair + 1]);
}

// A value below 100000000 without leading zeros.
void put_short(std::uint32_t v, std::string& out) {
  if (v < 10000) {
    std::uint32_t d1 = v / 100, d2 = v % 100;
    if (v >= 1000) out.push_back(kPairs[2 * d1]);
    if (v >= 100) out.push_back(kPairs[2 * d1 + 1]);
    if (v >= 10) out.push_back(kPairs[2 * d2]);
    out.push_back(kPairs[2 * d2 + 1]);
    return;
  }
  std::uint32_t b = v / 10000, c = v % 10000;
  std::uint32_t d1 = b / 100, d2 = b % 100;
  if (v >= 10000000) out.push_back(kPairs[2 * d1]);
  if (v >= 1000000) out.push_back(kPairs[2 * d1 + 1]);
  if (v >= 100000) out.push_back(kPairs[2 * d2]);
  out.push_back(kPairs[2 * d2 + 1]);
  put_pair(c / 100, out);
  put_pair(c % 100, out);
}

// A value below 100000000 as exactly eight digits.
void put_eight(std::uint32_t v, std::string& out) {
  std::uint32_t b = v / 10000, c = v % 10000;
  put_pair(b / 100, out);
  put_pair(b % 100, out);
  put_pair(c / 100, out);
  put_pair(c % 100, out);
}

// ------------------------------------------------------------ floating point

// The digits go straight into the caller's string: the longest form of a
// double ("-2.2250738585072014e-308") has 24 characters.
//
// Whole numbers well inside the exactly representable range have their integer
// digits as shortest form (a shorter decimal would be a different multiple of
// ten, at least 1 away), so they skip the float algorithm. Negative zero keeps
// its sign and takes the long way.
template <typename F>
void put_float(F value, std::string& out) {
  constexpr F kExactWhole = sizeof(F) == 4 ? F(1e7) : F(1e15);
  if (value > -kExactWhole && value < kExactWhole && value == std::trunc(value) &&
      !(value == 0 && std::signbit(value))) {
    append_decimal(static_cast<std::int64_t>(value), out);
    return;
  }
  std::size_t size = out.size();
  out.resize(size + 32);
  char* end = fmt::format_to(out.data() + size, FMT_COMPILE("{}"), value);
  out.resize(static_cast<std::size_t>(end - out.data()));
}

template <typename F>
void put_float_json(F value, std::string& out) {
  if (!std::isfinite(value)) {
    out.append("null");
    return;
  }
  put_float(value, out);
}

// ------------------------------------------------------------------ strings

// The length of the valid UTF-8 sequence that begins with the byte at p (a
// byte of 0x80 or more), or 0 when none does there: overlong forms, surrogates
// and code points beyond U+10FFFF are no valid sequence.
std::size_t utf8_sequence(const unsigned char* p, std::size_t left) {
  const auto follows = [&](std::size_t i) { return (p[i] & 0xC0) == 0x80; };
  const unsigned char lead = p[0];
  if (lead >= 0xC2 && lead <= 0xDF) return left >= 2 && follows(1) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    if (left < 3) return 0;
    const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80, high = lead == 0xED ? 0x9F : 0xBF;
    return p[1] >= low && p[1] <= high && follows(2) ? 3 : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    if (left < 4) return 0;
    const unsigned char low = lead == 0xF0 ? 0x90 : 0x80, high = lead == 0xF4 ? 0x8F : 0xBF;
    return p[1] >= low && p[1] <= high && follows(2) && follows(3) ? 4 : 0;
  }
  return 0;
}

// JSON readers (a browser's among them) take a string only as UTF-8 without
// raw control characters, while a text value may hold any bytes (a packed
// message, a device's reply): each byte that is no part of a valid sequence
// becomes U+FFFD and each control character an escape, so that one odd value
// cannot make a whole page or live-data message unreadable.
void put_json_string(StringView text, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  static constexpr char kReplacement[] = "\xEF\xBF\xBD";
  out.reserve(out.size() + text.size() + 2);
  out.push_back('"');
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  for (std::size_t i = 0; i < size;) {
    const unsigned char c = bytes[i];
    if (c >= 0x80) {
      const std::size_t length = utf8_sequence(bytes + i, size - i);
      if (length == 0) {
        out.append(kReplacement, 3);
        ++i;
      } else {
        out.append(text.data() + i, length);
        i += length;
      }
      continue;
    }
    ++i;
    switch (c) {
      case '\n':
        out.append("\\n");
        break;
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\0':
        break;  // a NUL would cut the text short for readers of C strings
      default:
        if (c < 0x20) {
          const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
          out.append(escape, sizeof(escape));
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
}

// ------------------------------------------------------------- MessagePack

// The packer writes into the caller's string.
struct Appender {
  std::string& out;
  void write(const char* data, std::size_t size) { out.append(data, size); }
};
using Packer = msgpack::packer<Appender>;

void put_mpack_string(StringView text, std::string& out) {
  Appender appender{out};
  Packer packer(appender);
  packer.pack_str(static_cast<std::uint32_t>(text.size()));
  packer.pack_str_body(text.data(), static_cast<std::uint32_t>(text.size()));
}

// Whole floating values go out as integers so that the browser receives the
// smallest form; the bounds are tested strictly because a cast of 2^64 itself
// to a 64-bit integer is undefined.
constexpr double kTwoTo64 = 18446744073709551616.0;
constexpr double kTwoTo63 = 9223372036854775808.0;

bool put_mpack_whole(double value, std::string& out) {
  if (!(value == std::floor(value))) return false;  // fractions and NaN
  Appender appender{out};
  Packer packer(appender);
  if (value >= 0 && value < kTwoTo64) {
    packer.pack_uint64(static_cast<std::uint64_t>(value));
    return true;
  }
  if (value < 0 && value >= -kTwoTo63) {
    packer.pack_int64(static_cast<std::int64_t>(value));
    return true;
  }
  return false;
}

void put_big_endian(unsigned char marker, std::uint64_t bits, int bytes, std::string& out) {
  out.push_back(static_cast<char>(marker));
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
}

// ------------------------------------------------------------------ reading

constexpr const char* kBlanks = " \t\n\v\f\r";

inline bool is_blank(char c) { return c != '\0' && std::strchr(kBlanks, c) != nullptr; }

// strtol and its kin need a NUL-terminated text; numbers are short, so the
// copy lives on the stack unless the text is unusually long.
class CText {
 public:
  explicit CText(StringView text) {
    if (text.size() < sizeof(small_)) {
      std::memcpy(small_, text.data(), text.size());
      small_[text.size()] = '\0';
      text_ = small_;
    } else {
      large_.assign(text.data(), text.size());
      text_ = large_.c_str();
    }
  }
  const char* c_str() const { return text_; }

 private:
  char small_[64];
  std::string large_;
  const char* text_;
};

bool read_bool(StringView text) {
  if (!text.empty() && text.back() == '\0') text = text.substr(0, text.size() - 1);
  while (!text.empty() && is_blank(text.front())) text = text.substr(1);
  while (!text.empty() && is_blank(text.back())) text = text.substr(0, text.size() - 1);
  if (text.empty()) return false;
  if (text.size() == 1) return text.front() != '0';
  return !(text == StringView("false"));
}

// Decimal like strtol, held to the 32-bit signed range that the device's long has.
std::int32_t read_int32(StringView text) {
  CText c(text);
  long value = std::strtol(c.c_str(), nullptr, 10);
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<std::int32_t>(value);
}

// strtoul with base 0 as on a 32-bit target: a magnitude beyond 32 bits
// saturates, a "-" negates in 32-bit arithmetic.
std::uint32_t read_uint32(StringView text) {
  CText c(text);
  const char* p = c.c_str();
  while (is_blank(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = *p == '-';
    ++p;
    // strtoul accepts one sign only, directly before the digits.
    if (*p == '+' || *p == '-' || is_blank(*p)) return 0;
  }
  errno = 0;
  unsigned long long magnitude = std::strtoull(p, nullptr, 0);
  if (errno == ERANGE || magnitude > UINT32_MAX) return UINT32_MAX;
  std::uint32_t value = static_cast<std::uint32_t>(magnitude);
  return negative ? 0u - value : value;
}

std::int64_t read_int64(StringView text) {
  CText c(text);
  return std::strtoll(c.c_str(), nullptr, 0);
}

std::uint64_t read_uint64(StringView text) {
  CText c(text);
  return std::strtoull(c.c_str(), nullptr, 0);
}

template <typename F>
void read_float(StringView text, F& target) {
  const char* first = text.data();
  const char* last = first + text.size();
  while (first != last && is_blank(*first)) ++first;
  // fast_float follows from_chars, which takes no "+"; the texts we read may carry one.
  if (first != last && *first == '+' && first + 1 != last && first[1] != '-' && first[1] != '+') ++first;
  if (first == last) return;
  F value;
  auto result = fast_float::from_chars(first, last, value);
  if (result.ec == std::errc::invalid_argument) return;
  target = value;
}

}  // namespace

// ------------------------------------------------------------------ decimal

void append_decimal(std::uint32_t v, std::string& out) {
  if (v < 100000000) {
    put_short(v, out);
    return;
  }
  std::uint32_t a = v / 100000000;
  if (a >= 10) {
    put_pair(a, out);
  } else {
    out.push_back(static_cast<char>('0' + a));
  }
  put_eight(v % 100000000, out);
}

void append_decimal(std::int32_t v, std::string& out) {
  if (v < 0) {
    out.push_back('-');
    append_decimal(0u - static_cast<std::uint32_t>(v), out);
  } else {
    append_decimal(static_cast<std::uint32_t>(v), out);
  }
}

void append_decimal(std::uint64_t v, std::string& out) {
  if (v < 100000000) {
    put_short(static_cast<std::uint32_t>(v), out);
    return;
  }
  if (v < 10000000000000000ull) {
    put_short(static_cast<std::uint32_t>(v / 100000000), out);
    put_eight(static_cast<std::uint32_t>(v % 100000000), out);
    return;
  }
  put_short(static_cast<std::uint32_t>(v / 10000000000000000ull), out);
  std::uint64_t low = v % 10000000000000000ull;
  put_eight(static_cast<std::uint32_t>(low / 100000000), out);
  put_eight(static_cast<std::uint32_t>(low % 100000000), out);
}

void append_decimal(std::int64_t v, std::string& out) {
  if (v < 0) {
    out.push_back('-');
    append_decimal(std::uint64_t(0) - static_cast<std::uint64_t>(v), out);
  } else {
    append_decimal(static_cast<std::uint64_t>(v), out);
  }
}

namespace {

// The control character (1 to 0x1F) of the four hex digits "00XX" at the
// start of the text; 0 when they are not such.
int escaped_control(StringView digits) {
  if (digits.size() < 4 || digits[0] != '0' || digits[1] != '0') return 0;
  const auto hex = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  const int high = hex(digits[2]), low = hex(digits[3]);
  if (high < 0 || low < 0) return 0;
  const int value = high * 16 + low;
  return value < 0x20 ? value : 0;
}

}  // namespace

void unescape(StringView body, std::string& out) {
  out.clear();
  out.reserve(body.size());
  for (std::size_t i = 0; i < body.size(); ++i) {
    char c = body[i];
    if (c != '\\' || i + 1 == body.size()) {
      out.push_back(c);
      continue;
    }
    char next = body[++i];
    switch (next) {
      case '\\':
        out.push_back('\\');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case '"':
        out.push_back('"');
        break;
      case 'u':
        // The JSON writer's escapes of control characters ("\u0009") come
        // back as the characters, so that texts survive a store and a page;
        // every other "\u" stays as it is.
        if (const int control = escaped_control(body.substr(i + 1)); control > 0) {
          out.push_back(static_cast<char>(control));
          i += 4;
          break;
        }
        [[fallthrough]];
      default:
        out.push_back('\\');
        out.push_back(next);
    }
  }
}

void mpack_array_header(std::size_t count, std::string& out) {
  Appender appender{out};
  Packer packer(appender);
  packer.pack_array(static_cast<std::uint32_t>(count));
}

void to_string(const char* text, std::string& out) {
  if (text) out.append(text);
}
void to_json(const char* text, std::string& out) { put_json_string(StringView(text), out); }
void to_mpack(const char* text, std::string& out) { put_mpack_string(StringView(text), out); }

// ---------------------------------------------------------------------- bool

template <>
void to_string<bool>(const bool& value, std::string& out) {
  out.append(value ? "true" : "false");
}
template <>
void to_json<bool>(const bool& value, std::string& out) {
  out.append(value ? "true" : "false");
}
template <>
void to_mpack<bool>(const bool& value, std::string& out) {
  out.push_back(static_cast<char>(value ? 0xC3 : 0xC2));
}
template <>
void from_string<bool>(StringView text, bool& target) {
  target = read_bool(text);
}
template <>
void from_json<bool>(StringView text, bool& target) {
  target = read_bool(text);
}

// ------------------------------------------------------------------ integers

// Every integer type writes through the appender of its width and sign, and
// packs with the packer call that picks the smallest MessagePack form.
#define X2X_INTEGER(T, WIDE, PACK, READ)                      \
  template <>                                                 \
  void to_string<T>(const T& value, std::string& out) {       \
    append_decimal(static_cast<WIDE>(value), out);            \
  }                                                           \
  template <>                                                 \
  void to_json<T>(const T& value, std::string& out) {         \
    append_decimal(static_cast<WIDE>(value), out);            \
  }                                                           \
  template <>                                                 \
  void to_mpack<T>(const T& value, std::string& out) {        \
    Appender appender{out};                                   \
    Packer packer(appender);                                  \
    packer.PACK(value);                                       \
  }                                                           \
  template <>                                                 \
  void from_string<T>(StringView text, T & target) {          \
    target = static_cast<T>(READ(text));                      \
  }                                                           \
  template <>                                                 \
  void from_json<T>(StringView text, T & target) {            \
    target = static_cast<T>(READ(text));                      \
  }

X2X_INTEGER(signed char, std::int32_t, pack_int8, read_int32)
X2X_INTEGER(unsigned char, std::uint32_t, pack_uint8, read_int32)
X2X_INTEGER(short, std::int32_t, pack_int16, read_int32)
X2X_INTEGER(unsigned short, std::uint32_t, pack_uint16, read_int32)
X2X_INTEGER(int, std::int32_t, pack_int32, read_int32)
X2X_INTEGER(unsigned int, std::uint32_t, pack_uint32, read_uint32)
X2X_INTEGER(long, std::int64_t, pack_int64, read_int64)
X2X_INTEGER(unsigned long, std::uint64_t, pack_uint64, read_uint64)
X2X_INTEGER(long long, std::int64_t, pack_int64, read_int64)
X2X_INTEGER(unsigned long long, std::uint64_t, pack_uint64, read_uint64)
#undef X2X_INTEGER

// ------------------------------------------------------------ floating point

template <>
void to_string<float>(const float& value, std::string& out) {
  put_float(value, out);
}
template <>
void to_json<float>(const float& value, std::string& out) {
  put_float_json(value, out);
}
template <>
void to_mpack<float>(const float& value, std::string& out) {
  if (put_mpack_whole(static_cast<double>(value), out)) return;
  std::uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  put_big_endian(0xCA, bits, 4, out);
}
template <>
void from_string<float>(StringView text, float& target) {
  read_float(text, target);
}
template <>
void from_json<float>(StringView text, float& target) {
  read_float(text, target);
}

template <>
void to_string<double>(const double& value, std::string& out) {
  put_float(value, out);
}
template <>
void to_json<double>(const double& value, std::string& out) {
  put_float_json(value, out);
}
template <>
void to_mpack<double>(const double& value, std::string& out) {
  if (put_mpack_whole(value, out)) return;
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  put_big_endian(0xCB, bits, 8, out);
}
template <>
void from_string<double>(StringView text, double& target) {
  read_float(text, target);
}
template <>
void from_json<double>(StringView text, double& target) {
  read_float(text, target);
}

// ------------------------------------------------------------------- strings

template <>
void to_string<std::string>(const std::string& value, std::string& out) {
  out.append(value);
}
template <>
void to_json<std::string>(const std::string& value, std::string& out) {
  put_json_string(value, out);
}
template <>
void to_mpack<std::string>(const std::string& value, std::string& out) {
  put_mpack_string(value, out);
}
template <>
void from_string<std::string>(StringView text, std::string& target) {
  target.assign(text.data(), text.size());
}
template <>
void from_json<std::string>(StringView text, std::string& target) {
  unescape(unquote(text), target);
}

template <>
void to_string<StringView>(const StringView& value, std::string& out) {
  out.append(value.data(), value.size());
}
template <>
void to_json<StringView>(const StringView& value, std::string& out) {
  put_json_string(value, out);
}
template <>
void to_mpack<StringView>(const StringView& value, std::string& out) {
  put_mpack_string(value, out);
}
template <>
void from_string<StringView>(StringView text, StringView& target) {
  target = text;
}
// A view cannot hold decoded escapes: it gets the raw body between the quotes.
template <>
void from_json<StringView>(StringView text, StringView& target) {
  target = unquote(text);
}

}  // namespace x2x
