/*
 * Drives a VL30Slave through hand-built byte replies and checks what it decodes, what it sends and
 * when. Two helpers lay out the raw replies, and the fixture puts default ones in the simulated
 * instrument's reply table. Some tests call the parser or the message builder directly, with no
 * connection; others run loop cycles, so that the read-back of the instrument's outputs comes
 * before any output is sent. A test that needs another read-back replaces that table entry before
 * its first cycle.
 */
#include "products/VL30Slave.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

#include "products/FiberLoop.h"
#include "products/FiberRings.h"
#include "sim/FiberRing.h"
#include "support/CapturedOutput.h"
#include "support/WaitUntil.h"

namespace {

// A fast reply with its checksum: status, count, the two sums, byte 11, and
// `payload` data bytes in all.
LowLevelFiberMessage vl30_fast_reply(std::uint8_t status, std::uint16_t count, std::int32_t sum_1, std::int32_t sum_2,
                                     std::uint8_t inputs, std::size_t payload = 12) {
  // At least 12 bytes are allocated even for a shorter payload, so the writes up to byte 11 stay
  // in bounds; the resize below then cuts or keeps the length asked for. The fields sit at odd
  // offsets, hence memcpy instead of a cast pointer.
  std::vector<std::uint8_t> data(std::max<std::size_t>(payload, 12), 0);
  data[0] = status;
  std::memcpy(data.data() + 1, &count, 2);
  std::memcpy(data.data() + 3, &sum_1, 4);
  std::memcpy(data.data() + 7, &sum_2, 4);
  data[11] = inputs;
  data.resize(payload);
  return test::checked_fast_reply(2, std::move(data));
}

// Builds a 47-byte reply whatever `length` says, so a test can announce a wrong length without
// changing the real size. 45 is the matching value: 47 less the two bytes up to and including the
// length byte.
std::vector<std::uint8_t> vl30_device_output(std::uint8_t length, std::uint8_t digital, float out_1, float out_2,
                                             float period, std::uint32_t points) {
  std::vector<std::uint8_t> reply(47, 0);
  reply[1] = length;
  reply[2] = digital;
  std::memcpy(reply.data() + 3, &out_1, 4);
  std::memcpy(reply.data() + 7, &out_2, 4);
  std::memcpy(reply.data() + 11, &period, 4);
  std::memcpy(reply.data() + 15, &points, 4);
  return reply;
}

struct VL30Test : test::SlaveOnRing<VL30Slave> {
  VL30Test() : SlaveOnRing("vl30", 2) {}
  void answer() override {
    instrument->replies[242] = {0x00, 11, 0, 30, 1, 2, 'a', 3, 4, 5, 14, 5, 6};
    instrument->replies[249] = vl30_device_output(45, 0, 0, 0, 0.1f, 1);
    // The fast message opens with the low byte of output 1's code, 0 for the
    // outputs these tests set: one sample of 0 V.
    instrument->replies[0] = vl30_fast_reply(0, 1, 0, 0, 0x0F).data;
    // Cuts the stored reply back to the 12 payload bytes, without the checksum the helper added.
    instrument->replies[0].resize(12);
  }
};

TEST_F(VL30Test, ChildrenInOrder) {
  EXPECT_EQ(slave.detail.get(), "General purpose and high density device interface.");
  const std::vector<std::string> names = {"analog_in_1",  "analog_in_2",  "analog_out_1",  "analog_out_2",
                                          "digital_in_1", "digital_in_4", "digital_out_1", "digital_out_4"};
  // Pairs by index with `names`. The names count channels from 1 and the arrays from 0, so
  // digital_in_4 is digital_in[3].
  const std::vector<const Vertex*> ios = {&slave.analog_in[0],  &slave.analog_in[1],  &slave.analog_out[0],
                                          &slave.analog_out[1], &slave.digital_in[0], &slave.digital_in[3],
                                          &slave.digital_out[0], &slave.digital_out[3]};
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(ios[i]->getName(), names[i]);
  EXPECT_TRUE(slave.analog_in[1].readonly.get());
  EXPECT_EQ(slave.analog_in[0].units.get(), "V");
  // No format on the VL30's analog IOs, unlike the VL70's.
  EXPECT_NE(slave.analog_in[0].format.get(), "+.3f");
  EXPECT_NE(slave.analog_out[0].format.get(), ".4f");
  EXPECT_TRUE(slave.digital_in[3].readonly.get());
  EXPECT_EQ(slave.averaging_period.getLabel(), "Averaging Period");
  EXPECT_EQ(slave.trigger_points.getLabel(), "Trigger Points");
}

TEST_F(VL30Test, DigitalInputsAreActiveLow) {
  struct Case {
    std::uint8_t byte;
    std::array<bool, 4> on;
  };
  // Bit k low means input k + 1 is on: 0x0E has only bit 0 clear, so only input 1 is on. 0xF0
  // turns on all four, which shows that the upper four bits play no part.
  for (const Case& c : {Case{0x0E, {true, false, false, false}}, Case{0xFF, {false, false, false, false}},
                        Case{0xF0, {true, true, true, true}}}) {
    ASSERT_TRUE(slave.parseFastReply(vl30_fast_reply(0, 1, 0, 0, c.byte)));
    for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(slave.digital_in[k].value.get(), c.on[k]) << int(c.byte) << " " << k;
  }
}

TEST_F(VL30Test, FastReplyDecoding) {
  // Byte 11 and the checksum must be there: 12 and 13 bytes are refused.
  EXPECT_FALSE(slave.parseFastReply(vl30_fast_reply(3, 1, 100, 100, 0x00, 10)));
  EXPECT_FALSE(slave.parseFastReply(vl30_fast_reply(3, 1, 100, 100, 0x00, 11)));
  // A refused reply must change nothing: status 3 and input byte 0x00 would otherwise have set
  // both values.
  EXPECT_TRUE(slave.status.value.isUnset());
  EXPECT_TRUE(slave.digital_in[0].value.isUnset());

  // 65534 × 10 / 32767 / 2: 10 V.
  ASSERT_TRUE(slave.parseFastReply(vl30_fast_reply(3, 2, 65534, -65534, 0x0F)));
  EXPECT_EQ(slave.status.value.get(), 3);
  EXPECT_NEAR(slave.analog_in[0].value.get(), 10.0, 1e-9);
  EXPECT_NEAR(slave.analog_in[1].value.get(), -10.0, 1e-9);
  // The sum is divided by the count: 32767 × 10 / 32767 / 2 is 5 V.
  ASSERT_TRUE(slave.parseFastReply(vl30_fast_reply(3, 2, 32767, -32767, 0x0F)));
  EXPECT_NEAR(slave.analog_in[0].value.get(), 5.0, 1e-9);
  // A payload longer than 12 bytes is still accepted.
  ASSERT_TRUE(slave.parseFastReply(vl30_fast_reply(3, 3, 3 * 32767, 3 * -32767, 0x0F, 20)));
  EXPECT_NEAR(slave.analog_in[0].value.get(), 10.0, 1e-9);
  EXPECT_NEAR(slave.analog_in[1].value.get(), -10.0, 1e-9);
  // Outside the ±11 V window: dropped, the inputs keep their values.
  ASSERT_TRUE(slave.parseFastReply(vl30_fast_reply(3, 1, 36045, -36045, 0x0F)));
  // 36045 × 10 / 32767 is about 11.0004 V, just past the limit. The reply as a whole still counts
  // as parsed.
  EXPECT_NEAR(slave.analog_in[0].value.get(), 10.0, 1e-9);

  test::CapturedOutput output;
  // A count of 0 leaves no average to compute, so the analog inputs keep 10 V, while the status
  // and the digital inputs of the same reply are still taken.
  ASSERT_TRUE(slave.parseFastReply(vl30_fast_reply(6, 0, 1000, 1000, 0x0E)));
  EXPECT_EQ(slave.status.value.get(), 6);
  EXPECT_TRUE(slave.digital_in[0].value.get());
  EXPECT_NEAR(slave.analog_in[0].value.get(), 10.0, 1e-9);
  EXPECT_EQ(output.messages(), (std::vector<std::string>{"Error: ZERO COUNT"}));
}

TEST_F(VL30Test, OutputCodesAndFastMessage) {
  struct Case {
    double volts;
    std::uint16_t code;
  };
  // The codes follow 32768 + volts × 3276.8, held to 0..65535: 5 V gives 49152, and 10 V would
  // give 65536, one more than 16 bits hold. NaN must give a definite code, here 0.
  for (const Case& c : {Case{0.0, 32768}, Case{10.0, 65535}, Case{12.0, 65535}, Case{-10.0, 0}, Case{-12.0, 0},
                        Case{5.0, 49152}, Case{std::numeric_limits<double>::quiet_NaN(), 0}})
    EXPECT_EQ(VL30Slave::outputCode(c.volts), c.code) << c.volts;

  LowLevelFiberMessage message;
  slave.buildFastMessage(message);
  EXPECT_EQ(message.address, 2);
  EXPECT_TRUE(message.fast);
  EXPECT_FALSE(message.reply);
  // Two 16-bit codes, low byte first, then the digital outputs in the low four bits beside a
  // constant 0x30.
  EXPECT_EQ(message.data, (std::vector<std::uint8_t>{0x00, 0x80, 0x00, 0x80, 0x30}));
  slave.digital_out[0].value.set(true);
  slave.digital_out[3].value.set(true);
  slave.analog_out[1].value.set(-12.0);
  slave.buildFastMessage(message);
  // Outputs 1 and 4 set bits 0 and 3, so 0x30 becomes 0x39, and -12 V is held to code 0. Reusing
  // the message must replace its data, not append to it.
  EXPECT_EQ(message.data, (std::vector<std::uint8_t>{0x00, 0x80, 0x00, 0x00, 0x39}));
}

TEST_F(VL30Test, OutputsAreReadBackThenSentAsCodes) {
  instrument->replies[249] = vl30_device_output(45, 0x08, 2.5f, 0.0f, 0.5f, 9);
  // Written before the read-back: replaced by the instrument's value, which is sent.
  slave.analog_out[1].value.set(7.0);
  cycle(3);
  // No analog output may go out before the read-back, or the 7 V set above would reach the
  // instrument.
  EXPECT_TRUE(requests({10}).empty());
  ASSERT_TRUE(connect());
  EXPECT_FALSE(slave.digital_out[0].value.get());
  // 0x08 has only bit 3 set: output 4 is on. Unlike the inputs, a set bit means on here.
  EXPECT_TRUE(slave.digital_out[3].value.get());
  EXPECT_DOUBLE_EQ(slave.analog_out[0].value.get(), 2.5);
  EXPECT_DOUBLE_EQ(slave.analog_out[1].value.get(), 0.0);
  EXPECT_DOUBLE_EQ(slave.averaging_period.value.get(), 0.5);
  EXPECT_EQ(slave.trigger_points.value.get(), 9u);
  // The outputs wait 0.1 s after the connect reply; then a few cycles more
  // show that nothing is sent twice.
  ASSERT_TRUE(test::wait_until([&] { cycle(); return requests({4, 8, 10}).size() >= 7; }, std::chrono::seconds(10)));
  cycle(20);
  const auto sent = requests({4, 8, 10});
  // The changed period at once; then the analog outputs as codes, then the
  // digital outputs, each in channel order.
  ASSERT_EQ(sent.size(), 7u);
  // One period, two analog and four digital requests make the seven. In those checked in full
  // below, the second byte counts the bytes after it and the third is the channel, from 0.
  EXPECT_EQ(sent[0][0], 4);
  EXPECT_EQ(sent[1], (std::vector<std::uint8_t>{10, 3, 0, 0x00, 0xA0}));  // 2.5 V: 40960
  EXPECT_EQ(sent[2], (std::vector<std::uint8_t>{10, 3, 1, 0x00, 0x80}));  // 0 V: 32768
  EXPECT_EQ(sent[3], (std::vector<std::uint8_t>{8, 2, 0, 0}));
  EXPECT_EQ(sent[4], (std::vector<std::uint8_t>{8, 2, 1, 0}));
  EXPECT_EQ(sent[5], (std::vector<std::uint8_t>{8, 2, 2, 0}));
  EXPECT_EQ(sent[6], (std::vector<std::uint8_t>{8, 2, 3, 1}));
  EXPECT_FALSE(slave.hasPendingOutputs());

  // Clamped to 10 V before the conversion.
  slave.analog_out[1].value.set(12.0);
  // The request record still holds the two analog requests from the connection, so the new one is
  // the third.
  ASSERT_TRUE(test::wait_until([&] { cycle(); return requests({10}).size() >= 3; }, std::chrono::seconds(10)));
  cycle(5);
  const auto more = requests({10});
  ASSERT_EQ(more.size(), 3u);
  EXPECT_EQ(more[2], (std::vector<std::uint8_t>{10, 3, 1, 0xFF, 0xFF}));
}

TEST_F(VL30Test, ShortDeviceOutputIsRefused) {
  instrument->replies[249] = vl30_device_output(44, 0x01, 1.0f, 1.0f, 0.5f, 7);
  test::CapturedOutput output;
  cycle(10);
  EXPECT_EQ(slave.state.value.get(), "waiting");
  EXPECT_TRUE(output.contains("Error: Unexpected length VL30Slave::FiberDeviceOuput 44 < 47 - 2")) << output.text();
  // The values in the refused reply, 7 points and output 1 on, must not be taken over even in
  // part.
  EXPECT_TRUE(slave.trigger_points.value.isUnset());
  EXPECT_TRUE(slave.digital_out[0].value.isUnset());
}

}  // namespace
