#pragma once
// Conversion of every stored value type to and from its external forms: plain
// text, JSON text and MessagePack bytes. Fields, stores, the attribute tree and
// the live-data protocol all depend on these exact texts and bytes, and the
// browser reads them, so a value written here must read back unchanged.
//
// Writers only append to the caller's string, so that one message can be built
// per update without intermediate strings. Readers never fail: malformed
// numbers read as 0 (integers) or leave the target as it was (floating point).
//
// The scalar conversions are implemented in x2x.cpp for a fixed set of types;
// this header stays light because nearly everything includes it. Vectors are
// handled here, element by element, and nest to any depth.

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "std/StringView.h"
#include "std/json_scan.h"

namespace x2x {

// Decimal digits of an integer appended to out: a "-" for a negative value, no
// "+" and no leading zeros.
void append_decimal(std::uint32_t value, std::string& out);
void append_decimal(std::int32_t value, std::string& out);
void append_decimal(std::uint64_t value, std::string& out);
void append_decimal(std::int64_t value, std::string& out);
inline void append_decimal(long long value, std::string& out) { append_decimal(std::int64_t(value), out); }
inline void append_decimal(unsigned long long value, std::string& out) {
  append_decimal(std::uint64_t(value), out);
}

// Replaces out with the decoded body of a JSON string: only the pairs \\, \n
// and \" are decoded; every other pair stays as written.
void unescape(StringView body, std::string& out);

template <typename T>
inline constexpr bool no_conversion_for = false;

// Appends the plain text of value: numbers in their shortest exact decimal form,
// strings unchanged, vectors as their elements joined by ",".
template <typename T>
void to_string(const T&, std::string&) {
  static_assert(no_conversion_for<T>, "x2x has no plain-text writer for this type");
}

// Appends the JSON text of value: not-a-number and infinities as null, strings
// quoted and escaped, vectors as arrays.
template <typename T>
void to_json(const T&, std::string&) {
  static_assert(no_conversion_for<T>, "x2x has no JSON writer for this type");
}

// Appends the MessagePack bytes of value in the smallest encoding; whole
// floating values go out as integers.
template <typename T>
void to_mpack(const T&, std::string&) {
  static_assert(no_conversion_for<T>, "x2x has no MessagePack writer for this type");
}

// Reads value from its plain text.
template <typename T>
void from_string(StringView, T&) {
  static_assert(no_conversion_for<T>, "x2x has no plain-text reader for this type");
}

// Reads value from its JSON text.
template <typename T>
void from_json(StringView, T&) {
  static_assert(no_conversion_for<T>, "x2x has no JSON reader for this type");
}

#define X2X_SCALAR_TYPES(X)                                                                                  \
  X(bool)                                                                                                    \
  X(signed char) X(unsigned char) X(short) X(unsigned short) X(int) X(unsigned int) X(long) X(unsigned long) \
      X(long long) X(unsigned long long) X(float) X(double) X(std::string) X(StringView)

#define X2X_DECLARE(T)                                              \
  template <>                                                       \
  void to_string<T>(const T& value, std::string& out);              \
  template <>                                                       \
  void to_json<T>(const T& value, std::string& out);                \
  template <>                                                       \
  void to_mpack<T>(const T& value, std::string& out);               \
  template <>                                                       \
  void from_string<T>(StringView text, T & target);                 \
  template <>                                                       \
  void from_json<T>(StringView text, T & target);
X2X_SCALAR_TYPES(X2X_DECLARE)
#undef X2X_DECLARE

// NUL-terminated strings write like std::string.
void to_string(const char* text, std::string& out);
void to_json(const char* text, std::string& out);
void to_mpack(const char* text, std::string& out);

// The MessagePack array header for a vector of count elements.
void mpack_array_header(std::size_t count, std::string& out);

template <typename T, typename A>
void to_string(const std::vector<T, A>& values, std::string& out) {
  bool first = true;
  for (const auto& value : values) {
    if (!first) out.push_back(',');
    first = false;
    to_string(static_cast<const T&>(value), out);
  }
}

template <typename T, typename A>
void to_json(const std::vector<T, A>& values, std::string& out) {
  out.push_back('[');
  bool first = true;
  for (const auto& value : values) {
    if (!first) out.push_back(',');
    first = false;
    to_json(static_cast<const T&>(value), out);
  }
  out.push_back(']');
}

template <typename T, typename A>
void to_mpack(const std::vector<T, A>& values, std::string& out) {
  mpack_array_header(values.size(), out);
  for (const auto& value : values) to_mpack(static_cast<const T&>(value), out);
}

// Plain text of a list: the text is cut at every ",", each piece is one element
// (the piece after a final "," too). The empty text is the empty list, so that
// an empty list reads back as written.
template <typename T, typename A>
void from_json(StringView text, std::vector<T, A>& target);

template <typename T, typename A>
void from_string(StringView text, std::vector<T, A>& target) {
  // A list of numbers or flags may also be written as a JSON array
  // ("[1.5, 2.5]"), as pages and people often do; cut at the commas, its
  // brackets would spoil the first and last element. A text list keeps the
  // plain form only: a bracket may belong to its first text.
  if constexpr (std::is_arithmetic_v<T>) {
    std::size_t first = 0, last = text.size();
    while (first < last && std::isspace(static_cast<unsigned char>(text[first]))) ++first;
    while (last > first && std::isspace(static_cast<unsigned char>(text[last - 1]))) --last;
    if (last - first >= 2 && text[first] == '[' && text[last - 1] == ']') {
      from_json(text.substr(first, last - first), target);
      return;
    }
  }
  std::vector<T, A> values;
  if (!text.empty()) {
    std::size_t start = 0;
    while (true) {
      std::size_t comma = text.find(',', start);
      T value{};
      from_string(text.substr(start, comma == StringView::npos ? StringView::npos : comma - start), value);
      values.push_back(std::move(value));
      if (comma == StringView::npos) break;
      start = comma + 1;
    }
  }
  target = std::move(values);
}

template <typename T, typename A>
void from_json(StringView text, std::vector<T, A>& target) {
  std::vector<T, A> values;
  json_array_for_each(text, [&values](StringView element) {
    T value{};
    from_json(element, value);
    values.push_back(std::move(value));
  });
  target = std::move(values);
}

// Assigns a value to a target of another numeric type; pairs that have no
// conversion (a text and a number, for instance) leave the target alone.
template <typename Source, typename Target>
void convert(const Source& source, Target& target) {
  if constexpr (std::is_arithmetic_v<Source> && std::is_arithmetic_v<Target>) {
    target = static_cast<Target>(source);
  }
}

// A double as an integer of type T: truncated toward zero, saturated to the
// range of T, NaN as 0. A plain cast of a double outside the range is
// undefined behaviour, and a zero full scale makes factors infinite.
template <typename T>
T saturate(double value) {
  static_assert(std::is_integral_v<T>);
  if (value != value) return 0;  // NaN
  if (value <= static_cast<double>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
  if (value >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
  return static_cast<T>(value);
}

}  // namespace x2x
