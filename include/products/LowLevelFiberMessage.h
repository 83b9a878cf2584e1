#pragma once
// What travels on a fiber-optic loop. A message is an address (0 to 31), a
// reply bit, a fast bit and its data bytes; on the line it is an opening
// frame byte (the header with bit 6 set), the payload, a 16-bit checksum (low
// byte first) and a closing frame byte (the header with bit 6 clear). A
// received message keeps the two checksum bytes at the end of its data; its
// consumer tests isValid before using it.
//
// Requests are a command byte, a length byte and packed arguments; replies a
// status byte, a length byte and packed fields. The typed records below are
// the payloads as they lie in memory (packed, little-endian) and are read
// from a received message with `read`.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

struct LowLevelFiberMessage {
  std::uint8_t address = 0;
  bool reply = false;
  bool fast = false;
  std::vector<std::uint8_t> data;

  // The two's complement of the 16-bit sum of the bytes; 0 for none.
  static std::uint16_t checksum(const std::uint8_t* bytes, std::size_t count);
  // The last two data bytes, little-endian; 0 with fewer than two.
  std::uint16_t storedChecksum() const;
  // The checksum of the data without its last two bytes; 0 with fewer than four.
  std::uint16_t computeChecksum() const;
  // At least two payload bytes and the checksum, and the checksum holds.
  bool isValid() const;
  // Two log lines: the header and checksums, then the data bytes in hex.
  void print() const;

  // The record laid over the data from offset 0; bytes past the end of the
  // data read as 0, so a short message never reads outside its vector.
  template <typename Record>
  Record read() const {
    Record record{};
    std::memcpy(static_cast<void*>(&record), data.data(), data.size() < sizeof(Record) ? data.size() : sizeof(Record));
    return record;
  }
};

#pragma pack(push, 1)

// The first two bytes of every reply.
struct HighLevelFiberMessageReply {
  std::uint8_t status = 0;
  std::uint8_t length = 0;
  // One log line: the status in decimal and as bits 0, 1 and 2, and the length.
  void print() const;
};

template <typename Argument>
struct HighLevelFiberCommandArg1 {
  std::uint8_t command = 0;
  std::uint8_t length = sizeof(Argument);
  Argument argument{};
};

template <typename First, typename Second>
struct HighLevelFiberCommandArg2 {
  std::uint8_t command = 0;
  std::uint8_t length = sizeof(First) + sizeof(Second);
  First first{};
  Second second{};
};

struct FiberIdentifyReply : HighLevelFiberMessageReply {
  std::uint8_t reserved = 0;
  std::uint8_t board_id = 0;
  std::uint8_t hardware_version = 0;
  std::uint8_t pic_minor_version = 0;
  std::uint8_t pic_major_version = 0;
};

struct FiberConnectReply : HighLevelFiberMessageReply {
  std::uint8_t reserved = 0;
  std::uint8_t board_id = 0;
  std::uint8_t pic_minor_version = 0;
  std::uint8_t pic_major_version = 0;
  std::uint8_t pic_letter_version = 0;
  std::uint8_t fpga_minor_version = 0;
  std::uint8_t fpga_major_version = 0;
  std::uint8_t hardware_version = 0;
  std::uint8_t input_length = 0;
  std::uint8_t output_length = 0;
  std::uint8_t fpga_build_version = 0;
};

#pragma pack(pop)
