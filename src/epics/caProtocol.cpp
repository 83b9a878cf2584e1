/*
 * Turns message headers and numbers into the big-endian bytes of the Channel Access protocol and
 * back. The append functions add to the end of a string, so several messages can share one buffer;
 * the read functions trust the caller to provide enough bytes.
 */
#include "epics/caProtocol.h"

namespace ca {

void append16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v));
}
void append32(std::string& out, std::uint32_t v) {
  append16(out, static_cast<std::uint16_t>(v >> 16));
  append16(out, static_cast<std::uint16_t>(v));
}
void append64(std::string& out, std::uint64_t v) {
  append32(out, static_cast<std::uint32_t>(v >> 32));
  append32(out, static_cast<std::uint32_t>(v));
}
std::uint16_t read16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }

void append_header(const Header& h, std::string& out) {
  // A size of exactly 0xFFFF needs the long form too, because that value is its marker. A count of
  // 70000 also forces it, however small the payload.
  const bool extended = h.payloadSize >= 0xFFFF || h.count > 0xFFFF;
  append16(out, h.command);
  append16(out, extended ? 0xFFFF : static_cast<std::uint16_t>(h.payloadSize));
  append16(out, h.dataType);
  append16(out, extended ? 0 : static_cast<std::uint16_t>(h.count));
  append32(out, h.p1);
  append32(out, h.p2);
  if (extended) {
    append32(out, h.payloadSize);
    append32(out, h.count);
  }
}

void append_message(Header header, const std::string& payload, std::string& out) {
  // Rounds up to a multiple of 8: 13 bytes become 16, with three zeros appended.
  const std::size_t padded = (payload.size() + 7) & ~std::size_t(7);
  header.payloadSize = static_cast<std::uint32_t>(padded);
  append_header(header, out);
  out += payload;
  out.append(padded - payload.size(), '\0');
}

std::uint32_t read32(const unsigned char* p) { return static_cast<std::uint32_t>(read16(p)) << 16 | read16(p + 2); }

Header read_header(const unsigned char* p) {
  Header h;
  h.command = read16(p);
  h.payloadSize = read16(p + 2);
  h.dataType = read16(p + 4);
  h.count = read16(p + 6);
  h.p1 = read32(p + 8);
  h.p2 = read32(p + 12);
  return h;
}

}  // namespace ca
