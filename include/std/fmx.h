#pragma once
// Display and document texts where the exact forms of x2x are not wanted:
// values formatted with a format text of the fmt syntax ("{0:.3f}", " for {}sec"),
// texts filled from a dynamic list of named arguments, durations as clock
// texts, stream-style texts for the configuration writer and the display, and
// random identifiers.
//
// A format text that the format library rejects never throws out of here: it
// is logged ("Error: ", "Format error !" and the diagnostic) and the output
// keeps its previous text. So is a width or precision above 1024: format texts
// are writable from outside, and each padding character costs time and memory.

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>

#include "std/StringView.h"

namespace fmx {

template <typename T>
inline constexpr bool no_format_for = false;

// Replaces out with value formatted by format. 8- and 16-bit integers format as
// numbers, never as characters.
template <typename T>
void format(std::string&, StringView, const T&) {
  static_assert(no_format_for<T>, "fmx::format has no instance for this type");
}

#define FMX_DECLARE(T) \
  template <>          \
  void format<T>(std::string & out, StringView format, const T& value);
FMX_DECLARE(signed char)
FMX_DECLARE(unsigned char)
FMX_DECLARE(short)
FMX_DECLARE(unsigned short)
FMX_DECLARE(int)
FMX_DECLARE(unsigned int)
FMX_DECLARE(long)
FMX_DECLARE(unsigned long)
FMX_DECLARE(long long)
FMX_DECLARE(unsigned long long)
FMX_DECLARE(float)
FMX_DECLARE(double)
FMX_DECLARE(std::string)
#undef FMX_DECLARE

void format(std::string& out, StringView format, const char* value);

// A list of arguments built at run time: positional ones ("{}", "{0}") in the
// order added, named ones ("{gain}") by their name. Names and texts are copied,
// so the list owns everything it refers to.
class Arguments {
 public:
  Arguments();
  ~Arguments();
  Arguments(Arguments&&) noexcept;
  Arguments& operator=(Arguments&&) noexcept;
  Arguments(const Arguments&) = delete;
  Arguments& operator=(const Arguments&) = delete;

  template <typename T>
  Arguments& add(const T& value) {
    return addValue(StringView(), value);
  }
  template <typename T>
  Arguments& add(StringView name, const T& value) {
    return addValue(name, value);
  }

  void clear();
  std::size_t size() const;

 private:
  friend void format(std::string& out, StringView format, const Arguments& arguments);

  // An empty name adds a positional argument.
  Arguments& addBool(StringView name, bool value);
  Arguments& addSigned(StringView name, std::int64_t value);
  Arguments& addUnsigned(StringView name, std::uint64_t value);
  Arguments& addFloat(StringView name, float value);
  Arguments& addDouble(StringView name, double value);
  Arguments& addText(StringView name, StringView value);

  template <typename T>
  Arguments& addValue(StringView name, const T& value) {
    if constexpr (std::is_same_v<T, bool>) {
      return addBool(name, value);
    } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
      return addSigned(name, value);
    } else if constexpr (std::is_integral_v<T>) {
      return addUnsigned(name, value);
    } else if constexpr (std::is_same_v<T, float>) {
      return addFloat(name, value);
    } else if constexpr (std::is_floating_point_v<T>) {
      return addDouble(name, static_cast<double>(value));
    } else {
      return addText(name, StringView(value));
    }
  }

  struct Store;
  std::unique_ptr<Store> store_;
};

// Replaces out with format filled from arguments.
void format(std::string& out, StringView format, const Arguments& arguments);

// Replaces out with a duration of the given seconds formatted by format: "{}"
// gives the count and "s" ("65.25s"); chrono specifications give clock texts
// ("{:%H:%M:%S}" gives "00:01:05.250" for 65.25 s: hours modulo 24, and the
// milliseconds, truncated, whenever the second is not whole). Supported: %H %I
// %M %S %p %T %R %r %Q %q %n %t %%, with fill, alignment and width. False
// when the format was rejected (and logged).
bool format_duration(std::string& out, StringView format, double seconds);

}  // namespace fmx

// Stream-style texts (the configuration writer, the local display): doubles
// with 16 significant digits, floats with 7, bools as words, 8-bit integers as
// numbers. Each replaces out and returns true.
bool to_text(double value, std::string& out);
bool to_text(float value, std::string& out);
bool to_text(bool value, std::string& out);
bool to_text(signed char value, std::string& out);
bool to_text(unsigned char value, std::string& out);

// Reads a bool as a stream does with words: leading blanks skipped, "true" is
// true, anything else (also "1") false. Always returns true.
bool from_text(StringView text, bool& target);

// A random version-4 identifier, 36 characters of lower-case hexadecimal in
// groups 8-4-4-4-12. Used as an identifier across devices, so its generator is
// seeded fully from the system's random device.
std::string random_uuid();
