#include "opc/ua/Binary.h"

#include <chrono>
#include <cstring>

namespace opcua {

namespace {

template <typename T>
void put_le(std::string& out, T value) {
  for (std::size_t i = 0; i < sizeof(T); ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

template <typename T>
T get_le(std::string_view bytes) {
  T value = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i)
    value |= static_cast<T>(static_cast<unsigned char>(bytes[i])) << (8 * i);
  return value;
}

// Longest string or array the client takes from a server; a larger length
// is a corrupt message, not a reason to allocate.
constexpr std::int32_t kMaxLength = 16 * 1024 * 1024;

}  // namespace

// --- Encoder ---------------------------------------------------------------

void Encoder::u16(std::uint16_t v) { put_le(out_, v); }
void Encoder::u32(std::uint32_t v) { put_le(out_, v); }
void Encoder::u64(std::uint64_t v) { put_le(out_, v); }

void Encoder::f32(float v) {
  std::uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  u32(bits);
}

void Encoder::f64(double v) {
  std::uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  u64(bits);
}

void Encoder::string(std::string_view v) {
  i32(static_cast<std::int32_t>(v.size()));
  out_.append(v);
}

void Encoder::nodeId(const NodeId& id) {
  if (id.opaqueKind == 4) {
    u8(4);
    u16(id.ns);
    raw(id.text);
  } else if (id.opaqueKind == 5) {
    u8(5);
    u16(id.ns);
    string(id.text);
  } else if (id.isString) {
    u8(3);
    u16(id.ns);
    string(id.text);
  } else if (id.ns == 0 && id.numeric <= 0xFF) {
    u8(0);
    u8(static_cast<std::uint8_t>(id.numeric));
  } else if (id.ns <= 0xFF && id.numeric <= 0xFFFF) {
    u8(1);
    u8(static_cast<std::uint8_t>(id.ns));
    u16(static_cast<std::uint16_t>(id.numeric));
  } else {
    u8(2);
    u16(id.ns);
    u32(id.numeric);
  }
}

void Encoder::variant(const Variant& v) {
  u8(v.typeId);
  switch (v.type()) {
    case Type::Null: break;
    case Type::Boolean: boolean(v.u != 0); break;
    case Type::SByte: u8(static_cast<std::uint8_t>(v.i)); break;
    case Type::Byte: u8(static_cast<std::uint8_t>(v.u)); break;
    case Type::Int16: u16(static_cast<std::uint16_t>(v.i)); break;
    case Type::UInt16: u16(static_cast<std::uint16_t>(v.u)); break;
    case Type::Int32: i32(static_cast<std::int32_t>(v.i)); break;
    case Type::UInt32: u32(static_cast<std::uint32_t>(v.u)); break;
    case Type::Int64: i64(v.i); break;
    case Type::UInt64: u64(v.u); break;
    case Type::Float: f32(static_cast<float>(v.real)); break;
    case Type::Double: f64(v.real); break;
    case Type::String: string(v.text); break;
    case Type::NodeId: nodeId(v.node); break;
  }
}

void Encoder::emptyExtensionObject() {
  u8(0);  // null node id, two-byte form
  u8(0);
  u8(0);  // no body
}

void Encoder::requestHeader(const NodeId& token, std::uint32_t handle, std::uint32_t timeoutHint) {
  nodeId(token);
  i64(date_time_now());
  u32(handle);
  u32(0);  // no diagnostics
  nullString();
  u32(timeoutHint);
  emptyExtensionObject();
}

void Encoder::patchU32(std::size_t at, std::uint32_t v) {
  for (std::size_t i = 0; i < 4; ++i) out_[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// --- Decoder ---------------------------------------------------------------

std::string_view Decoder::take(std::size_t count) {
  if (count > remaining()) throw DecodeError("message ends early");
  std::string_view part = data_.substr(pos_, count);
  pos_ += count;
  return part;
}

std::uint8_t Decoder::u8() { return static_cast<std::uint8_t>(take(1)[0]); }
std::uint16_t Decoder::u16() { return get_le<std::uint16_t>(take(2)); }
std::uint32_t Decoder::u32() { return get_le<std::uint32_t>(take(4)); }
std::uint64_t Decoder::u64() { return get_le<std::uint64_t>(take(8)); }

float Decoder::f32() {
  const std::uint32_t bits = u32();
  float v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

double Decoder::f64() {
  const std::uint64_t bits = u64();
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

std::string Decoder::string() {
  const std::int32_t length = i32();
  if (length <= 0) return {};
  if (length > kMaxLength) throw DecodeError("string too long");
  return std::string(take(static_cast<std::size_t>(length)));
}

void Decoder::skip(std::size_t count) { take(count); }

NodeId Decoder::nodeId() {
  const std::uint8_t encoding = u8() & 0x3F;
  switch (encoding) {
    case 0: return NodeId::numericId(0, u8());
    case 1: {
      const std::uint8_t ns = u8();
      return NodeId::numericId(ns, u16());
    }
    case 2: {
      const std::uint16_t ns = u16();
      return NodeId::numericId(ns, u32());
    }
    case 3: {
      const std::uint16_t ns = u16();
      return NodeId::stringId(ns, string());
    }
    case 4: {
      NodeId id;
      id.ns = u16();
      id.text = std::string(take(16));
      id.opaqueKind = 4;
      return id;
    }
    case 5: {
      NodeId id;
      id.ns = u16();
      id.text = string();
      id.opaqueKind = 5;
      return id;
    }
    default: throw DecodeError("invalid node id encoding");
  }
}

void Decoder::skipExpandedNodeId() {
  const std::uint8_t first = data_.size() > pos_ ? static_cast<std::uint8_t>(data_[pos_]) : 0;
  (void)nodeId();
  if (first & 0x80) skipString();
  if (first & 0x40) u32();
}

void Decoder::skipLocalizedText() {
  const std::uint8_t mask = u8();
  if (mask & 0x01) skipString();
  if (mask & 0x02) skipString();
}

void Decoder::skipQualifiedName() {
  u16();
  skipString();
}

void Decoder::skipDiagnosticInfo() {
  // Each level may carry an inner one: read in a loop, at most
  // kMaxDiagnosticDepth deep, so the depth is no choice of the server's.
  for (std::size_t depth = 0;; ++depth) {
    if (depth == kMaxDiagnosticDepth) throw DecodeError("diagnostic info nested too deep");
    const std::uint8_t mask = u8();
    if (mask & 0x01) u32();
    if (mask & 0x02) u32();
    if (mask & 0x08) u32();
    if (mask & 0x04) u32();
    if (mask & 0x10) skipString();
    if (mask & 0x20) u32();
    if (!(mask & 0x40)) return;
  }
}

void Decoder::skipExtensionObject() {
  (void)nodeId();
  const std::uint8_t encoding = u8();
  if (encoding == 1 || encoding == 2) {
    const std::int32_t length = i32();
    if (length > 0) skip(static_cast<std::size_t>(length));
  }
}

Variant Decoder::variant() {
  Variant v;
  const std::uint8_t mask = u8();
  v.typeId = mask & 0x3F;
  if (mask & 0x80) {
    // An array is recognised, not read: the client converts scalars only.
    v.isArray = true;
    v.arrayLength = i32();
    v.decoded = false;
    return v;
  }
  switch (v.type()) {
    case Type::Null: break;
    case Type::Boolean: v.u = boolean() ? 1 : 0; break;
    case Type::SByte: v.i = static_cast<std::int8_t>(u8()); break;
    case Type::Byte: v.u = u8(); break;
    case Type::Int16: v.i = static_cast<std::int16_t>(u16()); break;
    case Type::UInt16: v.u = u16(); break;
    case Type::Int32: v.i = i32(); break;
    case Type::UInt32: v.u = u32(); break;
    case Type::Int64: v.i = i64(); break;
    case Type::UInt64: v.u = u64(); break;
    case Type::Float: v.real = f32(); break;
    case Type::Double: v.real = f64(); break;
    case Type::String: v.text = string(); break;
    case Type::NodeId: v.node = nodeId(); break;
    default: v.decoded = false; break;
  }
  return v;
}

StatusCode Decoder::responseHeader() {
  i64();  // time stamp
  u32();  // request handle
  const StatusCode result = u32();
  skipDiagnosticInfo();
  const std::int32_t strings = i32();
  if (strings > kMaxLength) throw DecodeError("string table too long");
  for (std::int32_t i = 0; i < strings; ++i) skipString();
  skipExtensionObject();
  return result;
}

std::int64_t date_time_now() {
  using namespace std::chrono;
  constexpr std::int64_t kEpochOffset = 116444736000000000LL;  // 1601 to 1970 in 100 ns
  const auto since_epoch = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
  return kEpochOffset + since_epoch / 100;
}

// --- Variant ---------------------------------------------------------------

Variant Variant::boolean(bool value) {
  Variant v;
  v.typeId = static_cast<std::uint8_t>(Type::Boolean);
  v.u = value ? 1 : 0;
  return v;
}

Variant Variant::signedOf(Type type, std::int64_t value) {
  Variant v;
  v.typeId = static_cast<std::uint8_t>(type);
  v.i = value;
  return v;
}

Variant Variant::unsignedOf(Type type, std::uint64_t value) {
  Variant v;
  v.typeId = static_cast<std::uint8_t>(type);
  v.u = value;
  return v;
}

Variant Variant::realOf(Type type, double value) {
  Variant v;
  v.typeId = static_cast<std::uint8_t>(type);
  v.real = value;
  return v;
}

Variant Variant::string(std::string value) {
  Variant v;
  v.typeId = static_cast<std::uint8_t>(Type::String);
  v.text = std::move(value);
  return v;
}

}  // namespace opcua
