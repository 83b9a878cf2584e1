// The eQEP unit timer of the simulated PWM subsystem and the "nj5_pru0"
// stand-in that publishes its periods in the PRU shared RAM, on manual time.
#include "sim/Nj5Firmware.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "sim/Machine.h"
#include "sim/MachineConfig.h"
#include "sim/Profile.h"
#include "sim/PruContract.h"
#include "sim/PwmSubsystem.h"
#include "sim/SignalSources.h"
#include "std/mio.h"
#include "std/platform/registers.h"
#include "support/SimulatedBoard.h"

namespace {

using sim::PwmSubsystem;

constexpr std::uint64_t kNj5Pruss = 0x4A300000;
constexpr std::uint64_t kEqep0 = 0x48300180, kEqep2 = 0x48304180;
// Counting on, unit timer on, the position counter reset at each time-out.
constexpr std::uint16_t kCounting = PwmSubsystem::QPEN | PwmSubsystem::UTE | 0x3000;

// Two eQEP units fed by constant edge rates, set up through mapped registers as a program would do
// it. Results are read back through the board's memory or from the model itself.
struct SimNj5 : testing::Test {
  test::SimulatedBoard board;
  mio::Address eqep0 = 0, eqep2 = 0;

  void SetUp() override {
    ASSERT_TRUE(mio::map(0x80, kEqep0, eqep0));
    ASSERT_TRUE(mio::map(0x80, kEqep2, eqep2));
    // A 1 MHz input: two edges a cycle.
    board->analog().setSource("nj5/in1", std::make_shared<sim::ConstantSource>(2e6));
    // Source values are edges per second, so this input runs at 2.5 times the rate of the first.
    board->analog().setSource("nj5/in2", std::make_shared<sim::ConstantSource>(5e6));
    eqep(0).setPulseSource("nj5/in1");
    eqep(2).setPulseSource("nj5/in2");
  }
  // Takes 0 or 2; any number other than 0 gives the unit of pwmss2.
  PwmSubsystem& eqep(int n) { return *board->memory().model<PwmSubsystem>(n == 0 ? "pwmss0" : "pwmss2"); }
  // The period goes in before the control word that starts the timer, and both take effect on a
  // later tick.
  void configure(mio::Address regs, std::uint32_t period, std::uint16_t control) {
    reg::write32(regs + PwmSubsystem::QUPRD, period);
    reg::write16(regs + PwmSubsystem::QEPCTL, control);
  }
  // Channels count from 1, so channel 1 sits at the start of the block and channel 2 one stride
  // further.
  std::uint32_t word(unsigned channel, std::uint32_t offset) {
    std::uint32_t value = 0;
    std::memcpy(&value,
                board->memory().host(kNj5Pruss + sim::pru::kSharedRamOffset + sim::nj5::kBlock +
                                     (channel - 1) * sim::nj5::kChannelStride + offset, 4),
                4);
    return value;
  }
  // Null when the registry does not make the firmware, so callers assert on the result.
  std::shared_ptr<sim::FirmwareModel> startFirmware() {
    auto firmware = sim::FirmwareRegistry::make("nj5_pru0");
    if (firmware) board->startFirmware(firmware, sim::FirmwareSite{&board.machine(), kNj5Pruss, 0});
    return firmware;
  }
};

TEST_F(SimNj5, UnitTimerLatchesTheEdgesOfEachPeriod) {
  configure(eqep0, 1000000, kCounting);
  // The timer counts 100000 ticks per millisecond: 9 ms give 900000, one millisecond short of the
  // period of 1000000.
  board->advance(9);
  EXPECT_EQ(eqep(0).lastUnitTimeout().number, 0u);
  EXPECT_EQ(board->memory().read32(kEqep0 + PwmSubsystem::QUTMR), 900000u);
  board->advance(1);
  const PwmSubsystem::UnitTimeout timeout = eqep(0).lastUnitTimeout();
  EXPECT_EQ(timeout.number, 1u);
  // 2e6 edges per second over 10 ms make 20000.
  EXPECT_EQ(timeout.edges, 20000u);
  EXPECT_EQ(timeout.ticks, 1000000u);
  EXPECT_EQ(board->memory().read32(kEqep0 + PwmSubsystem::QPOSLAT), 20000u);
  // The read takes two 16-bit registers at once, and the flag lies in the upper half, hence the
  // shift by 16.
  EXPECT_NE(board->memory().read32(kEqep0 + 0x30) & (PwmSubsystem::UTO << 16), 0u);
  // The reset bits in kCounting cleared the position after it was latched.
  EXPECT_EQ(board->memory().read32(kEqep0 + PwmSubsystem::QPOSCNT), 0u);

  // Without the reset the counter runs on; each period still counts its own.
  configure(eqep0, 100000, PwmSubsystem::QPEN | PwmSubsystem::UTE);
  // A period of 100000 ticks is 1 ms, so 3 ms add three time-outs to the first, each with 2000
  // edges.
  board->advance(3);
  EXPECT_EQ(eqep(0).lastUnitTimeout().number, 4u);
  EXPECT_EQ(eqep(0).lastUnitTimeout().edges, 2000u);
  EXPECT_EQ(eqep(0).lastUnitTimeout().ticks, 100000u);

  // A standing timer times out no more.
  configure(eqep0, 100000, PwmSubsystem::QPEN);
  board->advance(5);
  EXPECT_EQ(eqep(0).lastUnitTimeout().number, 4u);
}

TEST_F(SimNj5, StandInPublishesEachPeriodCountAndTimeBeforeTheSequence) {
  configure(eqep0, 1000000, kCounting);
  configure(eqep2, 100000, kCounting);
  ASSERT_NE(startFirmware(), nullptr);
  // One period of channel 1 passes per round, so its sequence grows by one while count and time
  // stay the same.
  for (std::uint32_t sequence = 1; sequence <= 3; ++sequence) {
    board->advance(10);
    EXPECT_EQ(word(1, sim::nj5::kSequence), sequence);
    EXPECT_EQ(word(1, sim::nj5::kCount), 20000u);
    EXPECT_EQ(word(1, sim::nj5::kTime), 1000000u);
  }
  // Channel 2, ten times as fast, published every 1 ms.
  EXPECT_EQ(word(2, sim::nj5::kSequence), 30u);
  // 5e6 edges per second over 1 ms make 5000.
  EXPECT_EQ(word(2, sim::nj5::kCount), 5000u);
  EXPECT_EQ(word(2, sim::nj5::kTime), 100000u);
}

// Neither a zero control word nor the unit timer alone is enough: without QPEN nothing is
// published, even after 50 ms, five times the period.
TEST_F(SimNj5, AStoppedEqepPublishesNothing) {
  configure(eqep0, 1000000, 0);
  configure(eqep2, 1000000, PwmSubsystem::UTE);  // unit timer without counting
  ASSERT_NE(startFirmware(), nullptr);
  board->advance(50);
  for (unsigned channel : {1u, 2u})
    for (std::uint32_t offset : {sim::nj5::kSequence, sim::nj5::kCount, sim::nj5::kTime})
      EXPECT_EQ(word(channel, offset), 0u) << channel << " " << offset;
}

// The document ties pwmss1 to source "f" at 1000 edges per second, one each millisecond.
TEST(SimNj5Machine, PulseSourcesComeFromTheMachineDocument) {
  sim::MachineConfig config;
  config.document = R"({"signal sources": {"f": {"kind": "constant", "value": 1000}},
                        "pulse sources": {"pwmss1": "f"}})";
  config.profile = sim::Profile::for_machine(sim::Profile::kAm335xMachine);
  sim::Machine machine(config);
  machine.advance(5);
  EXPECT_EQ(machine.memory().model<PwmSubsystem>("pwmss1")->position(), 0u);  // not counting yet
  // The control register is the upper half of this 32-bit word, so the enable bit is shifted by
  // 16.
  machine.memory().write32(0x48302180 + 0x28, PwmSubsystem::QPEN << 16);
  machine.advance(5);
  // Five edges from the last 5 ms; those that passed before counting was enabled are not made up.
  EXPECT_EQ(machine.memory().model<PwmSubsystem>("pwmss1")->position(), 5u);
}

}  // namespace
