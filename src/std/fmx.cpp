#include "std/fmx.h"

#include <fmt/args.h>
#include <fmt/format.h>

#include <cmath>
#include <iomanip>
#include <mutex>
#include <random>
#include <sstream>
#include <string_view>

#include "std/logging.h"

namespace fmx {

namespace {

fmt::string_view view(StringView text) { return fmt::string_view(text.data(), text.size()); }

// Widths and precisions above this are refused: the format library pads one
// character at a time, and a writable format text such as "{:>300000000}"
// would otherwise cost seconds and hundreds of megabytes per value.
constexpr std::size_t kMaxWidth = 1024;

// Reads the digits at text[p] (as many as there are) and moves p past them;
// a number above kMaxWidth is a format error, stopped before it can overflow.
std::size_t bounded_number(std::string_view text, std::size_t& p) {
  std::size_t number = 0;
  while (p < text.size() && text[p] >= '0' && text[p] <= '9') {
    number = number * 10 + static_cast<std::size_t>(text[p++] - '0');
    if (number > kMaxWidth) throw fmt::format_error("width or precision above 1024");
  }
  return number;
}

// The standard specifications of a format text hold no digits other than a
// fill character, the width and the precision, so every run of digits after a
// replacement field's ":" is bounded. Nested fields (dynamic widths) are
// walked too; the text's other faults are left to the format library.
void check_widths(StringView format) {
  const std::string_view text(format.data(), format.size());
  int depth = 0;
  bool in_spec = false;
  std::size_t p = 0;
  while (p < text.size()) {
    const char c = text[p];
    if (depth == 0) {
      if (c == '{' && p + 1 < text.size() && text[p + 1] == '{') {
        p += 2;
        continue;
      }
      if (c == '{') {
        depth = 1;
        in_spec = false;
      }
      ++p;
      continue;
    }
    if (c == '{') {
      ++depth;
    } else if (c == '}') {
      --depth;
    } else if (c == ':' && depth == 1 && !in_spec) {
      in_spec = true;
    } else if (in_spec && c >= '0' && c <= '9') {
      bounded_number(text, p);
      continue;
    }
    ++p;
  }
}

// Formats into a new text and swaps it in only on success, so that a bad
// format text leaves the caller's text as it was.
template <typename Make>
bool guarded(std::string& out, Make make) {
  try {
    std::string result = make();
    out.swap(result);
    return true;
  } catch (...) {
    LOG("Error: ", "Format error !", logging::exception_text());
    return false;
  }
}

template <typename T>
void format_one(std::string& out, StringView format, const T& value) {
  guarded(out, [&] {
    check_widths(format);
    return fmt::vformat(view(format), fmt::make_format_args(value));
  });
}

}  // namespace

// The narrow integers go to fmt as 32-bit ints so that they print as numbers.
template <>
void format<signed char>(std::string& out, StringView format, const signed char& value) {
  format_one(out, format, static_cast<int>(value));
}
template <>
void format<unsigned char>(std::string& out, StringView format, const unsigned char& value) {
  format_one(out, format, static_cast<unsigned>(value));
}
template <>
void format<short>(std::string& out, StringView format, const short& value) {
  format_one(out, format, static_cast<int>(value));
}
template <>
void format<unsigned short>(std::string& out, StringView format, const unsigned short& value) {
  format_one(out, format, static_cast<unsigned>(value));
}
template <>
void format<int>(std::string& out, StringView format, const int& value) {
  format_one(out, format, value);
}
template <>
void format<unsigned int>(std::string& out, StringView format, const unsigned int& value) {
  format_one(out, format, value);
}
template <>
void format<long>(std::string& out, StringView format, const long& value) {
  format_one(out, format, static_cast<long long>(value));
}
template <>
void format<unsigned long>(std::string& out, StringView format, const unsigned long& value) {
  format_one(out, format, static_cast<unsigned long long>(value));
}
template <>
void format<long long>(std::string& out, StringView format, const long long& value) {
  format_one(out, format, value);
}
template <>
void format<unsigned long long>(std::string& out, StringView format, const unsigned long long& value) {
  format_one(out, format, value);
}
template <>
void format<float>(std::string& out, StringView format, const float& value) {
  format_one(out, format, value);
}
template <>
void format<double>(std::string& out, StringView format, const double& value) {
  format_one(out, format, value);
}
template <>
void format<std::string>(std::string& out, StringView format, const std::string& value) {
  format_one(out, format, fmt::string_view(value));
}
void format(std::string& out, StringView format, const char* value) {
  format_one(out, format, fmt::string_view(value ? value : ""));
}

// ------------------------------------------------------------------ Arguments

struct Arguments::Store {
  fmt::dynamic_format_arg_store<fmt::format_context> arguments;
  std::size_t count = 0;

  template <typename T>
  void add(StringView name, const T& value) {
    if (name.empty()) {
      arguments.push_back(value);
    } else {
      // The store copies the name; the temporary only has to outlive this call.
      std::string key = name.str();
      arguments.push_back(fmt::arg(key.c_str(), value));
    }
    ++count;
  }
};

Arguments::Arguments() : store_(std::make_unique<Store>()) {}
Arguments::~Arguments() = default;
Arguments::Arguments(Arguments&&) noexcept = default;
Arguments& Arguments::operator=(Arguments&&) noexcept = default;

void Arguments::clear() {
  if (!store_) store_ = std::make_unique<Store>();
  store_->arguments.clear();
  store_->count = 0;
}

std::size_t Arguments::size() const { return store_ ? store_->count : 0; }

#define FMX_ADD(NAME, T, STORED)                          \
  Arguments& Arguments::NAME(StringView name, T value) {  \
    if (!store_) store_ = std::make_unique<Store>();      \
    store_->add(name, STORED);                            \
    return *this;                                         \
  }
FMX_ADD(addBool, bool, value)
FMX_ADD(addSigned, std::int64_t, static_cast<long long>(value))
FMX_ADD(addUnsigned, std::uint64_t, static_cast<unsigned long long>(value))
FMX_ADD(addFloat, float, value)
FMX_ADD(addDouble, double, value)
FMX_ADD(addText, StringView, value.str())  // owned: the store copies std::string, not views
#undef FMX_ADD

void format(std::string& out, StringView format, const Arguments& arguments) {
  if (!arguments.store_) {
    guarded(out, [&] {
      check_widths(format);
      return fmt::vformat(view(format), fmt::format_args());
    });
    return;
  }
  guarded(out, [&] {
    check_widths(format);
    return fmt::vformat(view(format), arguments.store_->arguments);
  });
}

// ------------------------------------------------------------------ durations

namespace {

// Clock texts of a duration in seconds, the way the format library wrote them
// before its chrono formatting dropped the milliseconds of fractional seconds
// (and began to print a second of 59.9999 as "60"): every field is truncated,
// and "%S" carries "." and three digits of milliseconds whenever the fraction
// of the second is not zero.
class DurationWriter {
 public:
  explicit DurationWriter(double seconds) : value_(std::fabs(seconds)), negative_(std::signbit(seconds)) {
    if (std::isnan(seconds)) negative_ = false;
  }

  // The whole text of a format string with its replacement fields.
  std::string write(std::string_view format) {
    std::string out;
    std::size_t i = 0;
    while (i < format.size()) {
      char c = format[i];
      if (c == '{') {
        if (i + 1 < format.size() && format[i + 1] == '{') {
          out.push_back('{');
          i += 2;
          continue;
        }
        std::size_t close = format.find('}', i + 1);
        if (close == std::string_view::npos) throw fmt::format_error("missing '}' in format string");
        std::string_view field = format.substr(i + 1, close - i - 1);
        if (field.find('{') != std::string_view::npos) throw fmt::format_error("dynamic width is not supported");
        replacement(field, out);
        i = close + 1;
        continue;
      }
      if (c == '}') {
        if (i + 1 < format.size() && format[i + 1] == '}') {
          out.push_back('}');
          i += 2;
          continue;
        }
        throw fmt::format_error("unmatched '}' in format string");
      }
      out.push_back(c);
      ++i;
    }
    return out;
  }

 private:
  void replacement(std::string_view field, std::string& out) {
    std::size_t colon = field.find(':');
    std::string_view id = field.substr(0, colon);
    if (!id.empty() && id != "0") throw fmt::format_error("argument not found");
    std::string_view spec = colon == std::string_view::npos ? std::string_view() : field.substr(colon + 1);

    // [[fill]align][width][.precision][chrono specs]
    std::string fill = " ";
    char align = '<';
    std::size_t p = 0;
    auto is_align = [](char a) { return a == '<' || a == '>' || a == '^'; };
    std::size_t fill_size = spec.empty() ? 0 : utf8_length(static_cast<unsigned char>(spec[0]));
    if (fill_size > 0 && fill_size < spec.size() && is_align(spec[fill_size])) {
      if (spec[0] == '{' || spec[0] == '}') throw fmt::format_error("invalid fill character");
      fill = std::string(spec.substr(0, fill_size));
      align = spec[fill_size];
      p = fill_size + 1;
    } else if (!spec.empty() && is_align(spec[0])) {
      align = spec[0];
      p = 1;
    }
    const std::size_t width = bounded_number(spec, p);
    int precision = -1;
    if (p < spec.size() && spec[p] == '.') {
      ++p;
      if (p >= spec.size() || spec[p] < '0' || spec[p] > '9') throw fmt::format_error("missing precision specifier");
      precision = static_cast<int>(bounded_number(spec, p));
    }
    std::string_view chrono = spec.substr(p);

    text_.clear();
    sign_written_ = false;
    if (chrono.empty()) {
      count(precision);
      text_ += 's';
    } else {
      conversions(chrono, precision);
    }
    pad(out, fill, align, width);
  }

  static std::size_t utf8_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if ((lead >> 5) == 0x6) return 2;
    if ((lead >> 4) == 0xE) return 3;
    if ((lead >> 3) == 0x1E) return 4;
    return 1;
  }

  void conversions(std::string_view chrono, int precision) {
    for (std::size_t i = 0; i < chrono.size(); ++i) {
      char c = chrono[i];
      if (c != '%') {
        text_ += c;
        continue;
      }
      if (++i >= chrono.size()) throw fmt::format_error("invalid format");
      c = chrono[i];
      // The E and O modifiers ask for the locale's alternative digits; the
      // C locale has none.
      if (c == 'E' || c == 'O') {
        if (++i >= chrono.size()) throw fmt::format_error("invalid format");
        c = chrono[i];
      }
      switch (c) {
        case '%':
          text_ += '%';
          break;
        case 'n':
          text_ += '\n';
          break;
        case 't':
          text_ += '\t';
          break;
        case 'H':
          hours();
          break;
        case 'I':
          hours12();
          break;
        case 'M':
          minutes();
          break;
        case 'S':
          seconds();
          break;
        case 'p':
          am_pm();
          break;
        case 'T':
          hours();
          text_ += ':';
          minutes();
          text_ += ':';
          seconds();
          break;
        case 'R':
          hours();
          text_ += ':';
          minutes();
          break;
        case 'r':
          hours12();
          text_ += ':';
          minutes();
          text_ += ':';
          seconds();
          text_ += ' ';
          am_pm();
          break;
        case 'Q':
          count(precision);
          break;
        case 'q':
          text_ += 's';
          break;
        default:
          throw fmt::format_error("invalid format");
      }
    }
  }

  void sign() {
    if (negative_ && !sign_written_) text_ += '-';
    sign_written_ = true;
  }

  // Not-a-number and infinities stand for the whole field.
  bool not_finite() {
    if (std::isfinite(value_)) return false;
    sign();
    text_ += std::isnan(value_) ? "nan" : "inf";
    return true;
  }

  void digits(double field, int width) {
    sign();
    std::string number = std::to_string(static_cast<long long>(field));
    if (static_cast<int>(number.size()) < width) text_.append(width - number.size(), '0');
    text_ += number;
  }

  double hour_value() const { return std::fmod(value_ / 3600, 24); }

  void hours() {
    if (!not_finite()) digits(hour_value(), 2);
  }
  void hours12() {
    if (not_finite()) return;
    long long h = static_cast<long long>(hour_value()) % 12;
    digits(h == 0 ? 12 : h, 2);
  }
  void minutes() {
    if (!not_finite()) digits(std::fmod(value_ / 60, 60), 2);
  }
  void seconds() {
    if (not_finite()) return;
    digits(std::fmod(value_, 60), 2);
    double milliseconds = std::fmod(value_ * 1000, 1000);
    if (milliseconds != 0) {
      text_ += '.';
      digits(milliseconds, 3);
    }
  }
  void am_pm() {
    if (!not_finite()) text_ += hour_value() < 12 ? "AM" : "PM";
  }
  void count(int precision) {
    sign();
    if (precision >= 0) {
      text_ += fmt::format("{:.{}f}", value_, precision);
    } else {
      text_ += fmt::format("{}", value_);
    }
  }

  void pad(std::string& out, const std::string& fill, char align, std::size_t width) const {
    // Width counts code points, as the format library does.
    std::size_t length = 0;
    for (unsigned char c : text_) length += (c & 0xC0) != 0x80;
    std::size_t padding = width > length ? width - length : 0;
    std::size_t before = align == '>' ? padding : align == '^' ? padding / 2 : 0;
    for (std::size_t i = 0; i < before; ++i) out += fill;
    out += text_;
    for (std::size_t i = before; i < padding; ++i) out += fill;
  }

  double value_;
  bool negative_;
  bool sign_written_ = false;
  std::string text_;
};

}  // namespace

bool format_duration(std::string& out, StringView format, double seconds) {
  return guarded(out, [&] { return DurationWriter(seconds).write(std::string_view(format)); });
}

}  // namespace fmx

// ------------------------------------------------------------ stream texts

namespace {

template <typename T>
bool stream_text(const T& value, std::string& out, int precision) {
  std::ostringstream stream;
  if (precision > 0) stream << std::setprecision(precision);
  stream << std::boolalpha << value;
  std::string text = stream.str();
  out.swap(text);
  return true;
}

}  // namespace

bool to_text(double value, std::string& out) { return stream_text(value, out, 16); }
bool to_text(float value, std::string& out) { return stream_text(static_cast<double>(value), out, 7); }
bool to_text(bool value, std::string& out) { return stream_text(value, out, 0); }
bool to_text(signed char value, std::string& out) { return stream_text(static_cast<int>(value), out, 0); }
bool to_text(unsigned char value, std::string& out) { return stream_text(static_cast<int>(value), out, 0); }

bool from_text(StringView text, bool& target) {
  std::istringstream stream(text.str());
  stream >> std::boolalpha >> target;  // a failed read stores false
  if (stream.fail()) target = false;
  return true;
}

std::string random_uuid() {
  // Mersenne Twister with its whole state seeded from the random device: a
  // single 32-bit seed would allow only 2^32 sequences across all devices.
  static std::mutex mutex;
  static std::mt19937 generator = [] {
    std::random_device device("default");
    std::seed_seq seed{device(), device(), device(), device(), device(), device(), device(), device()};
    return std::mt19937(seed);
  }();
  static const char digits[] = "0123456789abcdef";
  std::uniform_int_distribution<int> digit(0, 15);
  std::uniform_int_distribution<int> variant(8, 11);

  std::string uuid(36, '-');
  std::lock_guard<std::mutex> lock(mutex);
  for (std::size_t i = 0; i < uuid.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) continue;
    if (i == 14) {
      uuid[i] = '4';
    } else if (i == 19) {
      uuid[i] = digits[variant(generator)];
    } else {
      uuid[i] = digits[digit(generator)];
    }
  }
  return uuid;
}
