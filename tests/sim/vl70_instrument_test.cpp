/*
 * Sends framed requests to a simulated instrument and checks its answers byte by byte. A request
 * is built with its address and checksum and handed to the instrument; the reply is taken apart
 * into its payload again, with header and checksum examined on the way. Ticks let simulated time
 * pass between requests, which decides how many samples a fast reply sums up. The instrument keeps
 * its state from one request to the next, so the order of the steps inside a test matters.
 */
#include "sim/VL70Instrument.h"

#include <gtest/gtest.h>

#include <cstring>

#include "sim/Machine.h"

namespace {

// Builds an ordinary frame, not a fast one. The payload starts with a command byte and the number
// of bytes that follow it; reply sets the header bit that marks an answer.
std::vector<sim::FiberLineByte> vl70_request(std::uint8_t address, std::vector<std::uint8_t> payload, bool reply = false) {
  return sim::fiber_frame(address, reply, false, payload.data(), payload.size());
}

// The reply's payload (without header, checksum and closing byte); empty when none.
std::vector<std::uint8_t> vl70_answer(sim::VL70Instrument& instrument, const std::vector<sim::FiberLineByte>& frame,
                                      bool* fast = nullptr, bool* valid = nullptr) {
  // fast and valid are written only when there is an answer, so a caller has to give them a value
  // beforehand.
  std::vector<sim::FiberLineByte> answer;
  instrument.frame(frame, answer);
  if (answer.empty()) return {};
  EXPECT_TRUE(answer.front().frame);
  // The low five bits repeat the request's address and 0x20 marks a reply. 0x80 is masked out
  // because it tells a fast frame and is handed back separately.
  EXPECT_EQ(answer.front().byte & 0x7F, 0x40 | 0x20 | (frame.front().byte & 0x1F));
  if (fast) *fast = (answer.front().byte & 0x80) != 0;
  std::vector<std::uint8_t> payload;
  for (std::size_t i = 1; i + 3 < answer.size(); ++i) payload.push_back(answer[i].byte);
  std::uint16_t sum = 0;
  for (auto b : payload) sum = static_cast<std::uint16_t>(sum + b);
  const std::uint16_t stored =
      static_cast<std::uint16_t>(answer[answer.size() - 3].byte | (answer[answer.size() - 2].byte << 8));
  // Payload sum and stored checksum add up to 0 modulo 65536: a payload of 1 and 2 sums to 3 and
  // is stored as 0xFFFD, low byte first.
  if (valid) *valid = static_cast<std::uint16_t>(0u - sum) == stored;
  return payload;
}

// offset + 4 must not pass the end of bytes; the callers assert the size of the reply first.
float vl70_float(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  float value = 0;
  std::memcpy(&value, bytes.data() + offset, 4);
  return value;
}

TEST(VL70Instrument, DropsWhatIsNotItsOwnValidRequest) {
  sim::VL70Instrument instrument(nullptr, 3);
  std::vector<std::uint8_t> set_out = {10, 5, 2, 0, 0, 0x20, 0x40};  // analog out 3 to 2.5 V
  EXPECT_TRUE(vl70_answer(instrument, vl70_request(4, set_out)).empty());
  EXPECT_TRUE(vl70_answer(instrument, vl70_request(3, set_out, true)).empty());
  auto corrupt = vl70_request(3, set_out);
  // Flips a bit in the checksum and leaves the payload whole, so the checksum alone gives the
  // frame away.
  corrupt[corrupt.size() - 2].byte ^= 1;
  EXPECT_TRUE(vl70_answer(instrument, corrupt).empty());
  // One drop each for the foreign address, the reply bit and the checksum; none of the three may
  // have moved the output.
  EXPECT_EQ(instrument.dropped(), 3u);
  EXPECT_EQ(instrument.analogOut(2), 0.0f);
  EXPECT_EQ(vl70_answer(instrument, vl70_request(3, set_out)), (std::vector<std::uint8_t>{0, 0}));
  EXPECT_EQ(instrument.analogOut(2), 2.5f);
  EXPECT_EQ(instrument.dropped(), 3u);
}

TEST(VL70Instrument, RepliesFollowTheLayouts) {
  sim::Machine machine(sim::Profile::for_machine(sim::Profile::kAm572xMachine));
  machine.analog().setSource("in_2", std::make_shared<sim::ConstantSource>(1.25));
  sim::VL70Instrument instrument(&machine, 1);
  instrument.setInputSource(1, "in_2");
  instrument.setDigitalInputs(0x81);

  const auto connect = vl70_answer(instrument, vl70_request(1, {242, 2, 0, 0}));
  ASSERT_EQ(connect.size(), 13u);
  // Byte 1 counts the bytes after the first two: 11 of 13 here, 5 of 7 and 69 of 71 below.
  EXPECT_EQ(connect[1], 11);
  EXPECT_EQ(connect[3], 70);
  const auto identify = vl70_answer(instrument, vl70_request(1, {194, 2, 0, 0}));
  ASSERT_EQ(identify.size(), 7u);
  EXPECT_EQ(identify[1], 5);

  // Digital output 4 shows up as bit 4 of the outputs reply, 0x10.
  vl70_answer(instrument, vl70_request(1, {8, 2, 4, 1}));
  // 0, 0, 0x80, 0x3F is 1.0f with the low byte first. It comes back at offset 35 = 3 + 8 x 4,
  // behind eight other floats.
  vl70_answer(instrument, vl70_request(1, {4, 4, 0, 0, 0x80, 0x3F}));
  const auto outputs = vl70_answer(instrument, vl70_request(1, {249, 2, 0, 0}));
  ASSERT_EQ(outputs.size(), 71u);
  EXPECT_EQ(outputs[1], 69);
  EXPECT_EQ(outputs[2], 0x10);
  EXPECT_EQ(vl70_float(outputs, 35), 1.0f);
  EXPECT_TRUE(instrument.digitalOut(4));

  // Four ticks of 1 ms give four samples. The fast reply carries their sum and not their mean: 4 x
  // 1.25 V is the 5.0 at offset 19, and the count in bytes 3 and 4 is what to divide by.
  for (int i = 0; i < 4; ++i) instrument.tick(1000000);
  bool fast = false, valid = false;
  std::vector<std::uint8_t> message(36, 0);
  message[0] = message[1] = 15;
  const auto reply = vl70_answer(instrument, sim::fiber_frame(1, false, true, message.data(), message.size()), &fast, &valid);
  ASSERT_EQ(reply.size(), 47u);
  EXPECT_TRUE(fast);
  EXPECT_TRUE(valid);
  EXPECT_EQ(reply[2], 0x81);
  EXPECT_EQ(reply[3] | (reply[4] << 8), 4);
  EXPECT_EQ(vl70_float(reply, 15), 0.0f);
  EXPECT_EQ(vl70_float(reply, 19), 5.0f);
  // The next reply counts from there.
  instrument.tick(1000000);
  const auto next = vl70_answer(instrument, sim::fiber_frame(1, false, true, message.data(), message.size()));
  EXPECT_EQ(next[3] | (next[4] << 8), 1);
}

TEST(VL70Instrument, FaultSwitches) {
  sim::VL70Instrument instrument(nullptr, 2);
  std::vector<std::uint8_t> message(36, 15);
  const auto fast = sim::fiber_frame(2, false, true, message.data(), message.size());
  instrument.tick(3000000);
  instrument.setShortFastReply(true);
  // One byte less than the 47 of a whole fast reply.
  EXPECT_EQ(vl70_answer(instrument, fast).size(), 46u);
  instrument.setShortFastReply(false);
  instrument.setZeroCount(true);
  instrument.tick(1000000);
  const auto zero = vl70_answer(instrument, fast);
  EXPECT_EQ(zero[3] | (zero[4] << 8), 0);
  instrument.setShortIdentify(true);
  EXPECT_EQ(vl70_answer(instrument, vl70_request(2, {194, 2, 0, 0}))[1], 4);
  // Starts as true, so the check below can pass only if the helper has written the value.
  bool valid = true;
  instrument.setWrongChecksum(true);
  vl70_answer(instrument, vl70_request(2, {224, 2, 0, 0}), nullptr, &valid);
  EXPECT_FALSE(valid);
  instrument.setSilent(true);
  EXPECT_TRUE(vl70_answer(instrument, vl70_request(2, {224, 2, 0, 0})).empty());
}

}  // namespace
