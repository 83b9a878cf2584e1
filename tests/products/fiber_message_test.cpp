/*
 * Checks fiber messages as plain values, without a loop or rings. The data vector holds the
 * payload followed by a 16-bit checksum, low byte first; validity compares that stored value with
 * one computed from the payload, and read() copies the same bytes into typed reply records.
 * Requests go the other way, from a record to its bytes in memory.
 */
#include "products/LowLevelFiberMessage.h"

#include <gtest/gtest.h>

#include "support/CapturedOutput.h"

namespace {

// Takes the data exactly as given and adds no checksum, so each test decides what the last two
// bytes are.
LowLevelFiberMessage fiber_message_of(std::vector<std::uint8_t> data, std::uint8_t address = 0, bool reply = false) {
  LowLevelFiberMessage message;
  message.address = address;
  message.reply = reply;
  message.data = std::move(data);
  return message;
}

TEST(FiberMessage, ChecksumIsTheTwosComplementOfTheByteSum) {
  const std::uint8_t abc[] = {0x61, 0x62, 0x63};
  const std::uint8_t command[] = {0xC2, 0x02, 0x00, 0x00};
  // 0x61 + 0x62 + 0x63 = 0x126, and 0x10000 - 0x126 = 0xFEDA.
  EXPECT_EQ(LowLevelFiberMessage::checksum(abc, 3), 0xFEDA);
  EXPECT_EQ(LowLevelFiberMessage::checksum(command, 4), 0xFF3C);
  EXPECT_EQ(LowLevelFiberMessage::checksum(abc, 0), 0);
  // A null pointer gives 0 whatever the length, without being read.
  EXPECT_EQ(LowLevelFiberMessage::checksum(nullptr, 3), 0);
  // The 16-bit sum wraps: 300 bytes of 0xFF sum to 0x12AD4, checksum of 0x2AD4.
  std::vector<std::uint8_t> many(300, 0xFF);
  EXPECT_EQ(LowLevelFiberMessage::checksum(many.data(), many.size()), static_cast<std::uint16_t>(0x10000 - 0x2AD4));
}

TEST(FiberMessage, StoredComputedAndValidity) {
  struct Case {
    std::vector<std::uint8_t> data;
    std::uint16_t stored, computed;
    bool valid;
  };
  // The stored value is the last two bytes, and the computed one covers those before them: 1 + 2 =
  // 3 gives 0xFFFD. Below four bytes the computed value is 0. Equality alone is not enough for
  // validity, as the data 0, 0 has both values 0 and is still invalid.
  const Case cases[] = {
      {{}, 0, 0, false},
      {{0x00, 0x00}, 0, 0, false},                               // an empty payload as received
      {{0x12}, 0, 0, false},                                     // one byte: no stored checksum
      {{0x01, 0x02, 0x03}, 0x0302, 0, false},                    // three bytes: nothing computed
      {{0x01, 0x02, 0xFD, 0xFF}, 0xFFFD, 0xFFFD, true},          // two payload bytes and their checksum
      {{0x01, 0x02, 0xFD, 0xFE}, 0xFEFD, 0xFFFD, false},         // a wrong checksum
      {{0x93, 0x00, 0x6D, 0xFF}, 65389, 65389, true},
      {{0x61, 0x62, 0x63, 0xDA, 0xFE}, 0xFEDA, 0xFEDA, true},
  };
  for (const Case& c : cases) {
    LowLevelFiberMessage message = fiber_message_of(c.data);
    EXPECT_EQ(message.storedChecksum(), c.stored) << c.data.size();
    EXPECT_EQ(message.computeChecksum(), c.computed) << c.data.size();
    EXPECT_EQ(message.isValid(), c.valid) << c.data.size();
  }
}

TEST(FiberMessage, PrintWritesHeaderAndBytes) {
  test::CapturedOutput output;
  fiber_message_of({0x93, 0x00, 0x6D, 0xFF}, 3, true).print();
  // Two bytes without a checksum are enough here. The status is printed in decimal and again in
  // binary, 5 and 101.
  fiber_message_of({0x05, 0x03}).read<HighLevelFiberMessageReply>().print();
  const auto messages = output.messages();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0], "Address:3 Reply:1 Fast:0 Size:4 CS:65389 CS:65389");
  EXPECT_EQ(messages[1], "93 0 6d ff ");
  EXPECT_EQ(messages[2], "Status: 5 101 Length: 3");
}

TEST(FiberMessage, RecordsReadFromTheDataBytes) {
  const LowLevelFiberMessage connect =
      fiber_message_of({0x01, 11, 0xEE, 7, 4, 5, 'c', 2, 3, 9, 40, 36, 17, 0x34, 0x12});
  const auto reply = connect.read<FiberConnectReply>();
  EXPECT_EQ(reply.status, 1);
  // The checksum position holds 0x1234, which does not match the data: read() does not check
  // validity, so that is up to the caller.
  EXPECT_EQ(reply.length, 11);
  EXPECT_EQ(reply.board_id, 7);
  EXPECT_EQ(reply.pic_minor_version, 4);
  EXPECT_EQ(reply.pic_major_version, 5);
  EXPECT_EQ(reply.pic_letter_version, 'c');
  EXPECT_EQ(reply.fpga_minor_version, 2);
  EXPECT_EQ(reply.fpga_major_version, 3);
  EXPECT_EQ(reply.hardware_version, 9);
  EXPECT_EQ(reply.input_length, 40);
  EXPECT_EQ(reply.output_length, 36);
  EXPECT_EQ(reply.fpga_build_version, 17);

  // A short reply: what lies past its data reads 0, never outside the vector.
  const auto identify = fiber_message_of({0x00, 4, 0xEE, 0x21}).read<FiberIdentifyReply>();
  EXPECT_EQ(identify.length, 4);
  EXPECT_EQ(identify.board_id, 0x21);
  EXPECT_EQ(identify.hardware_version, 0);
  EXPECT_EQ(identify.pic_major_version, 0);

  // Requests are their bytes in memory, the length byte filled in.
  HighLevelFiberCommandArg2<unsigned char, unsigned short> request;
  request.command = 8;
  request.first = 2;
  request.second = 0x1234;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&request);
  // The length byte counts the argument bytes, 1 + 2 = 3. The record must have no padding between
  // the char and the short, and 0x1234 lies in memory low byte first.
  EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + sizeof(request)), (std::vector<std::uint8_t>{8, 3, 2, 0x34, 0x12}));
  HighLevelFiberCommandArg1<float> set;
  set.command = 4;
  set.argument = 1.0f;
  bytes = reinterpret_cast<const std::uint8_t*>(&set);
  // 1.0f is 0x3F800000, stored low byte first after a length of 4.
  EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + sizeof(set)), (std::vector<std::uint8_t>{4, 4, 0, 0, 0x80, 0x3F}));
}

}  // namespace
