#pragma once
// The values of the OPC UA binary protocol that the client exchanges with a
// server: status codes and their names, node ids and variants.
//
// A variant holds a scalar of the built-in types Boolean to Double, a String,
// a node id, or only the type and the length of anything else (an array, a
// structure): the client converts the first kinds and recognises the others.

#include <cstdint>
#include <string>

namespace opcua {

using StatusCode = std::uint32_t;

namespace status {
constexpr StatusCode Good = 0x00000000;
constexpr StatusCode BadUnexpectedError = 0x80010000;
constexpr StatusCode BadInternalError = 0x80020000;
constexpr StatusCode BadCommunicationError = 0x80050000;
constexpr StatusCode BadEncodingError = 0x80060000;
constexpr StatusCode BadDecodingError = 0x80070000;
constexpr StatusCode BadTimeout = 0x800A0000;
constexpr StatusCode BadDataTypeIdUnknown = 0x80110000;
constexpr StatusCode BadIdentityTokenRejected = 0x80210000;
constexpr StatusCode BadSessionClosed = 0x80260000;
constexpr StatusCode BadNodeIdUnknown = 0x80340000;
constexpr StatusCode BadTcpMessageTypeInvalid = 0x807E0000;
constexpr StatusCode BadTcpMessageTooLarge = 0x80800000;
constexpr StatusCode BadTcpEndpointUrlInvalid = 0x80830000;
constexpr StatusCode BadSecureChannelClosed = 0x80860000;
constexpr StatusCode BadConfigurationError = 0x80890000;
constexpr StatusCode BadConnectionRejected = 0x80AC0000;
constexpr StatusCode BadConnectionClosed = 0x80AE0000;
constexpr StatusCode BadInvalidState = 0x80AF0000;
constexpr StatusCode BadResponseTooLarge = 0x80B90000;
}  // namespace status

inline bool is_good(StatusCode code) { return (code & 0xC0000000u) == 0; }
inline bool is_bad(StatusCode code) { return (code & 0x80000000u) != 0; }
// The code's name ("Good", "BadConnectionClosed"); for a code it does not
// know, "Unknown StatusCode 0x..." with the number.
std::string status_name(StatusCode code);

// A node id with a numeric or a string identifier; a guid or opaque one (a
// session's token) is kept as its bytes in `text` to be sent back as it came.
struct NodeId {
  std::uint16_t ns = 0;
  bool isString = false;
  std::uint32_t numeric = 0;
  std::string text;
  // 4 (guid) or 5 (opaque) for those kinds, else 0.
  std::uint8_t opaqueKind = 0;

  static NodeId numericId(std::uint16_t ns, std::uint32_t id) { return NodeId{ns, false, id, {}, 0}; }
  static NodeId stringId(std::uint16_t ns, std::string id) { return NodeId{ns, true, 0, std::move(id), 0}; }
  bool isNull() const { return ns == 0 && !isString && opaqueKind == 0 && numeric == 0; }
  bool operator==(const NodeId& other) const {
    return ns == other.ns && isString == other.isString && numeric == other.numeric && text == other.text &&
           opaqueKind == other.opaqueKind;
  }
};

// The built-in type ids (and, in namespace 0, the numeric node ids of the
// data types) that the client handles.
enum class Type : std::uint8_t {
  Null = 0,
  Boolean = 1,
  SByte = 2,
  Byte = 3,
  Int16 = 4,
  UInt16 = 5,
  Int32 = 6,
  UInt32 = 7,
  Int64 = 8,
  UInt64 = 9,
  Float = 10,
  Double = 11,
  String = 12,
  NodeId = 17,
};

// Whether the type is one of the eleven numeric scalars Boolean to Double.
inline bool is_numeric(Type type) { return type >= Type::Boolean && type <= Type::Double; }

struct Variant {
  // The built-in type id as sent (0 for an empty variant); a type that the
  // client does not decode keeps its id with `decoded` false.
  std::uint8_t typeId = 0;
  bool isArray = false;
  std::int32_t arrayLength = 0;
  bool decoded = true;
  // The scalar: integers and Boolean in one of these by signedness, Float
  // and Double in `real`.
  std::int64_t i = 0;
  std::uint64_t u = 0;
  double real = 0;
  std::string text;
  NodeId node;

  Type type() const { return static_cast<Type>(typeId); }
  bool isScalar() const { return !isArray && typeId != 0 && decoded; }

  static Variant boolean(bool value);
  static Variant signedOf(Type type, std::int64_t value);
  static Variant unsignedOf(Type type, std::uint64_t value);
  static Variant realOf(Type type, double value);
  static Variant string(std::string value);
};

}  // namespace opcua
