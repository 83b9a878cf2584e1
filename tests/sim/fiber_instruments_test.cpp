// The simulated VL30 and EV9100 instruments: on one chain line each answers
// only its own valid requests; their replies' layouts; outputs applied and
// driven into the analog world; the overrange fault switch.
#include <gtest/gtest.h>

#include <cstring>

#include "sim/EV9100Instrument.h"
#include "sim/Machine.h"
#include "sim/VL30Instrument.h"

namespace {

// A payload opens with its command; in the requests below that are not fast, the second byte
// counts the bytes after it, so {8, 2, 3, 1} is command 8 with two bytes, output index 3 and value
// 1.
std::vector<sim::FiberLineByte> instrument_request(std::uint8_t address, std::vector<std::uint8_t> payload,
                                                   bool reply = false, bool fast = false) {
  return sim::fiber_frame(address, reply, fast, payload.data(), payload.size());
}

// One answer taken apart: its opening byte, its payload without the two checksum bytes, and
// whether those two bytes match the payload.
struct FiberInstrumentAnswer {
  std::uint8_t header = 0;
  std::vector<std::uint8_t> payload;
  bool valid = false;
};

// Every frame the instruments of one line answer to one request, in line order.
std::vector<FiberInstrumentAnswer> line_answers(std::vector<sim::FiberInstrument*> line, const std::vector<sim::FiberLineByte>& frame) {
  std::vector<sim::FiberLineByte> bytes;
  // Each instrument appends to the same vector, so the answers follow one another in line order
  // and have to be split again below.
  for (auto* instrument : line) instrument->frame(frame, bytes);
  std::vector<FiberInstrumentAnswer> answers;
  std::size_t start = 0;
  // The frame flag is set on both the opening and the closing byte of a frame. The scan starts
  // past the opening byte, so the next flagged byte is the close.
  for (std::size_t i = 1; i < bytes.size(); ++i) {
    if (!bytes[i].frame) continue;
    FiberInstrumentAnswer answer;
    answer.header = bytes[start].byte;
    // The two bytes before the close are the checksum, so the payload ends at i - 3.
    for (std::size_t j = start + 1; j + 2 < i; ++j) answer.payload.push_back(bytes[j].byte);
    std::uint16_t sum = 0;
    for (auto b : answer.payload) sum = static_cast<std::uint16_t>(sum + b);
    // The checksum is the 16-bit negated sum of the payload, low byte first: 0x61, 0x62, 0x63 sum
    // to 0x126 and give 0xDA, 0xFE.
    answer.valid = static_cast<std::uint16_t>(0u - sum) == (bytes[i - 2].byte | (bytes[i - 1].byte << 8));
    answers.push_back(answer);
    start = i + 1;
    // Together with the loop's own step this passes over the next frame's opening byte, which
    // would otherwise be taken for a close.
    ++i;
  }
  return answers;
}

// Copies the bytes because fields sit at odd offsets such as 3 and 11, where a cast pointer would
// be misaligned. Nothing checks the range, so callers assert the payload size first.
template <typename T>
T instrument_field(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  T value{};
  std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

// Both instruments hold a pointer to the machine and the line points at both, so the members have
// to stay in this order.
struct FiberInstrumentsOnALine : ::testing::Test {
  sim::Machine machine{sim::Profile::for_machine(sim::Profile::kAm572xMachine)};
  sim::VL30Instrument vl30{&machine, 2};
  sim::EV9100Instrument ev9100{&machine, 5};
  std::vector<sim::FiberInstrument*> line{&vl30, &ev9100};
};

TEST_F(FiberInstrumentsOnALine, EachAnswersOnlyItsOwnValidRequests) {
  const auto to_vl30 = line_answers(line, instrument_request(2, {224, 2, 0, 0}));
  ASSERT_EQ(to_vl30.size(), 1u);
  // 0x20 marks a reply and the low five bits carry the address, here 2.
  EXPECT_EQ(to_vl30[0].header, 0x40 | 0x20 | 2);
  EXPECT_TRUE(to_vl30[0].valid);
  const auto to_ev9100 = line_answers(line, instrument_request(5, {242, 2, 0, 0}));
  ASSERT_EQ(to_ev9100.size(), 1u);
  EXPECT_EQ(to_ev9100[0].header & 0x1F, 5);
  EXPECT_EQ(to_ev9100[0].payload.size(), 13u);
  // Each saw the other's frame and dropped it.
  EXPECT_EQ(vl30.dropped(), 1u);
  EXPECT_EQ(ev9100.dropped(), 1u);

  // A reply frame and a corrupted frame are dropped by both, and never applied.
  std::vector<std::uint8_t> set_out = {8, 2, 3, 1};
  EXPECT_TRUE(line_answers(line, instrument_request(2, set_out, true)).empty());
  auto corrupt = instrument_request(2, set_out);
  // The last byte closes the frame, so the one before it is the checksum's high byte; the payload
  // itself stays intact.
  corrupt[corrupt.size() - 2].byte ^= 0x01;
  EXPECT_TRUE(line_answers(line, corrupt).empty());
  EXPECT_FALSE(vl30.digitalOut(3));
  // One frame for the other address, one reply and one corrupted frame make three for each
  // instrument.
  EXPECT_EQ(vl30.dropped(), 3u);
  EXPECT_EQ(ev9100.dropped(), 3u);
  // The same payload in a good request is answered and applied, so the drops above were not caused
  // by its content.
  EXPECT_EQ(line_answers(line, instrument_request(2, set_out)).size(), 1u);
  EXPECT_TRUE(vl30.digitalOut(3));
}

TEST_F(FiberInstrumentsOnALine, VL30RepliesAndOutputs) {
  machine.analog().setSource("vl30_in", std::make_shared<sim::ConstantSource>(2.5));
  vl30.setInputSource(0, "vl30_in");
  // Input 1 reads the instrument's own digital output 4 back through the analog world.
  vl30.setInputSource(1, "vl30/digital_out_4");
  vl30.setName("vl30");
  vl30.setDigitalInputs(0x01);

  // Command 10 with code 40960 is 2.5 V; 4 sets the period; 8 output 4 on.
  line_answers(line, instrument_request(2, {10, 3, 0, 0x00, 0xA0}));
  // The period is a little-endian float: 00 00 80 3F is 1.0.
  line_answers(line, instrument_request(2, {4, 4, 0, 0, 0x80, 0x3F}));
  line_answers(line, instrument_request(2, {8, 2, 3, 1}));
  EXPECT_FLOAT_EQ(vl30.analogOut(0), 2.5f);
  EXPECT_FLOAT_EQ(vl30.averagingPeriod(), 1.0f);
  EXPECT_DOUBLE_EQ(machine.analog().inputAt("vl30/analog_out_1", 0), 2.5);
  EXPECT_DOUBLE_EQ(machine.analog().inputAt("vl30/digital_out_4", 0), 5.0);

  const auto outputs = line_answers(line, instrument_request(2, {249, 2, 0, 0}));
  ASSERT_EQ(outputs.size(), 1u);
  ASSERT_EQ(outputs[0].payload.size(), 47u);
  EXPECT_EQ(outputs[0].payload[1], 45);
  // One bit per digital output, from bit 0: output 4 is bit 3.
  EXPECT_EQ(outputs[0].payload[2], 0x08);
  EXPECT_FLOAT_EQ(instrument_field<float>(outputs[0].payload, 3), 2.5f);
  EXPECT_FLOAT_EQ(instrument_field<float>(outputs[0].payload, 11), 1.0f);

  for (int i = 0; i < 4; ++i) vl30.tick(1000000);
  const auto fast = line_answers(line, instrument_request(2, {0, 0x80, 0, 0x80, 0x30}, false, true));
  ASSERT_EQ(fast.size(), 1u);
  EXPECT_TRUE(fast[0].header & 0x80);
  ASSERT_GE(fast[0].payload.size(), 12u);
  // The count of samples taken, one for each tick above.
  EXPECT_EQ(instrument_field<std::uint16_t>(fast[0].payload, 1), 4);
  // Four samples of 2.5 V and of digital output 4 at 5 V, 32767 per 10 V.
  EXPECT_EQ(instrument_field<std::int32_t>(fast[0].payload, 3), 32767);
  // The reply carries sums, not means: 4 * 0.5 * 32767 = 65534. For 2.5 V one sample is 8191.75;
  // rounding each would give 4 * 8192 = 32768 instead of the 32767 expected above, so fractions
  // must last until the sum is formed.
  EXPECT_EQ(instrument_field<std::int32_t>(fast[0].payload, 7), 65534);
  EXPECT_EQ(fast[0].payload[11] & 0x0F, 0x0E);  // input 1 on, active low
}

// An input the machine file wires from another instrument's output reads
// that output, not the source of its own name.
TEST_F(FiberInstrumentsOnALine, AWiredInputReadsTheWiredOutput) {
  machine.analog().setSource("vl30_in", std::make_shared<sim::ConstantSource>(2.5));
  machine.analog().drive("vl70/analog_out_3", 1.25);
  // The source set above stays in place at 2.5 V, so a sum near 32767 would show that the wire was
  // ignored.
  machine.analog().wire("vl30_in", "vl70/analog_out_3");
  vl30.setInputSource(0, "vl30_in");
  for (int i = 0; i < 4; ++i) vl30.tick(1000000);
  const auto fast = line_answers(line, instrument_request(2, {0, 0x80, 0, 0x80, 0x30}, false, true));
  ASSERT_EQ(fast.size(), 1u);
  ASSERT_GE(fast[0].payload.size(), 7u);
  EXPECT_EQ(instrument_field<std::uint16_t>(fast[0].payload, 1), 4);
  // Four samples of 1.25 V, 32767 per 10 V.
  EXPECT_NEAR(instrument_field<std::int32_t>(fast[0].payload, 3), 16383.5, 1.0);
}

TEST_F(FiberInstrumentsOnALine, EV9100RepliesAndOverrange) {
  machine.analog().setSource("ev_in", std::make_shared<sim::ConstantSource>(1.25));
  ev9100.setInputSource(31, "ev_in");
  // 00 00 00 3F is the float 0.5.
  line_answers(line, instrument_request(5, {4, 4, 0, 0, 0, 0x3F}));
  EXPECT_FLOAT_EQ(ev9100.averagingPeriod(), 0.5f);
  const auto points = line_answers(line, instrument_request(5, {249, 2, 0, 0}));
  ASSERT_EQ(points.size(), 1u);
  ASSERT_EQ(points[0].payload.size(), 9u);
  EXPECT_EQ(points[0].payload[1], 7);
  EXPECT_EQ(instrument_field<std::uint32_t>(points[0].payload, 2), 1u);

  for (int i = 0; i < 2; ++i) ev9100.tick(1000000);
  const auto fast = line_answers(line, instrument_request(5, {15, 12}, false, true));
  ASSERT_EQ(fast.size(), 1u);
  EXPECT_TRUE(fast[0].valid);
  // 9 bytes come before 32 floats of 4 bytes: 9 + 128 = 137.
  ASSERT_EQ(fast[0].payload.size(), 137u);
  EXPECT_EQ(instrument_field<std::uint16_t>(fast[0].payload, 2), 2);
  EXPECT_EQ(fast[0].payload[4], 0);
  EXPECT_EQ(instrument_field<std::uint32_t>(fast[0].payload, 5), 2u);
  // Channel 31 is the last float, at offset 133. It holds the sum of two samples, 2 * 1.25, while
  // channel 0 has no source and stays at 0.
  EXPECT_FLOAT_EQ(instrument_field<float>(fast[0].payload, 9 + 4 * 31), 2.5f);
  EXPECT_FLOAT_EQ(instrument_field<float>(fast[0].payload, 9), 0.0f);

  ev9100.setOverrange(0x1A);
  ev9100.tick(1000000);
  const auto over = line_answers(line, instrument_request(5, {15, 12}, false, true));
  ASSERT_EQ(over.size(), 1u);
  // The same byte was 0 in the reply before the switch was set.
  EXPECT_EQ(over[0].payload[4], 0x1A);
}

}  // namespace
