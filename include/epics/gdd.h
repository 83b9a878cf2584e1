#pragma once
// The value container of the Channel Access server: one value of a primitive
// type (aitEnum), scalar or a one-dimensional array (bound start 0 and a
// count), with a time stamp in the EPICS epoch and an alarm status and
// severity; or a container of such values, each marked with an application
// type ("value", "units", "precision", ...). The container owns its storage:
// putting an array copies it, and nothing else has to free it.
//
// Every copy between containers converts (smartCopy): numbers between the
// primitive types as C converts them (floating values saturated into the
// integer range), numbers to their decimal text and texts to numbers. A text
// that is not a number cannot be converted, and the copy says so.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

// The primitive type codes of Channel Access values.
enum aitEnum : std::uint8_t {
  aitEnumInvalid = 0,
  aitEnumInt8 = 1,
  aitEnumUint8 = 2,
  aitEnumInt16 = 3,
  aitEnumUint16 = 4,
  aitEnumEnum16 = 5,
  aitEnumInt32 = 6,
  aitEnumUint32 = 7,
  aitEnumFloat32 = 8,
  aitEnumFloat64 = 9,
  aitEnumFixedString = 10,
  aitEnumString = 11,
  aitEnumContainer = 12,
};

// The bytes of one element of a numeric type, 0 for texts and containers.
std::size_t ait_size(aitEnum type);
bool ait_is_text(aitEnum type);

// The primitive type of a C++ element type.
template <typename T>
constexpr aitEnum ait_type_of();
template <> constexpr aitEnum ait_type_of<std::int8_t>() { return aitEnumInt8; }
template <> constexpr aitEnum ait_type_of<std::uint8_t>() { return aitEnumUint8; }
template <> constexpr aitEnum ait_type_of<std::int16_t>() { return aitEnumInt16; }
template <> constexpr aitEnum ait_type_of<std::uint16_t>() { return aitEnumUint16; }
template <> constexpr aitEnum ait_type_of<std::int32_t>() { return aitEnumInt32; }
template <> constexpr aitEnum ait_type_of<std::uint32_t>() { return aitEnumUint32; }
template <> constexpr aitEnum ait_type_of<float>() { return aitEnumFloat32; }
template <> constexpr aitEnum ait_type_of<double>() { return aitEnumFloat64; }
template <> constexpr aitEnum ait_type_of<std::string>() { return aitEnumString; }

// Seconds since 1990-01-01 00:00:00 UTC and nanoseconds.
struct aitTimeStamp {
  // The Unix time of the EPICS epoch.
  static constexpr std::uint32_t kEpochUnixSeconds = 631152000;

  std::uint32_t secPastEpoch = 0;
  std::uint32_t nsec = 0;

  static aitTimeStamp fromUnixNs(std::uint64_t unix_ns);
  // The current time of the system clock (the counterpart of epicsTime::getCurrent).
  static aitTimeStamp now();
  bool operator==(const aitTimeStamp&) const = default;
};

// Status codes of the server library's callbacks: 0 is success.
using caStatus = std::uint32_t;
inline constexpr caStatus S_casApp_success = 0;
inline constexpr caStatus S_casApp_pvNotFound = 1;
inline constexpr caStatus S_casApp_noSupport = 2;
inline constexpr caStatus S_casApp_outOfBounds = 3;
inline constexpr caStatus S_cas_badPVName = 4;
inline constexpr caStatus S_cas_noConvert = 5;
inline constexpr caStatus S_gddAppFuncTable_badType = 6;
inline constexpr caStatus S_cas_noWrite = 7;

// Alarm status and severity of a value that was never set.
inline constexpr std::uint16_t kUndefinedAlarmStatus = 17;
inline constexpr std::uint16_t kInvalidAlarmSeverity = 3;

// The application types: names to small numbers, the same for every caller.
// "value", "units", "precision" and "maxElements" are known from the start;
// other names are added on first use.
namespace gdd_app {
inline constexpr unsigned value = 1;
inline constexpr unsigned units = 2;
inline constexpr unsigned precision = 3;
inline constexpr unsigned maxElements = 4;
unsigned type(std::string_view name);
// "" for a number that no name has.
std::string name(unsigned type);
}  // namespace gdd_app

class gdd {
 public:
  gdd() = default;
  explicit gdd(unsigned application_type, aitEnum type = aitEnumInvalid, unsigned dimension = 0);
  // An empty container of the application type.
  static gdd container(unsigned application_type);

  unsigned applicationType() const { return app_; }
  void setApplicationType(unsigned type) { app_ = type; }
  aitEnum primitiveType() const { return type_; }
  // Changes the type of the stored elements; the values become zero.
  void setPrimitiveType(aitEnum type);
  unsigned dimension() const { return dimension_; }
  // 0 makes the value a scalar, 1 an array of the bound's count.
  void setDimension(unsigned dimension);
  // Only dimension 0 of an array has a bound; its first element is always 0.
  // A count of 0 on a value still to be filled means "as many as the source
  // has".
  void setBound(unsigned dim, std::uint32_t first, std::uint32_t count);
  void getBound(unsigned dim, std::uint32_t& first, std::uint32_t& count) const;
  bool isScalar() const { return type_ != aitEnumContainer && dimension_ == 0; }
  bool isContainer() const { return type_ == aitEnumContainer; }
  // The number of elements: 1 for a scalar, the bound's count for an array.
  std::uint32_t elementCount() const { return dimension_ == 0 ? 1 : count_; }

  // Scalar puts: dimension 0, the type of the value.
  template <typename T>
  void put(T value) {
    setScalar(ait_type_of<T>());
    store(0, value);
  }
  void put(std::string_view text);
  void put(const char* text) { put(std::string_view(text ? text : "")); }
  void put(const std::string& text) { put(std::string_view(text)); }
  // Array puts: dimension 1, count n, the type of the elements; the
  // container keeps a copy.
  template <typename T>
  void putArray(const T* values, std::size_t n) {
    setArray(ait_type_of<T>(), n);
    for (std::size_t i = 0; i < n; ++i) store(i, values[i]);
  }
  void putArray(const std::string* values, std::size_t n);

  // Element `index` converted to T; false when the element does not exist or
  // cannot be converted (the target is then 0).
  template <typename T>
  bool get(T& out, std::size_t index = 0) const;
  bool get(std::string& out, std::size_t index = 0) const;
  // The whole value as text: a scalar as its element, an array as its
  // elements joined by ",".
  bool getText(std::string& out) const;

  const aitTimeStamp& getTimeStamp() const { return stamp_; }
  void setTimeStamp(const aitTimeStamp& stamp) { stamp_ = stamp; }
  std::uint16_t getStat() const { return stat_; }
  std::uint16_t getSevr() const { return sevr_; }
  void setStatSevr(std::uint16_t stat, std::uint16_t sevr) {
    stat_ = stat;
    sevr_ = sevr;
  }

  // Container members.
  std::vector<gdd>& members() { return members_; }
  const std::vector<gdd>& members() const { return members_; }
  gdd& add(gdd member);
  gdd* member(unsigned application_type);
  const gdd* member(unsigned application_type) const;

  // The raw elements of a numeric value, in host order.
  const unsigned char* data() const { return dimension_ == 0 ? scalar_ : bytes_.data(); }

 private:
  void setScalar(aitEnum type);
  void setArray(aitEnum type, std::size_t n);
  unsigned char* data() { return dimension_ == 0 ? scalar_ : bytes_.data(); }
  void resize();
  template <typename T>
  void store(std::size_t index, T value);
  void store(std::size_t index, const std::string& value) { texts_[index] = value; }
  template <typename T>
  bool convertElement(std::size_t index, T& out) const;

  friend caStatus smartCopy(gdd& dest, const gdd& src);

  unsigned app_ = 0;
  aitEnum type_ = aitEnumInvalid;
  unsigned dimension_ = 0;
  std::uint32_t count_ = 0;
  aitTimeStamp stamp_;
  std::uint16_t stat_ = 0;
  std::uint16_t sevr_ = 0;
  alignas(8) unsigned char scalar_[8] = {};
  std::vector<unsigned char> bytes_;
  std::vector<std::string> texts_;
  std::vector<gdd> members_;
};

// Copies src into dest, converting every element to dest's primitive type
// (src's type when dest has none yet) and keeping dest's shape: a scalar
// takes the first element, an array its bound's count (zero-filled beyond
// src's end; a count of 0 takes src's count). Containers are matched member
// by member through their application types. Time stamp, status and
// severity go along. S_cas_noConvert when an element cannot be converted.
caStatus smartCopy(gdd& dest, const gdd& src);

// Text into a scalar string, an unsigned 32-bit integer into a scalar
// unsigned 32-bit value, and any value into text.
void gdd_put_text(gdd& dest, std::string_view text);
void gdd_put_uint32(gdd& dest, std::uint32_t value);
bool gdd_to_text(const gdd& src, std::string& out);

extern template bool gdd::get<std::int8_t>(std::int8_t&, std::size_t) const;
extern template bool gdd::get<std::uint8_t>(std::uint8_t&, std::size_t) const;
extern template bool gdd::get<std::int16_t>(std::int16_t&, std::size_t) const;
extern template bool gdd::get<std::uint16_t>(std::uint16_t&, std::size_t) const;
extern template bool gdd::get<std::int32_t>(std::int32_t&, std::size_t) const;
extern template bool gdd::get<std::uint32_t>(std::uint32_t&, std::size_t) const;
extern template bool gdd::get<float>(float&, std::size_t) const;
extern template bool gdd::get<double>(double&, std::size_t) const;

template <typename T>
void gdd::store(std::size_t index, T value) {
  static_assert(std::is_arithmetic_v<T>);
  __builtin_memcpy(data() + index * sizeof(T), &value, sizeof(T));
}
