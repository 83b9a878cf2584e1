/*
 * Relay and push button models are driven with explicit times and report line levels through a
 * callback, which the tests collect in a vector. The relay applies a coil change only when a later
 * tick finds the delay has passed, so each check follows a coil call with a tick. The last test
 * puts the same relay between two GPIO banks and lets the board's clock supply the ticks.
 */
#include "sim/RelayModel.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "sim/Machine.h"
#include "sim/RelayWiring.h"
#include "std/mio.h"
#include "std/platform/registers.h"
#include "support/SimulatedBoard.h"

namespace {

// Model times are in nanoseconds, while the board's advance() takes milliseconds.
constexpr std::uint64_t kMs = 1'000'000;

TEST(RelayModel, SenseFollowsTheCoilAfterTheDelay) {
  for (const bool inverted : {false, true}) {
    SCOPED_TRACE(inverted);
    std::vector<bool> sense;
    sim::RelayModel relay([&](bool level) { sense.push_back(level); }, 10 * kMs, inverted);
    // The constructor already reports a level, so the vector holds one entry before any coil call.
    ASSERT_EQ(sense, std::vector<bool>{inverted});  // open at once
    relay.coil(true, 100 * kMs);
    // With the coil on at 100 ms and a 10 ms delay, 109 ms is still too early and 110 ms is
    // exactly due.
    relay.tick(109 * kMs);
    EXPECT_FALSE(relay.contactsClosed());
    relay.tick(110 * kMs);
    EXPECT_TRUE(relay.contactsClosed());
    EXPECT_EQ(sense, (std::vector<bool>{inverted, !inverted}));
    relay.tick(200 * kMs);  // nothing more to report
    EXPECT_EQ(sense.size(), 2u);

    // A pulse shorter than the delay never moves the contacts.
    relay.coil(false, 300 * kMs);
    // The release at 300 ms would take effect at 310 ms, but the coil is back on at 305 ms, so the
    // tick at 320 ms finds nothing to change.
    relay.coil(true, 305 * kMs);
    relay.tick(320 * kMs);
    EXPECT_TRUE(relay.contactsClosed());
    EXPECT_EQ(sense.size(), 2u);
    relay.coil(false, 400 * kMs);
    relay.tick(410 * kMs);
    EXPECT_EQ(sense.back(), inverted);
  }
}

TEST(RelayModel, WeldedContactsStayUntilCleared) {
  std::vector<bool> sense;
  sim::RelayModel relay([&](bool level) { sense.push_back(level); }, 5 * kMs);
  relay.coil(true, 0);
  relay.tick(5 * kMs);
  relay.setWelded(true);
  relay.coil(false, 10 * kMs);
  relay.tick(100 * kMs);
  EXPECT_TRUE(relay.contactsClosed());
  EXPECT_EQ(sense, (std::vector<bool>{false, true}));
  relay.setWelded(false);
  // Clearing the weld needs a tick to show. The release dates from 10 ms, so its 5 ms delay is
  // long over and the contacts open on this first tick.
  relay.tick(101 * kMs);
  EXPECT_FALSE(relay.contactsClosed());
  EXPECT_EQ(sense.back(), false);
}

TEST(PushButtonModel, DrivesTheActiveLevelWhilePressed) {
  for (const bool active_low : {false, true}) {
    std::vector<bool> line;
    sim::PushButtonModel button([&](bool level) { line.push_back(level); }, active_low);
    button.press();
    button.press();
    button.release();
    // Three levels come from the constructor, the first press and the release. The second press
    // reports nothing because the button is already down.
    EXPECT_EQ(line, (std::vector<bool>{active_low, !active_low, active_low}));
    EXPECT_FALSE(button.pressed());
  }
}

}  // namespace

namespace {

// The relay between two banks of the machine: the program drives the coil
// line through its registers; the sense line's input level follows the
// contacts on the sim clock.
TEST(RelayWiring, CoilLineMovesTheSenseLineAfterTheDelay) {
  test::SimulatedBoard board;
  sim::GpioBank& coil = *board->memory().model<sim::GpioBank>("gpio1");
  sim::GpioBank& sense = *board->memory().model<sim::GpioBank>("gpio2");
  mio::Address regs = 0;
  ASSERT_TRUE(mio::map(0x198, 0x4804C000, regs));
  // A zero bit in OE makes the line an output. Until then SETDATAOUT would not drive the coil
  // line.
  reg::write32(regs + sim::GpioBank::OE, ~(1u << 7));  // line 7 an output
  auto wiring = std::make_shared<sim::RelayWiring>(board.machine(), coil, 7, sense, 4, 20 * kMs);
  // The wiring gets its share of the sim clock by running as a firmware model, so it must be
  // started before advance() can move the contacts.
  board->startFirmware(wiring, {&board.machine()});
  EXPECT_FALSE(sense.input(4));
  reg::write32(regs + sim::GpioBank::SETDATAOUT, 1u << 7);
  board->advance(19);
  EXPECT_FALSE(sense.input(4));
  // This makes 21 ms since the coil went on, just past the 20 ms delay.
  board->advance(2);
  EXPECT_TRUE(sense.input(4));
  EXPECT_TRUE(wiring->relay().contactsClosed());
  wiring->relay().setWelded(true);
  reg::write32(regs + sim::GpioBank::CLEARDATAOUT, 1u << 7);
  board->advance(50);
  EXPECT_TRUE(sense.input(4));  // welded closed
  wiring->relay().setWelded(false);
  board->advance(25);
  EXPECT_FALSE(sense.input(4));
  board->stopFirmware(wiring);
}

}  // namespace
