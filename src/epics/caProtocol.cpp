#include "epics/caProtocol.h"

namespace ca {

namespace {
void put16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v));
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, static_cast<std::uint16_t>(v >> 16));
  put16(out, static_cast<std::uint16_t>(v));
}
}  // namespace

void append_header(const Header& h, std::string& out) {
  const bool extended = h.payloadSize >= 0xFFFF || h.count > 0xFFFF;
  put16(out, h.command);
  put16(out, extended ? 0xFFFF : static_cast<std::uint16_t>(h.payloadSize));
  put16(out, h.dataType);
  put16(out, extended ? 0 : static_cast<std::uint16_t>(h.count));
  put32(out, h.p1);
  put32(out, h.p2);
  if (extended) {
    put32(out, h.payloadSize);
    put32(out, h.count);
  }
}

void append_message(Header header, const std::string& payload, std::string& out) {
  const std::size_t padded = (payload.size() + 7) & ~std::size_t(7);
  header.payloadSize = static_cast<std::uint32_t>(padded);
  append_header(header, out);
  out += payload;
  out.append(padded - payload.size(), '\0');
}

std::uint32_t read32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

Header read_header(const unsigned char* p) {
  Header h;
  h.command = static_cast<std::uint16_t>(p[0] << 8 | p[1]);
  h.payloadSize = static_cast<std::uint16_t>(p[2] << 8 | p[3]);
  h.dataType = static_cast<std::uint16_t>(p[4] << 8 | p[5]);
  h.count = static_cast<std::uint16_t>(p[6] << 8 | p[7]);
  h.p1 = read32(p + 8);
  h.p2 = read32(p + 12);
  return h;
}

}  // namespace ca
