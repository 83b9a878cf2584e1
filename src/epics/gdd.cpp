/*
 * Holds typed values that convert themselves when read: a gdd is a scalar, a one-dimensional array
 * or a container of further gdds, tagged with an application type number. Numbers lie as raw bytes
 * and texts as strings, so the setters must keep type, dimension, count and storage in step.
 * Reading goes through get, which converts one element to the wanted type. smartCopy builds on it,
 * matching container members by their application type and converting into the destination's own
 * type. The numbers come from a registry of names shared by the process and guarded by a mutex.
 */
#include "epics/gdd.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <unordered_map>

#include "std/x2x.h"

std::size_t ait_size(aitEnum type) {
  switch (type) {
    case aitEnumInt8:
    case aitEnumUint8:
      return 1;
    case aitEnumInt16:
    case aitEnumUint16:
    case aitEnumEnum16:
      return 2;
    case aitEnumInt32:
    case aitEnumUint32:
    case aitEnumFloat32:
      return 4;
    case aitEnumFloat64:
      return 8;
    default:
      // Texts, containers and untyped values have no fixed width.
      return 0;
  }
}

bool ait_is_text(aitEnum type) { return type == aitEnumFixedString || type == aitEnumString; }

aitTimeStamp aitTimeStamp::fromUnixNs(std::uint64_t unix_ns) {
  aitTimeStamp stamp;
  const std::uint64_t seconds = unix_ns / 1000000000u;
  // Times up to the epoch are held at second 0 instead of wrapping, though their nanoseconds are
  // kept. A time 3 s and 5 ns after the epoch gives 3 and 5.
  stamp.secPastEpoch = seconds > kEpochUnixSeconds ? static_cast<std::uint32_t>(seconds - kEpochUnixSeconds) : 0;
  stamp.nsec = static_cast<std::uint32_t>(unix_ns % 1000000000u);
  return stamp;
}

aitTimeStamp aitTimeStamp::now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return fromUnixNs(static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count()));
}

namespace gdd_app {
namespace {
// No seeded number may be above 4, because type() hands out size + 1: the first new name gets 5.
// Entries are never removed, so a number stays with its name.
struct Registry {
  std::mutex mutex;
  std::unordered_map<std::string, unsigned> numbers{
      {"value", value}, {"units", units}, {"precision", precision}, {"maxElements", maxElements}};
};
Registry& registry() {
  // Built on first use, so static initialisers in other sources can register names in whatever
  // order they run.
  static Registry r;
  return r;
}
}  // namespace

unsigned type(std::string_view name) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  const unsigned next = static_cast<unsigned>(r.numbers.size() + 1);
  // emplace leaves an existing entry alone, so a known name keeps its number and next is
  // discarded.
  return r.numbers.emplace(std::string(name), next).first->second;
}

std::string name(unsigned type) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  // The map is keyed by name, so this direction is a linear search. An unknown number gives an
  // empty text.
  for (const auto& [text, number] : r.numbers)
    if (number == type) return text;
  return "";
}
}  // namespace gdd_app

gdd::gdd(unsigned application_type, aitEnum type, unsigned dimension) : app_(application_type), type_(type) {
  setDimension(dimension);
}

gdd gdd::container(unsigned application_type) { return gdd(application_type, aitEnumContainer); }

// Brings the storage in line with type, dimension and count, and drops all values. A numeric
// scalar lives in scalar_, a numeric array in bytes_, texts of both shapes in texts_.
void gdd::resize() {
  const std::size_t n = elementCount();
  if (ait_is_text(type_)) {
    texts_.assign(n, std::string());
    bytes_.clear();
  } else {
    texts_.clear();
    std::memset(scalar_, 0, sizeof scalar_);
    if (dimension_ == 0)
      bytes_.clear();
    else
      bytes_.assign(n * ait_size(type_), 0);
  }
}

void gdd::setPrimitiveType(aitEnum type) {
  type_ = type;
  resize();
}

void gdd::setDimension(unsigned dimension) {
  // Every dimension above 1 is treated as 1. A scalar turned into an array has count 0 until
  // setBound is called.
  dimension_ = dimension == 0 ? 0 : 1;
  if (dimension_ == 0) count_ = 0;
  resize();
}

// The start index is ignored, and getBound reports 0 for it. On a scalar the call does nothing.
void gdd::setBound(unsigned dim, std::uint32_t, std::uint32_t count) {
  if (dim != 0 || dimension_ == 0) return;
  count_ = count;
  resize();
}

void gdd::getBound(unsigned dim, std::uint32_t& first, std::uint32_t& count) const {
  first = 0;
  count = dim == 0 && dimension_ == 1 ? count_ : 0;
}

void gdd::setScalar(aitEnum type) {
  type_ = type;
  dimension_ = 0;
  count_ = 0;
  if (ait_is_text(type)) {
    texts_.resize(1);
  } else {
    texts_.clear();
    std::memset(scalar_, 0, sizeof scalar_);
  }
}

// Unlike resize, this leaves old elements in place up to the new length, so the caller has to
// write all n of them.
void gdd::setArray(aitEnum type, std::size_t n) {
  type_ = type;
  dimension_ = 1;
  count_ = static_cast<std::uint32_t>(n);
  if (ait_is_text(type)) {
    texts_.resize(n);
  } else {
    texts_.clear();
    bytes_.resize(n * ait_size(type));
  }
}

void gdd::put(std::string_view text) {
  setScalar(aitEnumString);
  texts_[0].assign(text.data(), text.size());
}

void gdd::putArray(const std::string* values, std::size_t n) {
  setArray(aitEnumString, n);
  for (std::size_t i = 0; i < n; ++i) texts_[i] = values[i];
}

gdd& gdd::add(gdd member) {
  members_.push_back(std::move(member));
  // The reference holds only until the next add, which may move the members.
  return members_.back();
}

// Searches depth first in the order of adding and returns the first match. The gdd itself is not
// tested, only what lies below it.
gdd* gdd::member(unsigned application_type) {
  for (gdd& m : members_) {
    if (m.app_ == application_type) return &m;
    if (m.isContainer())
      if (gdd* inner = m.member(application_type)) return inner;
  }
  return nullptr;
}

const gdd* gdd::member(unsigned application_type) const { return const_cast<gdd*>(this)->member(application_type); }

namespace {

template <typename T>
T load(const unsigned char* at) {
  T value;
  // Copied bytewise, because the storage carries no alignment guarantee for T.
  std::memcpy(&value, at, sizeof(T));
  return value;
}

// Reads a whole text as a number: an integer when it is one (so that "-1"
// wraps into unsigned types as the integer would), else a floating value.
// Blanks around it are allowed; an empty text is 0.
template <typename T>
bool parse_number(const std::string& text, T& out) {
  const std::size_t begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) {
    out = 0;
    return true;
  }
  const std::size_t end = text.find_last_not_of(" \t\r\n") + 1;
  const std::string trimmed = text.substr(begin, end - begin);
  const char* const last = trimmed.c_str() + trimmed.size();
  char* stop = nullptr;
  // strtoll reports overflow only through errno, so an old error must be cleared first.
  // "9223372036854775808" overflows and is then read as a floating value.
  errno = 0;
  const long long integer = std::strtoll(trimmed.c_str(), &stop, 10);
  if (stop == last && errno == 0) {
    // "300" read into an unsigned 8-bit value wraps to 44, while "300.0" fails the integer pass
    // and goes through x2x::saturate.
    out = static_cast<T>(integer);
    return true;
  }
  stop = nullptr;
  const double real = std::strtod(trimmed.c_str(), &stop);
  if (stop != last) {
    out = 0;
    return false;
  }
  if constexpr (std::is_integral_v<T>)
    out = x2x::saturate<T>(real);
  else
    out = static_cast<T>(real);
  return true;
}

template <typename S, typename T>
T number_to(S value) {
  // Casting an out-of-range floating value to an integer is undefined in C++, hence the detour.
  // Between integers the cast wraps: an unsigned 16-bit 65535 becomes -1 as a signed one.
  if constexpr (std::is_floating_point_v<S> && std::is_integral_v<T>)
    return x2x::saturate<T>(static_cast<double>(value));
  else
    return static_cast<T>(value);
}

}  // namespace

template <typename T>
bool gdd::convertElement(std::size_t index, T& out) const {
  // Cleared before the checks, so that each failure leaves 0; dbr::encode uses the result without
  // looking at the return value.
  out = 0;
  if (type_ == aitEnumContainer || type_ == aitEnumInvalid) return false;
  if (index >= elementCount()) return false;
  if (ait_is_text(type_)) return index < texts_.size() && parse_number(texts_[index], out);
  const unsigned char* at = data() + index * ait_size(type_);
  switch (type_) {
    case aitEnumInt8: out = number_to<std::int8_t, T>(load<std::int8_t>(at)); return true;
    case aitEnumUint8: out = number_to<std::uint8_t, T>(load<std::uint8_t>(at)); return true;
    case aitEnumInt16: out = number_to<std::int16_t, T>(load<std::int16_t>(at)); return true;
    case aitEnumUint16:
    case aitEnumEnum16: out = number_to<std::uint16_t, T>(load<std::uint16_t>(at)); return true;
    case aitEnumInt32: out = number_to<std::int32_t, T>(load<std::int32_t>(at)); return true;
    case aitEnumUint32: out = number_to<std::uint32_t, T>(load<std::uint32_t>(at)); return true;
    case aitEnumFloat32: out = number_to<float, T>(load<float>(at)); return true;
    case aitEnumFloat64: out = number_to<double, T>(load<double>(at)); return true;
    default: return false;
  }
}

template <typename T>
bool gdd::get(T& out, std::size_t index) const {
  return convertElement(index, out);
}

// The template's body is in this source, so other sources can link only against the types listed
// here; a new one needs its own line.
template bool gdd::get<std::int8_t>(std::int8_t&, std::size_t) const;
template bool gdd::get<std::uint8_t>(std::uint8_t&, std::size_t) const;
template bool gdd::get<std::int16_t>(std::int16_t&, std::size_t) const;
template bool gdd::get<std::uint16_t>(std::uint16_t&, std::size_t) const;
template bool gdd::get<std::int32_t>(std::int32_t&, std::size_t) const;
template bool gdd::get<std::uint32_t>(std::uint32_t&, std::size_t) const;
template bool gdd::get<float>(float&, std::size_t) const;
template bool gdd::get<double>(double&, std::size_t) const;

bool gdd::get(std::string& out, std::size_t index) const {
  out.clear();
  if (type_ == aitEnumContainer || type_ == aitEnumInvalid || index >= elementCount()) return false;
  if (ait_is_text(type_)) {
    if (index >= texts_.size()) return false;
    out = texts_[index];
    return true;
  }
  const unsigned char* at = data() + index * ait_size(type_);
  switch (type_) {
    case aitEnumInt8: x2x::append_decimal(std::int32_t(load<std::int8_t>(at)), out); return true;
    case aitEnumUint8: x2x::append_decimal(std::uint32_t(load<std::uint8_t>(at)), out); return true;
    case aitEnumInt16: x2x::append_decimal(std::int32_t(load<std::int16_t>(at)), out); return true;
    case aitEnumUint16:
    case aitEnumEnum16: x2x::append_decimal(std::uint32_t(load<std::uint16_t>(at)), out); return true;
    case aitEnumInt32: x2x::append_decimal(load<std::int32_t>(at), out); return true;
    case aitEnumUint32: x2x::append_decimal(load<std::uint32_t>(at), out); return true;
    case aitEnumFloat32: x2x::to_string(load<float>(at), out); return true;
    case aitEnumFloat64: x2x::to_string(load<double>(at), out); return true;
    default: return false;
  }
}

// Joins the elements with commas: 1, 2, 3 gives "1,2,3". An empty array gives an empty text and
// true.
bool gdd::getText(std::string& out) const {
  out.clear();
  if (type_ == aitEnumContainer || type_ == aitEnumInvalid) return false;
  std::string element;
  const std::uint32_t n = elementCount();
  for (std::uint32_t i = 0; i < n; ++i) {
    if (!get(element, i)) return false;
    if (i > 0) out.push_back(',');
    out += element;
  }
  return true;
}

namespace {

template <typename T>
bool copy_elements(const gdd& src, std::uint32_t n, unsigned char* to) {
  const std::uint32_t available = src.elementCount();
  for (std::uint32_t i = 0; i < n; ++i) {
    T value{};
    // Places past the source's end become zero: three elements copied into five end in two zeros.
    // A failed conversion leaves the earlier elements already written.
    if (i < available && !src.get(value, i)) return false;
    std::memcpy(to + i * sizeof(T), &value, sizeof(T));
  }
  return true;
}

}  // namespace

caStatus smartCopy(gdd& dest, const gdd& src) {
  if (dest.isContainer()) {
    if (src.isContainer()) {
      for (gdd& m : dest.members_) {
        if (m.isContainer()) {
          // A nested container is matched against the whole source, not against the source's
          // container at the same place.
          if (caStatus s = smartCopy(m, src)) return s;
          continue;
        }
        // A member the source lacks keeps its content and does not count as an error;
        // dbr::prototype's units may thus stay empty.
        if (const gdd* from = src.member(m.app_))
          if (caStatus s = smartCopy(m, *from)) return s;
      }
      return S_casApp_success;
    }
    gdd* to = dest.member(src.app_);
    return to ? smartCopy(*to, src) : S_casApp_success;
  }
  if (src.isContainer()) {
    const gdd* from = src.member(dest.app_);
    return from ? smartCopy(dest, *from) : S_casApp_success;
  }
  // Refused before the destination is touched.
  if (src.type_ == aitEnumInvalid) return S_cas_noConvert;
  const aitEnum type = dest.type_ == aitEnumInvalid ? src.type_ : dest.type_;
  std::uint32_t n = 1;
  // An array without a bound takes the source's length; a set bound stays. With a bound of 5, a
  // source of 10 gives its first 5 elements.
  if (dest.dimension_ == 1) n = dest.count_ == 0 ? src.elementCount() : dest.count_;
  if (dest.dimension_ == 0)
    dest.setScalar(type);
  else
    dest.setArray(type, n);
  // Stamp and status are taken over before the elements are converted, so they have changed even
  // when the copy ends in S_cas_noConvert.
  dest.stamp_ = src.stamp_;
  dest.stat_ = src.stat_;
  dest.sevr_ = src.sevr_;
  if (ait_is_text(type)) {
    const std::uint32_t available = src.elementCount();
    for (std::uint32_t i = 0; i < n; ++i)
      if (i < available && !src.get(dest.texts_[i], i)) return S_cas_noConvert;
    return S_casApp_success;
  }
  // Fetched only after setArray, which may have moved the bytes.
  unsigned char* to = dest.data();
  bool ok = false;
  switch (type) {
    case aitEnumInt8: ok = copy_elements<std::int8_t>(src, n, to); break;
    case aitEnumUint8: ok = copy_elements<std::uint8_t>(src, n, to); break;
    case aitEnumInt16: ok = copy_elements<std::int16_t>(src, n, to); break;
    case aitEnumUint16:
    case aitEnumEnum16: ok = copy_elements<std::uint16_t>(src, n, to); break;
    case aitEnumInt32: ok = copy_elements<std::int32_t>(src, n, to); break;
    case aitEnumUint32: ok = copy_elements<std::uint32_t>(src, n, to); break;
    case aitEnumFloat32: ok = copy_elements<float>(src, n, to); break;
    case aitEnumFloat64: ok = copy_elements<double>(src, n, to); break;
    default: ok = false;
  }
  return ok ? S_casApp_success : S_cas_noConvert;
}

void gdd_put_text(gdd& dest, std::string_view text) { dest.put(text); }

void gdd_put_uint32(gdd& dest, std::uint32_t value) { dest.put(value); }

bool gdd_to_text(const gdd& src, std::string& out) { return src.getText(out); }
