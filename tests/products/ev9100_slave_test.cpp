/*
 * Checks how the slave turns fiber replies into 32 voltages, and which requests it sends. Some
 * tests pass a built reply straight to parseFastReply(); others let the simulated ring run through
 * cycle(), where the instrument answers from a table of replies keyed by command byte. A reply
 * carries a count, an overrange byte, a divisor and the sums, and each of these can change what
 * ends up in data_in. A reply that is too short has to leave the slave's values untouched.
 */
#include "products/EV9100Slave.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "products/FiberLoop.h"
#include "products/FiberRings.h"
#include "sim/FiberRing.h"
#include "support/CapturedOutput.h"

namespace {

// A fast reply with its checksum: status, count, overrange byte, divisor and
// every sum set to `sum`, `payload` data bytes in all.
LowLevelFiberMessage ev9100_fast_reply(std::uint16_t count, std::uint8_t overrange, std::uint32_t divisor, float sum,
                                       std::size_t payload = 137) {
  // The buffer is never smaller than 137 bytes while it is filled, because the last sum ends at
  // byte 9 + 4 * 32 - 1 = 136. Only then is it cut or extended to the requested payload, so short
  // replies can be built without writing out of bounds.
  std::vector<std::uint8_t> data(std::max<std::size_t>(payload, 137), 0);
  data[0] = 1;
  std::memcpy(data.data() + 2, &count, 2);
  data[4] = overrange;
  std::memcpy(data.data() + 5, &divisor, 4);
  for (std::size_t k = 0; k < 32; ++k) std::memcpy(data.data() + 9 + 4 * k, &sum, 4);
  data.resize(payload);
  return test::checked_fast_reply(5, std::move(data));
}

struct EV9100Test : test::SlaveOnRing<EV9100Slave> {
  EV9100Test() : SlaveOnRing("ev9100", 5) {}
  void answer() override {
    instrument->replies[242] = {0x00, 11, 0, 91, 1, 2, 'a', 3, 4, 5, 137, 2, 6};
    instrument->replies[249] = {0x00, 7, 12, 0, 0, 0, 0, 0, 0};
    instrument->replies[15] = ev9100_fast_reply(1, 0, 1, 0.5f).data;
    // Drops the two checksum bytes that ev9100_fast_reply() has added, leaving the bare 137 bytes
    // of payload.
    instrument->replies[15].resize(137);
  }
  void expectAll(double value) {
    for (std::size_t k = 0; k < 32; ++k) EXPECT_DOUBLE_EQ(slave.data_in[k].value.get(), value) << k;
  }
};

TEST_F(EV9100Test, ChildrenInOrder) {
  EXPECT_EQ(slave.detail.get(), "General purpose and high density device interface.");
  EXPECT_EQ(slave.data_in[0].getName(), std::string("data_in_1"));
  EXPECT_EQ(slave.data_in[31].getName(), std::string("data_in_32"));
  EXPECT_TRUE(slave.data_in[31].readonly.get());
  EXPECT_EQ(slave.data_in[0].units.get(), "V");
  EXPECT_EQ(slave.averaging_period.getLabel(), "Averaging Period");
  EXPECT_EQ(slave.trigger_points.getLabel(), "Trigger Points");
}

TEST_F(EV9100Test, OverrangeAndDivisor) {
  {
    test::CapturedOutput output;
    // The divisor 3 would turn 1.5 into 0.5, but any bit in the overrange byte wins here: all 32
    // channels go to -10000, and the byte is logged in hex without a prefix.
    ASSERT_TRUE(slave.parseFastReply(ev9100_fast_reply(3, 0x1A, 3, 1.5f)));
    const auto lines = output.messages();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], slave.getPath() + " overrange 1a");
  }
  expectAll(-10000.0);
  EXPECT_EQ(slave.status.value.get(), 1);
  ASSERT_TRUE(slave.parseFastReply(ev9100_fast_reply(3, 0, 0, 2.5f)));
  expectAll(2.5);  // divisor 0 taken as 1
  ASSERT_TRUE(slave.parseFastReply(ev9100_fast_reply(3, 0, 4, 2.5f)));
  // 2.5 divided by 4 is 0.625. The count of 3 does not enter the result; it only has to differ
  // from zero.
  expectAll(0.625);
  ASSERT_TRUE(slave.parseFastReply(ev9100_fast_reply(3, 0, 1, 50.0f)));
  expectAll(50.0);  // no ±11 V window
}

TEST_F(EV9100Test, ZeroCount) {
  // Gives the channels a known 1.0, so that the zero counts below can be seen to leave them alone.
  ASSERT_TRUE(slave.parseFastReply(ev9100_fast_reply(1, 0, 1, 1.0f)));
  {
    test::CapturedOutput output;
    ASSERT_TRUE(slave.parseFastReply(ev9100_fast_reply(0, 0, 1, 3.0f)));
    EXPECT_EQ(output.messages(), (std::vector<std::string>{"Error: ZERO COUNT"}));
  }
  expectAll(1.0);
  test::CapturedOutput output;
  // With a zero count the overrange is still reported, and before the error, but the channels keep
  // 1.0 instead of going to -10000.
  ASSERT_TRUE(slave.parseFastReply(ev9100_fast_reply(0, 0x02, 1, 3.0f)));
  EXPECT_EQ(output.messages(), (std::vector<std::string>{slave.getPath() + " overrange 2", "Error: ZERO COUNT"}));
  expectAll(1.0);
}

TEST_F(EV9100Test, ShortFastReplyIsRefused) {
  // The sums reach byte 136; with the checksum a reply has 139 bytes.
  for (std::size_t payload : {135u, 136u}) {
    EXPECT_FALSE(slave.parseFastReply(ev9100_fast_reply(1, 0, 1, 1.0f, payload))) << payload;
    // Even the status, the first byte of the reply, stays unset, so the length has to be checked
    // before anything is stored.
    EXPECT_TRUE(slave.status.value.isUnset());
    EXPECT_TRUE(slave.data_in[0].value.isUnset());
  }
  EXPECT_TRUE(slave.parseFastReply(ev9100_fast_reply(1, 0, 1, 1.0f, 140)));
  expectAll(1.0);
}

TEST_F(EV9100Test, ShortDeviceOutputIsRefused) {
  // The second byte announces 6 bytes where the usual answer has 7, one less than the 9 - 2 the
  // slave asks for. The start then stays in "waiting".
  instrument->replies[249] = {0x00, 6, 12, 0, 0, 0, 0, 0, 0};
  test::CapturedOutput output;
  cycle(10);
  EXPECT_EQ(slave.state.value.get(), "waiting");
  EXPECT_TRUE(output.contains("Error: Unexpected length EV9100Slave::FiberDeviceOuput 6 < 9 - 2")) << output.text();
  EXPECT_TRUE(slave.trigger_points.value.isUnset());
}

TEST_F(EV9100Test, OnlyItsOwnCommandsAndFastMessage) {
  // The wait is limited to 200 cycles, so a slave that never starts fails the next line instead of
  // hanging the test.
  for (int i = 0; i < 200 && slave.state.value.get() != "running"; ++i) cycle();
  ASSERT_EQ(slave.state.value.get(), "running");
  EXPECT_EQ(slave.trigger_points.value.get(), 12u);
  slave.averaging_period.value.set(0.3);
  slave.averaging_period.value.set(0.4);
  cycle(50);
  expectAll(0.5);
  // The ring may still be adding requests, so the list is read under the instrument's mutex.
  std::lock_guard<std::mutex> lock(instrument->mutex);
  const std::set<std::uint8_t> allowed = {4, 15, 191, 193, 194, 214, 224, 227, 242, 249};
  int periods = 0, fast = 0;
  for (const auto& r : instrument->requests) {
    ASSERT_FALSE(r.empty());
    EXPECT_TRUE(allowed.count(r[0])) << int(r[0]);
    if (r[0] == 15) {
      // The second byte is the same 12 that the slave read as its trigger points.
      EXPECT_EQ(r, (std::vector<std::uint8_t>{15, 12}));
      ++fast;
    }
    if (r[0] == 4) ++periods;
  }
  // Two different averaging periods were set, so exactly two such requests may appear; a repeated
  // send would show up here.
  EXPECT_EQ(periods, 2);
  EXPECT_GT(fast, 10);
}

}  // namespace
