/*
 * Checks and prints the messages exchanged with slaves over the fiber line. A raw message carries
 * its own checksum in its last two bytes, and validation recomputes it over the bytes before them.
 * The layout of the command and reply records is pinned at compile time, so a changed field or
 * lost packing stops the build instead of shifting bytes on the line.
 */
#include "products/LowLevelFiberMessage.h"

#include <cstddef>
#include <sstream>

#include "std/logging.h"

// The records are the bytes on the line: their sizes and offsets are the
// slaves' protocol and must not move.
namespace {
using FiberArgBytes = HighLevelFiberCommandArg2<unsigned char, unsigned char>;
using FiberArgShort = HighLevelFiberCommandArg2<unsigned char, unsigned short>;
using FiberArgFloat = HighLevelFiberCommandArg2<unsigned char, float>;
}  // namespace

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(sizeof(HighLevelFiberMessageReply) == 2);
static_assert(offsetof(HighLevelFiberMessageReply, length) == 1);
static_assert(sizeof(HighLevelFiberCommandArg1<float>) == 6);
static_assert(offsetof(HighLevelFiberCommandArg1<float>, argument) == 2);
static_assert(sizeof(HighLevelFiberCommandArg2<unsigned char, unsigned char>) == 4);
// The alias is needed because offsetof is a macro: the comma between the template arguments would
// split its own argument list.
static_assert(offsetof(FiberArgBytes, second) == 3);
static_assert(sizeof(HighLevelFiberCommandArg2<unsigned char, unsigned short>) == 5);
static_assert(offsetof(FiberArgShort, second) == 3);
static_assert(sizeof(HighLevelFiberCommandArg2<unsigned char, float>) == 7);
static_assert(offsetof(FiberArgFloat, second) == 3);
// length counts the argument bytes after the two leading ones. A one-byte first argument with a
// float gives 1 + 4 = 5, and the whole record is 2 + 5 = 7 bytes.
static_assert(HighLevelFiberCommandArg1<float>{}.length == 4);
static_assert(HighLevelFiberCommandArg2<unsigned char, unsigned char>{}.length == 2);
static_assert(HighLevelFiberCommandArg2<unsigned char, unsigned short>{}.length == 3);
static_assert(HighLevelFiberCommandArg2<unsigned char, float>{}.length == 5);
static_assert(sizeof(FiberIdentifyReply) == 7);
static_assert(offsetof(FiberIdentifyReply, board_id) == 3);
static_assert(offsetof(FiberIdentifyReply, hardware_version) == 4);
static_assert(offsetof(FiberIdentifyReply, pic_minor_version) == 5);
static_assert(offsetof(FiberIdentifyReply, pic_major_version) == 6);
static_assert(sizeof(FiberConnectReply) == 13);
static_assert(offsetof(FiberConnectReply, board_id) == 3);
static_assert(offsetof(FiberConnectReply, pic_minor_version) == 4);
static_assert(offsetof(FiberConnectReply, pic_major_version) == 5);
static_assert(offsetof(FiberConnectReply, pic_letter_version) == 6);
static_assert(offsetof(FiberConnectReply, fpga_minor_version) == 7);
static_assert(offsetof(FiberConnectReply, fpga_major_version) == 8);
static_assert(offsetof(FiberConnectReply, hardware_version) == 9);
static_assert(offsetof(FiberConnectReply, input_length) == 10);
static_assert(offsetof(FiberConnectReply, output_length) == 11);
static_assert(offsetof(FiberConnectReply, fpga_build_version) == 12);
#pragma GCC diagnostic pop

// Negated 16-bit sum of the bytes, so sum and checksum add up to zero modulo 65536. Bytes 01 02
// sum to 3 and give 0xFFFD. A null pointer or no bytes gives 0.
std::uint16_t LowLevelFiberMessage::checksum(const std::uint8_t* bytes, std::size_t count) {
  if (!bytes) return 0;
  std::uint16_t sum = 0;
  for (std::size_t i = 0; i < count; ++i) sum = static_cast<std::uint16_t>(sum + bytes[i]);
  return static_cast<std::uint16_t>(0u - sum);
}

std::uint16_t LowLevelFiberMessage::storedChecksum() const {
  const std::size_t n = data.size();
  if (n < 2) return 0;
  // Low byte first: a message ending in FD FF stores 0xFFFD.
  return static_cast<std::uint16_t>(data[n - 2] | (data[n - 1] << 8));
}

std::uint16_t LowLevelFiberMessage::computeChecksum() const {
  if (data.size() < 4) return 0;
  return checksum(data.data(), data.size() - 2);
}

// The size test has to stay: for an empty message both checksums return 0 and would compare equal.
bool LowLevelFiberMessage::isValid() const { return data.size() >= 4 && computeChecksum() == storedChecksum(); }

void LowLevelFiberMessage::print() const {
  LOG("Address:", static_cast<unsigned>(address), " Reply:", reply ? 1 : 0, " Fast:", fast ? 1 : 0,
      " Size:", data.size(), " CS:", storedChecksum(), " CS:", computeChecksum());
  std::ostringstream bytes;
  bytes << std::hex;
  // Without the cast a uint8_t would be streamed as a character and not as a hex number.
  for (std::uint8_t byte : data) bytes << static_cast<unsigned>(byte) << ' ';
  LOG(bytes.str());
}

void HighLevelFiberMessageReply::print() const {
  LOG("Status: ", static_cast<unsigned>(status), " ", status & 1, (status >> 1) & 1, (status >> 2) & 1,
      " Length: ", static_cast<unsigned>(length));
}
