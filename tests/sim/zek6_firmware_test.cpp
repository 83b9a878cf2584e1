/*
 * Runs the simulated firmware of a 256-channel charge converter and checks the packets, readbacks
 * and status it leaves in memory, then the beam profiles that can feed its inputs. Two timer words
 * set the rate; each integration gives a packet of 256 codes, ordered by the channel map, and five
 * status words. A test changes words or sources, advances the machine and reads the result. The
 * ring empties only where a test moves the tail. The last three tests need no firmware and work on
 * an analog world alone.
 */
#include "sim/Zek6Firmware.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>

#include "sim/DmTimer.h"
#include "sim/Machine.h"
#include "sim/ProfileSource.h"
#include "sim/PruContract.h"
#include "sim/SessionStatusRecord.h"
#include "support/CapturedOutput.h"

namespace {

constexpr std::uint64_t kZek6Subsystem = 0x4A300000;
constexpr std::uint64_t kZek6Buffer = 0x40300000;
// Room for 62 whole packets of 261 words, which at two packets per millisecond is 31 ms without
// reading.
constexpr std::uint32_t kZek6BufferWords = 0x4000;
// timer_5 at 1000 Hz on the 24 MHz clock: start, auto reload, toggle, trigger on overflow.
constexpr std::uint32_t kTclr1000 = 0x1403;
// The timer counts up from this value and overflows after 12000 ticks, 0.5 ms at 24 MHz. Each
// overflow toggles the output, so a full period takes two of them, 1 ms. The unsigned subtraction
// wraps to 0xFFFFD120.
constexpr std::uint32_t kTldr1000 = 0u - 12000u;

// T has to match the width of the field: head, tail and overrun of the inbox are 16 bits, ready is
// one byte, address and size are 32 bits.
template <typename T>
std::atomic_ref<T> word_at(std::uint8_t* base, std::uint32_t offset) {
  return std::atomic_ref<T>(*reinterpret_cast<T*>(base + offset));
}

// Each test starts with the timer at 1000 Hz, an inbox that is ready, and constant currents on
// both planes. machine comes first because the pointers below it lead into its memory.
struct Zek6Firmware : ::testing::Test {
  sim::Machine machine{sim::Profile::for_machine(sim::Profile::kAm335xMachine)};
  std::uint8_t* shared = machine.memory().host(kZek6Subsystem + sim::pru::kSharedRamOffset, 0x3000);
  std::uint8_t* block = shared + sim::zek6::kBlock;
  std::uint8_t* control = shared + sim::pru::kInboxControl;
  std::shared_ptr<sim::Zek6Firmware> model =
      std::static_pointer_cast<sim::Zek6Firmware>(sim::FirmwareRegistry::make("zek6_pru1"));

  void SetUp() override {
    ASSERT_NE(model, nullptr);
    word_at<std::uint32_t>(control, sim::pru::inbox::kAddress).store(kZek6Buffer);
    word_at<std::uint32_t>(control, sim::pru::inbox::kSize).store(kZek6BufferWords);
    word_at<std::uint8_t>(control, sim::pru::inbox::kReady).store(1);
    word_at<std::uint32_t>(block, sim::zek6::kTimerControl).store(kTclr1000);
    word_at<std::uint32_t>(block, sim::zek6::kTimerLoad).store(kTldr1000);
    // With no word to load at the start, sequence() stays at 0 until a test stores one, so a test
    // can count its own loads.
    word_at<std::uint16_t>(block, sim::zek6::kConfiguration).store(sim::zek6::kNothingToLoad);
    // One to one: channel i takes input i. Inputs 0 to 127 belong to X and 128 to 255 to Y, so the
    // two halves of a packet show different codes.
    for (std::uint32_t i = 0; i < 256; ++i) setMap(i, static_cast<std::uint16_t>(i));
    machine.analog().setSource(sim::zek6::kSourceX, std::make_shared<sim::ConstantSource>(100e-9));
    machine.analog().setSource(sim::zek6::kSourceY, std::make_shared<sim::ConstantSource>(20e-9));
    machine.startFirmware(model, {&machine, kZek6Subsystem, 1});
  }
  void TearDown() override { machine.stopFirmware(model); }

  // An entry is 16 bits wide, but the entries lie four bytes apart.
  void setMap(std::uint32_t i, std::uint16_t input) {
    word_at<std::uint16_t>(block, sim::zek6::kChannelMap + 4 * i).store(input);
  }
  std::uint16_t head() { return word_at<std::uint16_t>(control, sim::pru::inbox::kHead).load(); }
  // packet is the slot in the ring, counted from its start. It equals the number of the packet
  // only as long as the ring has not wrapped.
  std::int32_t packetWord(std::uint32_t packet, std::uint32_t word) {
    std::int32_t value;
    std::memcpy(&value, machine.memory().host(kZek6Buffer + 4 * (packet * 261 + word), 4), 4);
    return value;
  }
  // Goes up by one for each configuration word loaded, although a load brings eight readbacks.
  std::uint32_t sequence() { return word_at<std::uint32_t>(block, sim::zek6::kReadbackSequence).load(); }
  std::uint32_t readback(unsigned n) { return word_at<std::uint32_t>(block, sim::zek6::kReadback + 4 * n).load(); }
};

// 100 nA for 0.5 ms is 50 pC: 50 / 350 x 2^16 = 9362.3; 20 nA gives 1872.5.
constexpr std::int32_t kCodeX = 9362, kCodeY = 1872;

TEST_F(Zek6Firmware, TimerWordsGiveTwoIntegrationsPerPeriodOfConstantCodes) {
  EXPECT_DOUBLE_EQ(sim::DmTimer::outputFrequencyOf(kTclr1000, kTldr1000, 24e6), 1000.0);
  machine.advance(10);
  // Two integrations fall into each timer period, one for each half of it.
  EXPECT_DOUBLE_EQ(model->integrationRate(), 2000.0);
  EXPECT_EQ(model->packetCount(), 20u);
  EXPECT_EQ(head(), 20u * 261u);
  for (std::uint32_t p = 0; p < 20; ++p) {
    EXPECT_EQ(packetWord(p, 0), kCodeX) << p;
    EXPECT_EQ(packetWord(p, 127), kCodeX) << p;
    EXPECT_EQ(packetWord(p, 128), kCodeY) << p;
    EXPECT_EQ(packetWord(p, 255), kCodeY) << p;
    EXPECT_EQ(packetWord(p, 256), std::int32_t(p + 1)) << "packet counter";
    for (std::uint32_t w = 257; w < 261; ++w) EXPECT_EQ(packetWord(p, w), 0) << p << " " << w;
  }
  // 0.5 ms in 5 ns cycles, and each channel's latest code in its record.
  EXPECT_EQ(word_at<std::uint32_t>(block, sim::zek6::kPeriod).load(), 100000u);
  EXPECT_EQ(word_at<std::int32_t>(block, sim::zek6::kChannelRecords).load(), kCodeX);
  // The records are 12 bytes apart; channel 200 lies in the Y half.
  EXPECT_EQ(word_at<std::int32_t>(block, sim::zek6::kChannelRecords + 12 * 200).load(), kCodeY);
  EXPECT_EQ(sequence(), 0u) << "nothing to load";
  // The word in force as long as nothing has been loaded.
  EXPECT_EQ(model->loadedWord(), 0x0E80);
}

TEST_F(Zek6Firmware, TimerStoppedNoPackets) {
  // A control word of 0 has no start bit, so no integration falls due.
  word_at<std::uint32_t>(block, sim::zek6::kTimerControl).store(0);
  machine.advance(5);
  EXPECT_EQ(model->packetCount(), 0u);
  EXPECT_EQ(head(), 0u);
}

TEST_F(Zek6Firmware, ANewWordGivesEightReadbacksAndOneSequence) {
  machine.advance(2);
  EXPECT_EQ(sequence(), 0u);
  // range_1, 20-bit format, DDC232CK.
  word_at<std::uint32_t>(block, sim::zek6::kConfiguration).store(0x0380);
  machine.advance(1);
  EXPECT_EQ(sequence(), 1u);
  EXPECT_EQ(model->loadedWord(), 0x0380);
  // The readback is compared in its low 16 bits, where the configuration word stands.
  for (unsigned n = 0; n < 8; ++n) EXPECT_EQ(readback(n) & 0xFFFFu, 0x0380u) << n;
  EXPECT_EQ(word_at<std::uint16_t>(block, sim::zek6::kConfiguration).load(), 0xFFFF) << "taken";
  machine.advance(3);
  EXPECT_EQ(sequence(), 1u) << "a word is loaded once";
  // In 20-bit format on 50 pC, 50 pC clips at 2^20 - 1; 10 pC is 0.2 x 2^20.
  const std::uint32_t last = model->packetCount() - 1;
  // The latest packet is taken because those before the load were made with the other range and
  // format. Y brings 20 nA x 0.5 ms = 10 pC.
  EXPECT_EQ(packetWord(last, 0), (1 << 20) - 1);
  EXPECT_EQ(packetWord(last, 128), 209715);
}

TEST_F(Zek6Firmware, FaultSwitchesChangeOneConvertersReadback) {
  model->setRangeFault(2, 3);
  model->setFormatFault(5, true);
  word_at<std::uint16_t>(block, sim::zek6::kConfiguration).store(0x0E80);
  machine.advance(1);
  for (unsigned n = 0; n < 8; ++n) {
    // The range stands in bits 9 to 11 and the format in bit 8. 0x0E80 has range 7; range 3 turns
    // it into 0x0680, and the format bit turns it into 0x0F80. The other six converters give the
    // word back unchanged.
    const std::uint32_t expected = n == 2 ? 0x0680u : n == 5 ? 0x0F80u : 0x0E80u;
    EXPECT_EQ(readback(n) & 0xFFFFu, expected) << n;
  }
  // -1 takes the range fault away. Storing the same word once more counts as a new load, which
  // brings the sequence to 2.
  model->setRangeFault(2, -1);
  word_at<std::uint16_t>(block, sim::zek6::kConfiguration).store(0x0E80);
  machine.advance(1);
  EXPECT_EQ(readback(2) & 0xFFFFu, 0x0E80u);
  EXPECT_EQ(sequence(), 2u);
}

TEST_F(Zek6Firmware, TheMapPermutesAndAnEntryOutsideGivesZero) {
  // The reversed map gives channel 0 input 255, of Y, and channel 200 input 55, of X.
  for (std::uint32_t i = 0; i < 256; ++i) setMap(i, static_cast<std::uint16_t>(255 - i));
  setMap(7, 300);
  // 256 is the first value past the last input, the edge of the check; 300 lies well beyond it.
  setMap(8, 256);
  machine.advance(1);
  ASSERT_EQ(model->packetCount(), 2u);
  EXPECT_EQ(packetWord(0, 0), kCodeY);
  EXPECT_EQ(packetWord(0, 200), kCodeX);
  EXPECT_EQ(packetWord(0, 7), 0);
  EXPECT_EQ(packetWord(0, 8), 0);
}

TEST_F(Zek6Firmware, AnInboxThatIsNotReadyGetsNothing) {
  word_at<std::uint8_t>(control, sim::pru::inbox::kReady).store(0);
  // Marks the place of the first packet with a pattern, so that a packet of zeros cannot pass for
  // one that was never written.
  std::memset(machine.memory().host(kZek6Buffer, 4 * 261), 0xEE, 4 * 261);
  machine.advance(5);
  EXPECT_EQ(head(), 0u);
  EXPECT_EQ(packetWord(0, 0), std::int32_t(0xEEEEEEEE));
  word_at<std::uint8_t>(control, sim::pru::inbox::kReady).store(1);
  machine.advance(1);
  // Only the two periods of this last millisecond are there. The ten that fell due while the inbox
  // was not ready are not made up for, unlike those of a full ring.
  EXPECT_EQ(head(), 2u * 261u);
}

// A program that reads late loses nothing: a full ring puts the
// integrations off, without an overrun, and each packet holds the charge of
// when it was written, not of when it fell due; a late tick integrates every
// period due. A ring left unread beyond the backlog kept loses packets as
// overruns.
TEST_F(Zek6Firmware, AFullRingPutsTheIntegrationsOffUntilTheProgramReads) {
  // Room for three packets: the ring is full with three written.
  word_at<std::uint32_t>(control, sim::pru::inbox::kSize).store(4 * 261);
  // Ten periods fall due in 5 ms and three packets fit. A fourth would bring the head round to the
  // tail, which is how an empty ring looks, so seven periods wait.
  machine.advance(5);
  EXPECT_EQ(model->packetCount(), 3u);
  EXPECT_EQ(head(), 3u * 261u);
  EXPECT_EQ(word_at<std::uint16_t>(control, sim::pru::inbox::kOverrun).load(), 0u);
  EXPECT_EQ(packetWord(2, 256), 3) << "the first three, in order";
  EXPECT_EQ(packetWord(2, 0), kCodeX);
  // The input changes while the ring is full: the packets written after the
  // read carry the new charge, the ones due before it included.
  machine.analog().setSource(sim::zek6::kSourceX, std::make_shared<sim::ConstantSource>(50e-9));
  word_at<std::uint16_t>(control, sim::pru::inbox::kTail).store(3 * 261);
  machine.advance(1);
  // The head goes on from slot 3 and wraps: packets 4, 5 and 6 land in slots 3, 0 and 1, and the
  // ring is full again.
  EXPECT_EQ(packetWord(3, 256), 4);
  EXPECT_EQ(packetWord(0, 256), 5);
  EXPECT_EQ(packetWord(1, 256), 6);
  for (std::uint32_t slot : {3u, 0u, 1u}) EXPECT_EQ(packetWord(slot, 0), kCodeX / 2) << slot;
  EXPECT_EQ(word_at<std::uint16_t>(control, sim::pru::inbox::kOverrun).load(), 0u);
  // A program that reads after every tick gets every period due since the
  // start: 6 ms and a tick 100 ms late, 212 periods.
  const auto read_all = [&] { word_at<std::uint16_t>(control, sim::pru::inbox::kTail).store(head()); };
  // Moving the tail up to the head marks all that was written as read.
  read_all();
  // The model is ticked directly, 100 ms in one step. That makes 200 periods due at once, while
  // the ring takes three packets at a time.
  model->tick(100'000'000);
  // tick(0) lets no time pass and only writes what is waiting. At three packets a round the 206
  // still missing need about 69 rounds; the bound of 200 ends the loop if the count never gets
  // there.
  for (int i = 0; i < 200 && model->packetCount() < 212u; ++i) {
    read_all();
    model->tick(0);
  }
  EXPECT_EQ(model->packetCount(), 212u);
  EXPECT_EQ(word_at<std::uint16_t>(control, sim::pru::inbox::kOverrun).load(), 0u);
  // Five seconds unread: what is beyond the backlog kept is lost.
  model->tick(5'000'000'000);
  // 5 s are 10000 periods with nobody reading, and those past the backlog have to show in the
  // overrun count.
  EXPECT_GT(word_at<std::uint16_t>(control, sim::pru::inbox::kOverrun).load(), 0u);
}

// While PRU0 publishes a dose session, the packets' status words are its
// status: each hand-off once, then the latest sample's.
TEST_F(Zek6Firmware, ThePacketsCarryTheSessionsStatus) {
  sim::SessionStatusRecord session(
      machine.memory().host(kZek6Subsystem + sim::SessionStatusRecord::kOffset, sim::SessionStatusRecord::kBytes));
  session.open();
  // The five numbers turn up in words 256 to 260 of the packet, in this order, where the packet
  // counter and four zeros stand without a session.
  session.publish({1, 500, 0, 10, 1}, 0);
  machine.advance(1);
  for (std::uint32_t p = 0; p < 2; ++p) {
    EXPECT_EQ(packetWord(p, 256), 1) << p;
    EXPECT_EQ(packetWord(p, 257), 500) << p;
    EXPECT_EQ(packetWord(p, 259), 10) << p;
    EXPECT_EQ(packetWord(p, 260), 1) << p;
  }
  // A spot ends and the next runs before the packet: the hand-off first.
  session.publish({2, 900, 0, 18, 1}, 1);
  session.publish({2, 50, 0, 1, 1}, 1);
  machine.advance(1);
  // Both samples were published before either packet was written. Packet 2 still carries the 900
  // of the first, and packet 3 the newer 50; with the latest sample alone the 900 would be lost.
  EXPECT_EQ(packetWord(2, 256), 2);
  EXPECT_EQ(packetWord(2, 257), 900);
  EXPECT_EQ(packetWord(3, 257), 50);
  session.close();
  machine.advance(1);
  // The counter went on while the session's status stood in its place: four packets were written
  // before, so this is number 5.
  EXPECT_EQ(packetWord(4, 256), 5) << "the packet counter again";
}

TEST_F(Zek6Firmware, AProfileFeedsEachInputItsOwnCurrent) {
  // The profile finds amplitude and centre by name in the same analog world, so they are sources
  // like those of the inputs.
  machine.analog().setSource("beam/amplitude", std::make_shared<sim::ConstantSource>(200e-9));
  machine.analog().setSource("beam/centre", std::make_shared<sim::ConstantSource>(40.0));
  sim::ProfileSource::Shape shape;
  shape.amplitude = "beam/amplitude";
  shape.centre = "beam/centre";
  shape.width = 5;
  // Only X gets the profile; Y keeps its constant current.
  machine.analog().setSource(sim::zek6::kSourceX, std::make_shared<sim::ProfileSource>(machine.analog(), shape));
  machine.advance(1);
  // 200 nA at the centre is 100 pC; one width away exp(-1/2) of it.
  EXPECT_EQ(packetWord(0, 40), 18725);
  // Inputs 35 and 45 are both one width of 5 away from the centre at 40, so their codes must be
  // equal.
  EXPECT_EQ(packetWord(0, 35), packetWord(0, 45));
  EXPECT_NEAR(packetWord(0, 35), 18725 * 0.60653, 1.0);
  // Input 0 is 40 / 5 = 8 widths away, where the Gaussian has fallen to exp(-32).
  EXPECT_LT(packetWord(0, 0), 2);
}

TEST(ProfileSource, AGaussianThatFollowsItsSourcesWithNoise) {
  sim::AnalogWorld world;
  world.setSource("a", std::make_shared<sim::ConstantSource>(10.0));
  world.setSource("c", std::make_shared<sim::ConstantSource>(64.0));
  sim::ProfileSource::Shape shape;
  shape.amplitude = "a";
  shape.centre = "c";
  shape.width = 4;
  sim::ProfileSource clean(world, shape);
  // Read without an input, the profile gives its amplitude; read for one, the amplitude weighted
  // by the distance from the centre.
  EXPECT_DOUBLE_EQ(clean.sample(0), 10.0);
  EXPECT_DOUBLE_EQ(clean.sampleInput(64, 0), 10.0);
  // 60 and 68 lie one width of 4 on either side of 64, where 10 x exp(-1/2) = 6.065 is left.
  EXPECT_DOUBLE_EQ(clean.sampleInput(60, 0), clean.sampleInput(68, 0));
  EXPECT_NEAR(clean.sampleInput(68, 0), 10.0 * std::exp(-0.5), 1e-12);
  EXPECT_EQ(clean.sampleInput(128, 0), 0.0) << "beyond the plane";
  world.setSource("c", std::make_shared<sim::ConstantSource>(10.0));
  EXPECT_DOUBLE_EQ(clean.sampleInput(10, 0), 10.0) << "the centre follows its source";

  shape.noise = 0.5;
  sim::ProfileSource noisy(world, shape);
  double inputs[128];
  // The block read and the single read have to agree, so the noise depends on input and time and
  // not on how often or in which way it is read.
  noisy.sampleInputs(1000, inputs, 128);
  EXPECT_NEAR(inputs[10], noisy.sampleInput(10, 1000), 1e-12) << "one value per input and time";
  // The plane's Gaussian, taken by recurrence, is the input's own to rounding.
  double plane[128];
  clean.sampleInputs(0, plane, 128);
  for (std::uint32_t i = 0; i < 128; ++i) EXPECT_NEAR(plane[i], clean.sampleInput(i, 0), 1e-12) << i;
  // A centre off the plane and between two inputs. Even input 0 is 40.5 / 4 = 10.1 widths away, so
  // the recurrence starts far out in the tail.
  world.setSource("c", std::make_shared<sim::ConstantSource>(-40.5));
  clean.sampleInputs(0, plane, 128);
  for (std::uint32_t i = 0; i < 128; i += 9) EXPECT_NEAR(plane[i], clean.sampleInput(i, 0), 1e-12) << i;
  // With the centre back at 10, inputs 100, 101 and 120 are more than 22 widths away, and what
  // they show is the noise.
  world.setSource("c", std::make_shared<sim::ConstantSource>(10.0));
  EXPECT_NE(noisy.sampleInput(10, 1000), noisy.sampleInput(10, 2000));
  EXPECT_NE(inputs[100], inputs[101]);
  double sum = 0, squares = 0;
  for (std::uint64_t t = 0; t < 2000; ++t) {
    const double n = noisy.sampleInput(120, t * 1000);  // far from the centre: noise alone
    sum += n;
    squares += n * n;
  }
  // The mean of 2000 independent values with a deviation of 0.5 strays by about 0.5 / sqrt(2000) =
  // 0.011, so the limit leaves more than four times that.
  EXPECT_NEAR(sum / 2000, 0.0, 0.05);
  EXPECT_NEAR(std::sqrt(squares / 2000), 0.5, 0.05);
}

TEST(ProfileSource, BeamProfilesOfTheMachineFile) {
  sim::AnalogWorld world;
  world.setSource("beam/centre", std::make_shared<sim::ConstantSource>(30.0));
  // Has to exist before the profiles are configured, so that it catches their messages.
  test::CapturedOutput out;
  // x takes its centre from a source by name. y has a negative noise, z names itself as its
  // amplitude and w is a number instead of an object; these three are left out, with one message
  // each.
  sim::configure_profiles(world, R"({"beam profiles": {
      "x": {"amplitude": 2.0, "centre": "beam/centre", "width": 5},
      "y": {"amplitude": 1.0, "centre": 10, "noise": -1},
      "z": {"amplitude": "z", "centre": 3},
      "w": 7}})");
  auto x = std::dynamic_pointer_cast<const sim::ProfileSource>(world.source("x"));
  ASSERT_NE(x, nullptr);
  EXPECT_DOUBLE_EQ(x->sampleInput(30, 0), 2.0);
  // An amplitude given as a number becomes a source of its own under the profile's name.
  EXPECT_DOUBLE_EQ(world.inputAt("x/amplitude", 0), 2.0);
  EXPECT_EQ(world.source("y"), nullptr);
  EXPECT_EQ(world.source("z"), nullptr);
  EXPECT_EQ(world.source("w"), nullptr);
  EXPECT_EQ(out.messages().size(), 3u) << out.text();
  // Nothing is checked after these two calls: text that is no JSON, and a file without profiles,
  // only have to be got through.
  sim::configure_profiles(world, "not json");
  sim::configure_profiles(world, "{}");
}

TEST(ProfileSource, AWiringPutsTheStripsGaussianOnItsInputs) {
  sim::AnalogWorld world;
  test::CapturedOutput out;
  // Four strips: strip s feeds input wiring[s]; the beam is on strip 1.
  sim::configure_profiles(world, R"({"beam profiles": {
      "x": {"amplitude": 8.0, "centre": 1, "width": 1, "inputs": 4, "wiring": [2, 0, 3, 1]},
      "y": {"amplitude": 1.0, "centre": 1, "inputs": 4, "wiring": [0, 0, 1, 2]},
      "z": {"amplitude": 1.0, "centre": 1, "inputs": 4, "wiring": [0, 1, 2]}}})");
  auto x = std::dynamic_pointer_cast<const sim::ProfileSource>(world.source("x"));
  ASSERT_NE(x, nullptr);
  double inputs[4];
  x->sampleInputs(0, inputs, 4);
  const double side = 8.0 * std::exp(-0.5);
  const double far = 8.0 * std::exp(-2.0);
  // Strip 1, at the centre, feeds input 0. Strips 0 and 2, one width off, feed inputs 2 and 3, and
  // strip 3, two widths off, feeds input 1.
  EXPECT_DOUBLE_EQ(inputs[0], 8.0);
  EXPECT_NEAR(inputs[2], side, 1e-12);
  EXPECT_NEAR(inputs[3], side, 1e-12);
  EXPECT_NEAR(inputs[1], far, 1e-12);
  // A single read has to go through the wiring just as the block read does.
  for (std::uint32_t i = 0; i < 4; ++i) EXPECT_NEAR(x->sampleInput(i, 0), inputs[i], 1e-12) << i;
  // Only a whole permutation is a wiring.
  EXPECT_EQ(world.source("y"), nullptr);
  // y names input 0 twice and leaves out input 3; z names three inputs of four.
  EXPECT_EQ(world.source("z"), nullptr);
  EXPECT_EQ(out.messages().size(), 2u) << out.text();
}

}  // namespace
