#pragma once
// The OPC UA binary encoding (little endian) of the values the client sends
// and reads. Decoding past the end of the data throws DecodeError, which the
// client turns into BadDecodingError.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "opc/ua/Types.h"

namespace opcua {

struct DecodeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Encoder {
 public:
  void u8(std::uint8_t v) { out_.push_back(static_cast<char>(v)); }
  void boolean(bool v) { u8(v ? 1 : 0); }
  void u16(std::uint16_t v);
  void u32(std::uint32_t v);
  void u64(std::uint64_t v);
  void i32(std::int32_t v) { u32(static_cast<std::uint32_t>(v)); }
  void i64(std::int64_t v) { u64(static_cast<std::uint64_t>(v)); }
  void f32(float v);
  void f64(double v);
  // A null string (length -1) for `null`, else the bytes with their length.
  void string(std::string_view v);
  void nullString() { i32(-1); }
  void raw(std::string_view bytes) { out_.append(bytes); }
  void nodeId(const NodeId& id);
  // A scalar variant (or an empty one).
  void variant(const Variant& v);
  // An extension object with no body.
  void emptyExtensionObject();
  // A header of a request: the session's token, a time stamp, the handle
  // and the time-out hint.
  void requestHeader(const NodeId& token, std::uint32_t handle, std::uint32_t timeoutHint);

  // Rewrites four bytes at `at` (a size field filled in once known).
  void patchU32(std::size_t at, std::uint32_t v);
  std::size_t size() const { return out_.size(); }
  const std::string& bytes() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
};

class Decoder {
 public:
  explicit Decoder(std::string_view data) : data_(data) {}

  std::uint8_t u8();
  bool boolean() { return u8() != 0; }
  std::uint16_t u16();
  std::uint32_t u32();
  std::uint64_t u64();
  std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
  std::int64_t i64() { return static_cast<std::int64_t>(u64()); }
  float f32();
  double f64();
  std::string string();
  void skip(std::size_t count);
  void skipString() { (void)string(); }
  NodeId nodeId();
  void skipExpandedNodeId();
  void skipLocalizedText();
  void skipQualifiedName();
  // Diagnostic infos nest: a server that answers with more than this many
  // levels is refused with DecodeError. Real servers send one or two.
  static constexpr std::size_t kMaxDiagnosticDepth = 32;
  void skipDiagnosticInfo();
  void skipExtensionObject();
  // A variant; what the client does not decode leaves `decoded` false, and
  // nothing after it in the message can be read then.
  Variant variant();
  // The header of a response: its service result.
  StatusCode responseHeader();

  std::size_t remaining() const { return data_.size() - pos_; }
  std::size_t position() const { return pos_; }

 private:
  std::string_view take(std::size_t count);
  std::string_view data_;
  std::size_t pos_ = 0;
};

// Milliseconds since the Unix epoch as an OPC UA date time (100 ns since
// 1601-01-01).
std::int64_t date_time_now();

}  // namespace opcua
