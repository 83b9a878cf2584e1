#pragma once
// The messages of the Channel Access protocol, version 4.13: a 16-byte
// big-endian header (command, payload size, data type, data count and two
// parameters), extended by two 32-bit words (payload size and count) when the
// payload or the count does not fit 16 bits, followed by the payload.

#include <cstddef>
#include <cstdint>
#include <string>

namespace ca {

inline constexpr std::uint16_t kMinorVersion = 13;

enum Command : std::uint16_t {
  VERSION = 0,
  EVENT_ADD = 1,
  EVENT_CANCEL = 2,
  READ = 3,
  WRITE = 4,
  SEARCH = 6,
  EVENTS_OFF = 8,
  EVENTS_ON = 9,
  READ_SYNC = 10,
  ERROR = 11,
  CLEAR_CHANNEL = 12,
  RSRV_IS_UP = 13,
  NOT_FOUND = 14,
  READ_NOTIFY = 15,
  REPEATER_CONFIRM = 17,
  CREATE_CHAN = 18,
  WRITE_NOTIFY = 19,
  CLIENT_NAME = 20,
  HOST_NAME = 21,
  ACCESS_RIGHTS = 22,
  ECHO = 23,
  REPEATER_REGISTER = 24,
  CREATE_CH_FAIL = 26,
  SERVER_DISCONN = 27,
};

// The reply flags of a search.
inline constexpr std::uint16_t kDoReply = 10;
inline constexpr std::uint16_t kDontReply = 5;

// Status codes the client library understands: message number << 3 | severity.
inline constexpr std::uint32_t ECA_NORMAL = 1;
inline constexpr std::uint32_t ECA_TOLARGE = 72;
inline constexpr std::uint32_t ECA_BADTYPE = 114;
inline constexpr std::uint32_t ECA_INTERNAL = 142;
inline constexpr std::uint32_t ECA_GETFAIL = 152;
inline constexpr std::uint32_t ECA_PUTFAIL = 160;
inline constexpr std::uint32_t ECA_ADDFAIL = 168;
inline constexpr std::uint32_t ECA_BADCOUNT = 176;
inline constexpr std::uint32_t ECA_BADMONID = 242;
inline constexpr std::uint32_t ECA_NORDACCESS = 368;
inline constexpr std::uint32_t ECA_NOWTACCESS = 376;
inline constexpr std::uint32_t ECA_NOCONVERT = 400;
inline constexpr std::uint32_t ECA_BADCHID = 410;

struct Header {
  std::uint16_t command = 0;
  std::uint32_t payloadSize = 0;
  std::uint16_t dataType = 0;
  std::uint32_t count = 0;
  std::uint32_t p1 = 0;
  std::uint32_t p2 = 0;
};

inline constexpr std::size_t kHeaderSize = 16;
inline constexpr std::size_t kExtendedHeaderSize = 24;

// Appends the header, in the extended form when the payload size or the count
// needs it.
void append_header(const Header& header, std::string& out);
// Appends a whole message: the header with the payload size of `payload`
// padded to 8, then the padded payload.
void append_message(Header header, const std::string& payload, std::string& out);
// Reads the 16-byte header.
Header read_header(const unsigned char* data);

// Words in network order, most significant byte first, as every field of the
// protocol and of its value forms travels.
void append16(std::string& out, std::uint16_t value);
void append32(std::string& out, std::uint32_t value);
void append64(std::string& out, std::uint64_t value);
std::uint16_t read16(const unsigned char* data);
std::uint32_t read32(const unsigned char* data);

}  // namespace ca
