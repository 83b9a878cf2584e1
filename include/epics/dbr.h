#pragma once
// The value forms of the Channel Access protocol (version 4.13): plain, STS
// (alarm status and severity), TIME (and the time stamp), GR (and units,
// precision and display and alarm limits) and CTRL (and control limits), each
// of STRING, SHORT, FLOAT, ENUM, CHAR, LONG and DOUBLE. On the wire every
// number is big-endian, the forms carry the protocol's padding, and a
// message's payload is a multiple of 8 bytes.
//
// A read asks the PV to fill a prototype container (the value, and the units
// and precision for GR and CTRL); `encode` writes that container as the
// requested form. Limits are always 0 and enums carry no strings.

#include <cstddef>
#include <cstdint>
#include <string>

#include "epics/gdd.h"

namespace dbr {

inline constexpr std::uint16_t STRING = 0;
inline constexpr std::uint16_t SHORT = 1;
inline constexpr std::uint16_t FLOAT = 2;
inline constexpr std::uint16_t ENUM = 3;
inline constexpr std::uint16_t CHAR = 4;
inline constexpr std::uint16_t LONG = 5;
inline constexpr std::uint16_t DOUBLE = 6;
inline constexpr std::uint16_t STS_STRING = 7;
inline constexpr std::uint16_t TIME_STRING = 14;
inline constexpr std::uint16_t TIME_LONG = 19;
inline constexpr std::uint16_t TIME_DOUBLE = 20;
inline constexpr std::uint16_t GR_STRING = 21;
inline constexpr std::uint16_t CTRL_STRING = 28;
inline constexpr std::uint16_t LAST = 34;

// The fixed sizes of the string fields.
inline constexpr std::size_t kStringSize = 40;
inline constexpr std::size_t kUnitsSize = 8;

enum class Form { plain = 0, sts = 1, time = 2, gr = 3, ctrl = 4 };

inline bool valid(std::uint16_t type) { return type <= LAST; }
inline std::uint16_t value_type(std::uint16_t type) { return type % 7; }
inline Form form(std::uint16_t type) { return static_cast<Form>(type / 7); }

// The primitive type of a form's value.
aitEnum ait_type(std::uint16_t type);
// The plain type that announces a primitive type, or -1 for one the protocol
// cannot carry (invalid, containers).
int native_type(aitEnum type);
// Bytes of the part before the value, and of one value element.
std::size_t header_size(std::uint16_t type);
std::size_t element_size(std::uint16_t type);
// The payload of count elements, padded to a multiple of 8.
std::size_t payload_size(std::uint16_t type, std::uint32_t count);
inline std::size_t padded(std::size_t n) { return (n + 7) & ~std::size_t(7); }

// The prototype that a read of `type` hands to the PV: a container with a
// "value" member of the form's primitive type (an array of `count` elements
// when count is not 1; 0 asks for the value's own count), and "units" and
// "precision" members for the GR and CTRL forms of numbers.
gdd prototype(std::uint16_t type, std::uint32_t count);
// The element count that encode writes for a filled prototype.
std::uint32_t count_of(const gdd& filled);
// Appends the payload of `type` for a filled prototype (a container or a
// plain value), padded to a multiple of 8.
void encode(std::uint16_t type, const gdd& filled, std::string& out);
// Whether a payload of `size` bytes holds count elements of a plain type.
bool fits(std::uint16_t type, std::uint32_t count, std::size_t size);
// Reads count elements of a plain type (0 to 6) from a payload into a
// "value" gdd; false when the type is not plain or the payload is short.
bool decode(std::uint16_t type, std::uint32_t count, const unsigned char* data, std::size_t size, gdd& out);

}  // namespace dbr
