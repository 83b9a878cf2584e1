/*
 * Checks how the VL70 slave turns fiber messages into field values and field values into messages.
 * Decoding and building are tested directly on parseFastReply() and buildFastMessage(). The
 * connect sequence and the commands run in cycles against a scripted instrument, which answers
 * from a table of replies and records the requests it gets; polling tests read that record under
 * its mutex. The last fixture puts a simulated instrument on a fiber ring instead and moves board,
 * loop and slave forward by hand.
 */
#include "products/VL70Slave.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "products/FiberLoop.h"
#include "products/FiberRings.h"
#include "sim/FiberRing.h"
#include "sim/VL70Instrument.h"
#include "support/CapturedOutput.h"

namespace {

// Copies bytes because the offsets, such as 3, 15 or 35, are not aligned for a float. The caller
// must leave room for four bytes at the offset.
void vl70_test_float(std::vector<std::uint8_t>& bytes, std::size_t offset, float value) {
  std::memcpy(bytes.data() + offset, &value, sizeof value);
}

float vl70_test_read_float(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  float value = 0;
  std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

// A fast reply with its checksum: status, digital inputs, count, sums.
LowLevelFiberMessage vl70_fast_reply(std::uint8_t status, std::uint8_t inputs, std::uint16_t count,
                                     std::vector<float> sums, std::size_t payload = 47) {
  std::vector<std::uint8_t> data(payload, 0);
  data[0] = status;
  data[2] = inputs;
  // The count goes low byte first: 0x0102 becomes 0x02 at byte 3 and 0x01 at byte 4.
  data[3] = count & 0xFF;
  data[4] = count >> 8;
  // Eight sums from byte 15 end exactly at 47, the default payload. With a payload of 46 the
  // eighth no longer fits and is left out.
  for (std::size_t k = 0; k < sums.size() && 15 + 4 * k + 4 <= payload; ++k) vl70_test_float(data, 15 + 4 * k, sums[k]);
  return test::checked_fast_reply(1, std::move(data));
}

// The device-output reply of the instrument: digital outputs, analog outputs, period, points.
std::vector<std::uint8_t> vl70_device_output(std::uint8_t length, std::uint8_t digital, std::vector<float> analog,
                                             float period, std::uint32_t points) {
  std::vector<std::uint8_t> reply(71, 0);
  reply[1] = length;
  reply[2] = digital;
  // Takes at most eight values: they fill bytes 3 to 34, and a ninth would be overwritten by the
  // period at 35.
  for (std::size_t k = 0; k < analog.size(); ++k) vl70_test_float(reply, 3 + 4 * k, analog[k]);
  vl70_test_float(reply, 35, period);
  std::memcpy(reply.data() + 39, &points, 4);
  return reply;
}

struct VL70Test : test::SlaveOnRing<VL70Slave> {
  VL70Test() : SlaveOnRing("vl70", 1) {}
  void answer() override {
    instrument->replies[242] = {0x00, 11, 0, 70, 1, 2, 'a', 3, 4, 5, 47, 36, 6};
    // Left all zero, this reply would carry a count of 0, which the slave reports as an error, so
    // the low byte of the count is set next.
    instrument->replies[15] = std::vector<std::uint8_t>(47, 0);
    instrument->replies[15][3] = 1;  // one sample of 0 V on every input
  }
};

TEST_F(VL70Test, ChildrenInOrder) {
  EXPECT_EQ(slave.detail.get(), "General purpose and high density device interface.");
  // Array indices start at 0 and the names at 1.
  EXPECT_EQ(slave.analog_in[0].getName(), std::string("analog_in_1"));
  EXPECT_TRUE(slave.analog_in[7].readonly.get());
  EXPECT_EQ(slave.analog_in[2].units.get(), "V");
  EXPECT_EQ(slave.analog_out[7].getName(), std::string("analog_out_8"));
  EXPECT_EQ(slave.digital_in[0].getName(), std::string("digital_in_1"));
  EXPECT_EQ(slave.digital_out[7].getName(), std::string("digital_out_8"));
  EXPECT_EQ(slave.averaging_period.getLabel(), "Averaging Period");
  EXPECT_EQ(slave.trigger_points.getLabel(), "Trigger Points");
  EXPECT_TRUE(slave.averaging_period.value.isUnset());
}

TEST_F(VL70Test, FastReplyDecoding) {
  // A default reply has 49 bytes. One byte less or more is refused even though the checksum is
  // right.
  EXPECT_FALSE(slave.parseFastReply(vl70_fast_reply(0, 0xFF, 1, {1}, 46)));  // 48 bytes
  EXPECT_FALSE(slave.parseFastReply(vl70_fast_reply(0, 0xFF, 1, {1}, 48)));  // 50 bytes
  // The refused replies had all input bits set, so an unset field proves that nothing was taken
  // from them.
  EXPECT_TRUE(slave.digital_in[0].value.isUnset());
  // Right length, one bit flipped: here the checksum alone has to refuse the reply.
  LowLevelFiberMessage corrupt = vl70_fast_reply(0, 0xFF, 1, {1});
  corrupt.data[47] ^= 1;
  EXPECT_FALSE(slave.parseFastReply(corrupt));

  // The voltage is the sum over the count: 4.0 / 2 gives 2.0 V. 22.0 / 2 gives 11.0, which is
  // already out of range, while 21.998 / 2 = 10.999 is kept; the same holds below zero. Inputs
  // 0x05 are bits 0 and 2.
  ASSERT_TRUE(slave.parseFastReply(vl70_fast_reply(4, 0x05, 2, {4.0f, 22.0f, 21.998f, -21.998f, -22.0f})));
  EXPECT_EQ(slave.status.value.get(), 4);
  EXPECT_TRUE(slave.digital_in[0].value.get());
  EXPECT_FALSE(slave.digital_in[1].value.get());
  EXPECT_TRUE(slave.digital_in[2].value.get());
  EXPECT_DOUBLE_EQ(slave.analog_in[0].value.get(), 2.0);
  EXPECT_TRUE(slave.analog_in[1].value.isUnset());  // 11.0 is dropped
  EXPECT_NEAR(slave.analog_in[2].value.get(), 10.999, 1e-5);
  EXPECT_NEAR(slave.analog_in[3].value.get(), -10.999, 1e-5);
  EXPECT_TRUE(slave.analog_in[4].value.isUnset());

  test::CapturedOutput output;
  // With a count of 0 the reply is still accepted and its digital inputs are taken, but no
  // division takes place: the analog input keeps the 2.0 from before.
  ASSERT_TRUE(slave.parseFastReply(vl70_fast_reply(0, 0x02, 0, {8.0f})));
  EXPECT_FALSE(slave.digital_in[0].value.get());
  EXPECT_TRUE(slave.digital_in[1].value.get());
  EXPECT_DOUBLE_EQ(slave.analog_in[0].value.get(), 2.0);
  EXPECT_EQ(output.messages(), (std::vector<std::string>{"Error: ZERO COUNT"}));
}

TEST_F(VL70Test, FastMessageCarriesTheOutputsUnclamped) {
  slave.analog_out[2].value.set(12.0);
  slave.digital_out[0].value.set(true);
  slave.digital_out[3].value.set(true);
  LowLevelFiberMessage message;
  slave.buildFastMessage(message);
  EXPECT_EQ(message.address, 1);
  EXPECT_TRUE(message.fast);
  EXPECT_FALSE(message.reply);
  // Four leading bytes and eight floats of four bytes make 36, so output k starts at 4 + 4 * k.
  ASSERT_EQ(message.data.size(), 36u);
  EXPECT_EQ(message.data[0], 15);
  EXPECT_EQ(message.data[1], 15);
  // Outputs 0 and 3 are bits 0 and 3: 1 + 8 = 0x09.
  EXPECT_EQ(message.data[2], 0x09);
  EXPECT_EQ(message.data[3], 8);
  EXPECT_EQ(vl70_test_read_float(message.data, 4 + 4 * 2), 12.0f);
}

TEST_F(VL70Test, OutputsAreReadBackThenSent) {
  instrument->replies[249] = vl70_device_output(69, 0x01, {0, 0, 0, 0, 0, 0, 0, 2.5f}, 0.5f, 7);
  // Both local values differ from the reply, so the checks after connect() show that the
  // instrument's values win.
  slave.digital_out[0].value.set(false);
  slave.analog_out[7].value.set(3.0);
  ASSERT_TRUE(connect());
  EXPECT_TRUE(slave.digital_out[0].value.get());
  EXPECT_DOUBLE_EQ(slave.analog_out[7].value.get(), 2.5);
  EXPECT_DOUBLE_EQ(slave.averaging_period.value.get(), 0.5);
  EXPECT_EQ(slave.trigger_points.value.get(), 7u);
  // The read-back period went back at once; the outputs wait 0.1 s after the
  // connect reply. A few cycles more then show that nothing is sent twice.
  const auto sent_outputs = [&] {
    // Returns a copy made under the lock, so the caller can examine it while the instrument goes
    // on recording.
    std::vector<std::vector<std::uint8_t>> found;
    std::lock_guard<std::mutex> lock(instrument->mutex);
    for (const auto& r : instrument->requests)
      if (r[0] == 8 || r[0] == 10 || r[0] == 4) found.push_back(r);
    return found;
  };
  // 17 is one period, eight analog and eight digital commands. The condition runs a cycle itself,
  // since nothing is sent without one.
  ASSERT_TRUE(test::wait_until([&] { cycle(1); return sent_outputs().size() >= 17; }, std::chrono::seconds(10)));
  cycle(20);
  const std::vector<std::vector<std::uint8_t>> outputs = sent_outputs();
  // Every output changed from unset to its read-back value: 8 analog, then 8 digital commands.
  ASSERT_EQ(outputs.size(), 17u);
  EXPECT_EQ(outputs[0][0], 4);
  // The period command has no output index, so its float starts at byte 2; in the analog command
  // byte 2 is the index and the float starts at 3.
  EXPECT_EQ(vl70_test_read_float(outputs[0], 2), 0.5f);
  for (std::size_t k = 0; k < 8; ++k) {
    EXPECT_EQ(outputs[1 + k][0], 10) << k;
    EXPECT_EQ(outputs[1 + k][2], k) << k;
    EXPECT_EQ(outputs[9 + k][0], 8) << k;
    EXPECT_EQ(outputs[9 + k][2], k) << k;
  }
  EXPECT_EQ(vl70_test_read_float(outputs[8], 3), 2.5f);
  EXPECT_EQ(outputs[9], (std::vector<std::uint8_t>{8, 2, 0, 1}));
  EXPECT_FALSE(slave.hasPendingOutputs());

  // Clamped in the command, not in the fast message.
  slave.analog_out[2].value.set(12.0);
  bool clamped = false, fast_unclamped = false;
  const auto seen = [&] {
    std::lock_guard<std::mutex> lock(instrument->mutex);
    for (const auto& r : instrument->requests) {
      // Assigned anew for each match, so the latest command for this output decides and the 0 V
      // sent after connecting does not count.
      if (r[0] == 10 && r[2] == 2) clamped = vl70_test_read_float(r, 3) == 10.0f;
      // Byte 12 is 4 + 4 * 2, the third analog output. The size is tested first, so the read stays
      // inside the request.
      if (r[0] == 15 && r.size() == 36) fast_unclamped = vl70_test_read_float(r, 12) == 12.0f;
    }
    return clamped && fast_unclamped;
  };
  EXPECT_TRUE(test::wait_until([&] { cycle(1); return seen(); }, std::chrono::seconds(10)));
  EXPECT_TRUE(clamped);
  EXPECT_TRUE(fast_unclamped);
}

TEST_F(VL70Test, ShortDeviceOutputIsRefused) {
  // The vector still has 71 bytes; it is the length byte of 68, one below the required 69, that
  // gets the reply refused.
  instrument->replies[249] = vl70_device_output(68, 0x01, {}, 0.5f, 7);
  test::CapturedOutput output;
  cycle(10);
  EXPECT_EQ(slave.state.value.get(), "waiting");
  EXPECT_TRUE(output.contains("Error: Unexpected length FiberDeviceOuput 68 < 71 - 2")) << output.text();
  EXPECT_TRUE(slave.trigger_points.value.isUnset());
}

TEST_F(VL70Test, AveragingPeriodIsSentAtOnce) {
  // Sets the state by hand to skip connecting, so the period is the one thing there is to send.
  slave.state.value.set("waiting");
  slave.averaging_period.value.set(0.25);
  // Queued by the change itself, before a cycle has run.
  EXPECT_EQ(slave.queueSize(), 1u);
  cycle(2);
  ASSERT_EQ(instrument->commands(), (std::vector<std::uint8_t>{4}));
  EXPECT_EQ(vl70_test_read_float(instrument->requests[0], 2), 0.25f);
}

}  // namespace

namespace {

// The slave against the simulated instrument on its loop's line.
struct VL70OnTheLine : test::FiberRings {
  std::shared_ptr<sim::FiberRingFirmware> firmware = std::make_shared<sim::FiberRingFirmware>(kBlock, kLoops, "");
  std::shared_ptr<sim::VL70Instrument> instrument = std::make_shared<sim::VL70Instrument>(&board.machine(), 1);
  // The address must equal the 1 given to the instrument above, or the two would not talk to each
  // other.
  VL70Slave slave{test::named(&loop, "vl70").set("address/value", "1")};

  // The firmware runs and the instrument is on its port before root.init() brings the slave to
  // life.
  void SetUp() override {
    FiberRings::SetUp();
    attach();
    board->startFirmware(firmware, {&board.machine(), kPruss2, 0});
    firmware->port(0)->addInstrument(instrument);
    root.init();
  }
  void TearDown() override {
    board->stopFirmware(firmware);
    FiberRings::TearDown();
  }
  // One round: the board moves the line on, receive() takes in what has arrived, and
  // evaluateSlaves() then lets the slave work with it.
  void cycle() {
    board->advance(1);
    loop.receive();
    loop.evaluateSlaves();
  }
};

TEST_F(VL70OnTheLine, RunsReadsInputsAndSetsOutputs) {
  board->analog().setSource("vl70_in_1", std::make_shared<sim::ConstantSource>(1.5));
  instrument->setInputSource(0, "vl70_in_1");
  instrument->setDigitalInputs(0x02);
  // Bounded, so a slave that does not connect ends in the assertion below instead of an endless
  // loop.
  for (int i = 0; i < 500 && slave.state.value.get() != "running"; ++i) cycle();
  ASSERT_EQ(slave.state.value.get(), "running");
  EXPECT_EQ(slave.board_id.value.get(), 70);
  // Gives the fast replies time to bring in the inputs after the slave has reached "running".
  for (int i = 0; i < 50; ++i) cycle();
  EXPECT_NEAR(slave.analog_in[0].value.get(), 1.5, 1e-6);
  EXPECT_TRUE(slave.digital_in[1].value.get());
  slave.analog_out[2].value.set(2.5);
  EXPECT_TRUE(test::wait_until([&] {
    cycle();
    // An exact comparison is fine, as 2.5 has an exact float value.
    return instrument->analogOut(2) == 2.5f;
  }, std::chrono::milliseconds(10000)));
  EXPECT_EQ(instrument->dropped(), 0u);
}

}  // namespace
