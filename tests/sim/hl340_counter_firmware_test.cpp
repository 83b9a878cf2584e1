// The "hl340_counter_app" stand-in on manual time: the two filtered counts,
// the new-sample and cable bytes at their offsets in PRU shared RAM, the
// eQEP of pwmss0 fed by the same pulses, and the fault switches.
#include "sim/Hl340CounterFirmware.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "sim/Machine.h"
#include "sim/PruContract.h"
#include "sim/PwmSubsystem.h"
#include "sim/SignalSources.h"
#include "std/mio.h"
#include "std/platform/registers.h"
#include "support/SimulatedBoard.h"

namespace {

using sim::PwmSubsystem;

constexpr std::uint64_t kHl340Pruss = 0x4A300000;
constexpr std::uint64_t kHl340Eqep0 = 0x48300180;

struct SimHl340Counter : testing::Test {
  test::SimulatedBoard board;
  std::shared_ptr<sim::FirmwareModel> model;

  void SetUp() override { beam(1000.0, true); }
  void TearDown() override {
    // The model is null in a test that never called start(). Stopping happens here because the
    // board, a member of the fixture, still exists at this point.
    if (model) board->stopFirmware(model);
  }
  // Setting the source again under the same name replaces the earlier one, so a test can change
  // the rate or block the beam while the firmware runs. At 1000 Hz one pulse falls in each
  // millisecond of advance(), which makes the expected counts equal the milliseconds.
  void beam(double rate_hz, bool on) {
    board->analog().setSource(sim::hl340::kPulseSource, std::make_shared<sim::PulseSource>(rate_hz, on));
  }
  // Makes the model by its image name through the registry, as a program's load would find it,
  // then starts it. The cast to a reference throws std::bad_cast if the registry hands out another
  // type. The result refers to the object held in the model member, so it must not be used after
  // that is replaced.
  sim::Hl340CounterFirmware& start() {
    model = sim::FirmwareRegistry::make(sim::hl340::kCounterImage);
    EXPECT_NE(model, nullptr);
    board->startFirmware(model, sim::FirmwareSite{&board.machine(), kHl340Pruss, 0});
    return dynamic_cast<sim::Hl340CounterFirmware&>(*model);
  }
  // Points into the board's simulated memory, so tests read and write the very bytes the firmware
  // model uses, not a copy.
  std::uint8_t* shared() { return board->memory().host(kHl340Pruss + sim::pru::kSharedRamOffset, 0x3000); }
  std::uint32_t word(std::uint32_t offset) {
    // The atomic reference reads the word in one piece. It requires an offset aligned for a 32-bit
    // atomic.
    return std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(shared() + offset)).load();
  }
  void setWord(std::uint32_t offset, std::uint32_t value) {
    std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(shared() + offset)).store(value);
  }
  std::uint8_t byte(std::uint32_t offset) { return std::atomic_ref<std::uint8_t>(shared()[offset]).load(); }
  void setByte(std::uint32_t offset, std::uint8_t value) { std::atomic_ref<std::uint8_t>(shared()[offset]).store(value); }
  std::uint32_t first() { return word(sim::hl340::kFirstCount); }
  std::uint32_t second() { return word(sim::hl340::kSecondCount); }
};

TEST_F(SimHl340Counter, CountsTheBeamPulsesIntoBothCountsAndFlagsEachNewSample) {
  start();
  // No time has passed yet, so starting the firmware must itself publish the cable state.
  EXPECT_EQ(byte(sim::hl340::kCable), 1);
  board->advance(10);
  EXPECT_EQ(first(), 10u);
  EXPECT_EQ(second(), 10u);
  EXPECT_EQ(byte(sim::hl340::kNewSample), 1);
  // The program takes the sample; without beam nothing new comes.
  setByte(sim::hl340::kNewSample, 0);
  beam(1000.0, false);
  board->advance(10);
  EXPECT_EQ(first(), 10u);
  EXPECT_EQ(byte(sim::hl340::kNewSample), 0);
  // A rate below one pulse a tick carries its fractions over.
  beam(250.0, true);
  // 250 Hz is a quarter of a pulse per millisecond, so 8 ms add 2 pulses and the counts go from 10
  // to 12. Dropping the fraction at each tick would leave them at 10.
  board->advance(8);
  EXPECT_EQ(first(), 12u);
  EXPECT_EQ(second(), 12u);
  EXPECT_EQ(byte(sim::hl340::kNewSample), 1);
  // Counts the program zeroes start again from 0; the bytes beside are untouched.
  setWord(sim::hl340::kFirstCount, 0);
  setWord(sim::hl340::kSecondCount, 0);
  beam(1000.0, true);
  board->advance(3);
  EXPECT_EQ(first(), 3u);
  EXPECT_EQ(second(), 3u);
  EXPECT_EQ(byte(sim::hl340::kCable), 1);
}

TEST_F(SimHl340Counter, TheEqepOfPwmss0CountsTheSamePulses) {
  mio::Address eqep = 0;
  ASSERT_TRUE(mio::map(0x80, kHl340Eqep0, eqep));
  // The position counter is enabled before the firmware starts, so it sees the pulses from the
  // first one and can be compared directly with the firmware's count.
  reg::write16(eqep + PwmSubsystem::QEPCTL, PwmSubsystem::QPEN);
  start();
  board->advance(20);
  EXPECT_EQ(board->memory().model<PwmSubsystem>("pwmss0")->position(), 20u);
  EXPECT_EQ(first(), 20u);
}

// A firmware that runs but no longer counts: both counts stand, the eQEP
// still counts the beam.
TEST_F(SimHl340Counter, TheCountingSwitchStopsBothCountsButNotTheEqep) {
  mio::Address eqep = 0;
  ASSERT_TRUE(mio::map(0x80, kHl340Eqep0, eqep));
  reg::write16(eqep + PwmSubsystem::QEPCTL, PwmSubsystem::QPEN);
  sim::Hl340CounterFirmware& firmware = start();
  board->advance(5);
  firmware.setCounting(false);
  // Cleared after the switch is thrown, so a flag found set later could only come from the 10 ms
  // without counting.
  setByte(sim::hl340::kNewSample, 0);
  board->advance(10);
  EXPECT_EQ(first(), 5u);
  EXPECT_EQ(second(), 5u);
  EXPECT_EQ(byte(sim::hl340::kNewSample), 0);
  // The 5 pulses before the switch and the 10 after it add up to 15.
  EXPECT_EQ(board->memory().model<PwmSubsystem>("pwmss0")->position(), 15u);
  firmware.setCounting(true);
  board->advance(2);
  // Counting resumes from 5 with the 2 new pulses; the 10 that passed in between are not made up.
  EXPECT_EQ(first(), 7u);
  mio::unmap(0x80, eqep);
}

TEST_F(SimHl340Counter, FaultSwitchesLagOrFreezeTheSecondCount) {
  sim::Hl340CounterFirmware& firmware = start();
  firmware.setSecondCountLag(4);
  board->advance(10);
  EXPECT_EQ(first(), 10u);
  // The second count trails by the lag: 10 - 4 = 6.
  EXPECT_EQ(second(), 6u);
  board->advance(5);
  EXPECT_EQ(first() - second(), 4u) << "a steady lag";
  // After the program zeroes the counts the lag holds again.
  setWord(sim::hl340::kFirstCount, 0);
  setWord(sim::hl340::kSecondCount, 0);
  board->advance(6);
  EXPECT_EQ(first(), 6u);
  // The lag is taken from the new count, 6 - 4 = 2, and not from the total since the start.
  EXPECT_EQ(second(), 2u);
  firmware.setSecondCountLag(0);
  firmware.setSecondCountFrozen(true);
  board->advance(5);
  EXPECT_EQ(first(), 11u);
  EXPECT_EQ(second(), 2u);
  firmware.setSecondCountFrozen(false);
  // With the freeze lifted and the lag at 0, the second count goes on from where it stood, 2 + 1 =
  // 3. It does not jump to the first count, which is 12 by now.
  board->advance(1);
  EXPECT_EQ(second(), 3u);
}

TEST_F(SimHl340Counter, CountsStartAtAChosenValueAndWrapAt32Bits) {
  sim::Hl340CounterFirmware& firmware = start();
  firmware.startCountsAt(4294967290u);
  // With the beam blocked, one tick shows the chosen start value itself, published and flagged as
  // a new sample although no pulse came.
  beam(1000.0, false);
  board->advance(1);
  EXPECT_EQ(first(), 4294967290u);
  EXPECT_EQ(second(), 4294967290u);
  EXPECT_EQ(byte(sim::hl340::kNewSample), 1);
  beam(1000.0, true);
  // The start value is 6 below 2^32, so 6 of the 11 pulses bring the count to 0 and the other 5
  // leave it at 5.
  board->advance(11);
  EXPECT_EQ(first(), 5u);
  EXPECT_EQ(second(), 5u);
}

TEST_F(SimHl340Counter, TheCableSwitchClearsTheCableByte) {
  sim::Hl340CounterFirmware& firmware = start();
  firmware.setCableConnected(false);
  board->advance(1);
  EXPECT_EQ(byte(sim::hl340::kCable), 0);
  firmware.setCableConnected(true);
  board->advance(1);
  EXPECT_EQ(byte(sim::hl340::kCable), 1);
}

TEST(SimHl340Images, BothImagesHaveModelsAndTheSourceComesFromTheMachineDocument) {
  EXPECT_NE(sim::FirmwareRegistry::make(sim::hl340::kPru1Image), nullptr);
  sim::AnalogWorld world;
  world.configure(R"({"signal sources": {"hl340_pulses": {"kind": "pulses", "rate": 2500, "beam": true},
                                         "off": {"kind": "pulses", "rate": 2500, "beam": false}}})");
  // The source reads as its pulse rate, and a blocked beam reads as rate 0, whatever rate is
  // configured.
  EXPECT_EQ(world.inputAt("hl340_pulses", 0), 2500.0);
  EXPECT_EQ(world.inputAt("off", 0), 0.0);
}

}  // namespace
