/*
 * Drives the timer and PWM models through mapped registers, as a program on the board would, and
 * compares them with counts, frequencies and duties worked out by hand. Simulated time moves by
 * the milliseconds given to board->advance(), so counter values can be compared exactly. Writes go
 * through the mapping; results come back through it or from the model object behind the same
 * block. The PWM fixture fixes the period and both compare values, and its test then varies the
 * counting mode and the output actions.
 */
#include <gtest/gtest.h>

#include <memory>

#include "sim/DmTimer.h"
#include "sim/Machine.h"
#include "sim/PwmSubsystem.h"
#include "std/mio.h"
#include "std/platform/registers.h"
#include "support/SimulatedBoard.h"

namespace {

using sim::DmTimer;
using sim::PwmSubsystem;

TEST(SimDmTimer, CountsFromTheProfileClock) {
  struct Case {
    const char* machine;
    const char* block;
    std::uint64_t base;
    std::uint32_t per_ms;
  } cases[] = {{sim::Profile::kAm335xMachine, "dmtimer5", 0x48046000, 24000},
               {sim::Profile::kAm572xMachine, "timer10", 0x48086000, 20000}};
  for (const auto& c : cases) {
    test::SimulatedBoard board(c.machine);
    DmTimer& timer = *board->memory().model<sim::DmTimer>(c.block);
    mio::Address regs = 0;
    ASSERT_TRUE(mio::map(4096, c.base, regs));
    reg::write32(regs + DmTimer::TCRR, 100);
    board->advance(5);
    EXPECT_EQ(reg::read32(regs + DmTimer::TCRR), 100u) << "stopped";
    reg::write32(regs + DmTimer::TCLR, DmTimer::ST);
    board->advance(2);
    // For dmtimer5 this is 100 + 2 x 24000 = 48100. The 5 ms spent stopped must add nothing.
    EXPECT_EQ(reg::read32(regs + DmTimer::TCRR), 100u + 2 * c.per_ms) << c.block;
    // With the prescaler at /4 (PTV 1).
    reg::write32(regs + DmTimer::TCLR, DmTimer::ST | DmTimer::PRE | (1u << 2));
    // The new TCLR value leaves the count standing, so 24000 / 4 = 6000 clocks bring dmtimer5 to
    // 54100.
    board->advance(1);
    EXPECT_EQ(timer.counter(), 100u + 2 * c.per_ms + c.per_ms / 4) << c.block;
  }
}

TEST(SimDmTimer, ReloadTriggerAndOneShot) {
  test::SimulatedBoard board;
  DmTimer& timer = *board->memory().model<sim::DmTimer>("dmtimer6");
  mio::Address regs = 0;
  ASSERT_TRUE(mio::map(4096, 0x48048000, regs));
  reg::write32(regs + DmTimer::TLDR, 0xFFFFD120);  // 12000 clocks a period
  // A write to TTGR copies TLDR into TCRR at once, with the timer still stopped.
  reg::write32(regs + DmTimer::TTGR, 1);
  EXPECT_EQ(reg::read32(regs + DmTimer::TCRR), 0xFFFFD120u);
  reg::write32(regs + DmTimer::TCLR, DmTimer::ST | DmTimer::AR | (1u << 10) | DmTimer::PT);
  board->advance(1);  // 24000 clocks: two whole periods
  EXPECT_EQ(timer.counter(), 0xFFFFD120u);
  // With PT the output toggles at each overflow, so a full cycle takes two periods: 24 MHz / 12000
  // / 2 = 1000 Hz.
  EXPECT_DOUBLE_EQ(timer.outputFrequency(), 1000.0);
  EXPECT_DOUBLE_EQ(timer.outputDuty(), 0.5);
  reg::write32(regs + DmTimer::TCLR, DmTimer::ST | DmTimer::AR | (1u << 10));  // pulsed: one pulse a period
  EXPECT_DOUBLE_EQ(timer.outputFrequency(), 2000.0);

  // One-shot: stops at the overflow and clears ST.
  reg::write32(regs + DmTimer::TCRR, 0xFFFFFF00);
  // Only 256 clocks are left to the overflow, far less than the 1 ms that follows. Without AR the
  // counter must stay at 0 although TLDR still holds a reload value.
  reg::write32(regs + DmTimer::TCLR, DmTimer::ST);
  board->advance(1);
  EXPECT_EQ(reg::read32(regs + DmTimer::TCRR), 0u);
  EXPECT_FALSE(timer.running());
  EXPECT_EQ(reg::read32(regs + DmTimer::TCLR) & DmTimer::ST, 0u);
  EXPECT_EQ(timer.outputFrequency(), 0.0);
}

struct SimEpwm : testing::Test {
  test::SimulatedBoard board;
  // Bound to a model inside the board, so board has to be declared first.
  PwmSubsystem& pwmss = *board->memory().model<sim::PwmSubsystem>("pwmss1");
  mio::Address epwm = 0, ctrl = 0;
  void SetUp() override {
    ASSERT_TRUE(mio::map(96, 0x48302200, epwm));
    ASSERT_TRUE(mio::map(4, PwmSubsystem::kPwmssCtrl, ctrl));
    // The counter runs 0 ... 999, which makes 1000 clocks a period.
    reg::write16(epwm + PwmSubsystem::TBPRD, 999);
    reg::write16(epwm + PwmSubsystem::CMPA, 250);
    reg::write16(epwm + PwmSubsystem::CMPB, 600);
  }
};

TEST_F(SimEpwm, OutputsFollowTheRegistersWhileTheClockRuns) {
  reg::write16(epwm + PwmSubsystem::TBCTL, 0x38);       // up count, /1
  reg::write16(epwm + PwmSubsystem::AQCTLA, 0x0012);    // high from zero to the match
  reg::write16(epwm + PwmSubsystem::AQCTLB, 0x0201);    // low until the match
  EXPECT_EQ(pwmss.pwmFrequency(), 0.0);                 // the time-base clock is off
  reg::write32(ctrl, 0x2);                              // pwmss1's bit
  EXPECT_DOUBLE_EQ(pwmss.pwmFrequency(), 100000.0);
  EXPECT_DOUBLE_EQ(pwmss.dutyA(), 0.25);
  // B is high from 600 to the end of the period: 400 of 1000 counts.
  EXPECT_DOUBLE_EQ(pwmss.dutyB(), 0.4);

  struct Case {
    std::uint16_t tbctl, aqctla;
    double frequency, duty;
  } cases[] = {
      {0x38 | 1, 0x0081, 100000.0, 0.25},           // down count: high from the match to zero
      {0x38 | 1, 0x0042, 100000.0, 0.75},
      {0x38 | (3 << 10), 0x0012, 12500.0, 0.25},    // /8
      {0x38, 0x0555, 100000.0, 0.0},
      {0x38, 0x0003, 100000.0, 0.5},                // toggling at zero: half the frequency, half high
      {0x38 | 3, 0x0012, 0.0, 0.0},                 // frozen
  };
  // The clock enabled above stays on. Each row overwrites both registers, so none depends on the
  // row before it.
  for (const auto& c : cases) {
    reg::write16(epwm + PwmSubsystem::TBCTL, c.tbctl);
    reg::write16(epwm + PwmSubsystem::AQCTLA, c.aqctla);
    EXPECT_DOUBLE_EQ(pwmss.pwmFrequency(), c.frequency) << std::hex << c.tbctl << " " << c.aqctla;
    EXPECT_DOUBLE_EQ(pwmss.dutyA(), c.duty) << std::hex << c.tbctl << " " << c.aqctla;
  }
}

}  // namespace
