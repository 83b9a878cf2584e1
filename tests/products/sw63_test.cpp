// The SW63 product: its names over the configuration, its children and
// board lines, its pad writes, the channels' blocks in the PRU shared RAM,
// the run control (start/pause, reset, completion, the front-panel buttons
// and LEDs), the run time and temperature, the heater regulation and the
// local display on headless frames.
#include "products/SW63.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Sw63Board.h"
#include "core/NodeFactory.h"
#include "graphics/NkFixture.h"
#include "sim/DACChips.h"
#include "sim/GpioBank.h"
#include "sim/I2CBus.h"
#include "support/BareRoot.h"
#include "support/DeviceRoot.h"
#include "support/SimulatedBoard.h"
#include "support/StopAndDestroy.h"
#include "support/StubFirmware.h"

namespace {

using test::named;
// The two block offsets locate the channels within the PRU shared RAM. A field offset of
// SW63Channel is added before each load or store, and a channel's second converter starts 64 bytes
// after its first, as the temperature test's kA + 64 shows.
constexpr std::uint32_t kA = SW63::kChannelABlock;
constexpr std::uint32_t kB = SW63::kChannelBBlock;

// The tests play the part of the PRU program: they write counts and records into the channel
// blocks, run a cycle, and read back what the product wrote. The base class supplies the board,
// the root, the product and the load and store helpers, and a test calls make() before it touches
// product.
class SW63Test : public test::Sw63Board<> {
 protected:
  std::uint32_t remaining(std::uint32_t block) { return load<std::uint32_t>(block + SW63Channel::kRemainingTicks); }
  std::uint8_t hold(std::uint32_t block) { return load<std::uint8_t>(block + SW63Channel::kHold); }
  // Writes channel A's count and leaves channel B's alone. The run time and the reset LED are
  // tested through this one count, so a change that took them from channel B would fail here.
  void elapsed(std::uint32_t ticks) { store<std::uint32_t>(kA + SW63Channel::kElapsedTicks, ticks); }
  // One pass of the product's work, run by hand. The tick comes first, so that two cycles in a row
  // carry different times; the temperature test relies on that when it compares stamps.
  void cycle() {
    this->tick();
    product->processCycle();
  }
  sim::GpioBank& bank(unsigned n) {
    return *board->memory().model<sim::GpioBank>("gpio" + std::to_string(n));
  }
};

// The configuration passes in a label, a detail and a firmware name that differ from the product's
// own, and all three must lose. A value set by the constructor before the tree is read would let
// "Mine" or "other_pru0" through.
TEST_F(SW63Test, WritesItsNamesOverTheConfigurationAndBuildsItsChildren) {
  EXPECT_TRUE(NodeFactory::has("sw63"));
  EXPECT_TRUE(NodeFactory::has("SW63"));
  make(VTree().set("label", "Mine").set("detail", "Other").set("pruss/pru0/install/value", "other_pru0"));
  EXPECT_EQ(product->getLabel(), "SW63");
  EXPECT_EQ(product->detail.get(), "Dual channel charge measuring device");
  EXPECT_EQ(product->pruss.pru0.install.value.get(), "zorvik_pru0");

  EXPECT_TRUE(product->display.hidden.get());
  EXPECT_TRUE(product->display.opengl.red_blue_swap.isTrue());
  EXPECT_TRUE(product->display.opengl.red_blue_swap.hidden.get());
  EXPECT_TRUE(product->poll.hidden.get());
  // The poll runs at 500 Hz, while the PRU clock below runs at 25000 Hz and is held as text. One
  // tick of that clock is 1 / 25000 s = 4e-5 s, the factor with which the later tests turn ticks
  // into seconds.
  EXPECT_EQ(product->poll.rate.value.get(), 500.0);
  EXPECT_EQ(product->pru_clock.getPath(), "/sw63/i2c2/pru_clock");
  EXPECT_EQ(product->pru_clock.getLabel(), "PRU Clock");
  EXPECT_EQ(product->pru_clock.clock.value.get(), "25000");
  EXPECT_EQ(product->dac.getPath(), "/sw63/i2c2/dac");
  EXPECT_EQ(product->dac.address.value.get(), 12);
  EXPECT_TRUE(product->dac.hidden.get());
  const char* const dac_labels[] = {"HV power supply A", "HV power supply B", "Heater", "Pulse count discriminator"};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(product->dac.channels[i].getLabel(), dac_labels[i]);
    // The product drives the bias supplies and the heater itself.
    EXPECT_EQ(product->dac.channels[i].readonly.get(), i < 3) << i;
  }
  // Addresses are compared, not values: the named supplies and the heater must be the DAC's own
  // channel objects. With copies, a voltage set through hv_supply_a would not show on the DAC
  // channel.
  EXPECT_EQ(&product->hv_supply_a, &product->dac.channels[0]);
  EXPECT_EQ(&product->hv_supply_b, &product->dac.channels[1]);
  EXPECT_EQ(&product->heater, &product->dac.channels[2]);
  EXPECT_EQ(product->channels[0], &product->a);
  EXPECT_EQ(product->channels[1], &product->b);

  // One row per board line. A null label means that the label is not checked, and value holds
  // three cases: 1 for an output that is on after the start, 0 for one that is off, and -1 for an
  // input.
  struct Line {
    GPIO& line;
    const char* name;
    const char* label;
    int pad, index;
    int value;  // -1: a read-only input; the channels switch their
                // capacitor and signal-off lines on at start
  };
  SW63& p = *product;
  // The index is the bank times 32 plus the bit: board_power at 68 is 2 x 32 + 4, so bank 2, bit
  // 4. The pad is the address of the line's own pin register and does not follow from the index,
  // so both columns must be changed together when a line moves.
  const Line lines[] = {
      {p.board_power, "board_power", nullptr, 0x44E10898, 68, 1},
      {p.fan_control, "fan_control", nullptr, 0x44E1089C, 69, 1},
      {p.dac_reset, "dac_reset", nullptr, 0x44E10814, 37, 1},
      {p.hv_enable_ab, "hv_enable_ab", nullptr, 0x44E10840, 48, 0},
      {p.hv_enable_cd, "hv_enable_cd", nullptr, 0x44E1084C, 51, 0},
      {p.sig_ab, "sig_ab", "Signal off A", 0x44E10874, 31, 1},
      {p.cal_ab, "cal_ab", "Calibration current A", 0x44E10954, 3, 0},
      {p.cap_ab, "cap_ab", "Capacitor A", 0x44E10870, 30, 1},
      {p.a_s1, "a_s1", "A switch 1", 0x44E10818, 38, 0},
      {p.a_s2, "a_s2", "A switch 2", 0x44E10808, 34, 0},
      {p.b_s1, "b_s1", "B switch 1", 0x44E1081C, 39, 0},
      {p.b_s2, "b_s2", "B switch 2", 0x44E1080C, 35, 0},
      {p.sig_cd, "sig_cd", "Signal off B", 0x44E10844, 49, 1},
      {p.cal_cd, "cal_cd", "Calibration current B", 0x44E10950, 2, 0},
      {p.cap_cd, "cap_cd", "Capacitor B", 0x44E10878, 60, 1},
      {p.c_s1, "c_s1", "C switch 1", 0x44E10810, 36, 0},
      {p.c_s2, "c_s2", "C switch 2", 0x44E10800, 32, 0},
      {p.d_s1, "d_s1", "D switch 1", 0x44E10804, 33, 0},
      {p.d_s2, "d_s2", "D switch 2", 0x44E1087C, 61, 0},
      {p.reset_button_state, "reset_button_state", "Reset Button State", 0x44E10890, 66, -1},
      {p.reset_button_led, "reset_button_led", "Reset Button LED", 0x44E10884, 63, 0},
      {p.start_button_state, "start_button_state", "Start Button State", 0x44E10880, 62, -1},
      {p.start_button_led, "start_button_led", "Start Button LED", 0x44E10894, 67, 0},
  };
  for (const Line& line : lines) {
    SCOPED_TRACE(line.name);
    EXPECT_EQ(line.line.getPath(), std::string("/sw63/gpio/") + line.name);
    if (line.label) {
      EXPECT_EQ(line.line.getLabel(), line.label);
    }
    EXPECT_EQ(line.line.offset.value.get(), line.pad);
    EXPECT_EQ(line.line.index.value.get(), line.index);
    // An input's level comes from outside the product, so for the two button lines the test checks
    // that they are read-only and leaves their value out.
    if (line.value < 0) {
      EXPECT_TRUE(line.line.readonly.get());
    } else {
      EXPECT_FALSE(line.line.readonly.get());
      EXPECT_EQ(line.line.value.get(), line.value == 1);
    }
  }

  EXPECT_EQ(p.a.color.get(), "blue");
  EXPECT_EQ(p.b.color.get(), "red");
  EXPECT_EQ(p.a.converter_2.getLabel(), "A2");
  EXPECT_EQ(p.b.converter_1.getLabel(), "B1");
  // The channels hold references to lines and nodes that the product owns. The pairing is easy to
  // cross: channel "b" works on the lines named cd, while the lines b_s1 and b_s2 are labelled as
  // B switches but sit among the ab group.
  EXPECT_EQ(&p.b.capacitor_line, &p.cap_cd);
  EXPECT_EQ(&p.a.calibration_line, &p.cal_ab);
  EXPECT_EQ(&p.b.hv_enable_line, &p.hv_enable_cd);
  EXPECT_EQ(&p.b.hv_dac, &p.dac.channels[1]);
  EXPECT_EQ(&p.a.product_temperature, &p.temperature);

  // The password texts are secrets: hidden, and never shown in the clear.
  const std::pair<const PasswordIO*, const char*> passwords[] = {{&p.pw_primary, "Password"},
                                                                 {&p.pw_propose, "Change Password"},
                                                                 {&p.pw_confirm, "Confirm Password"},
                                                                 {&p.pw_verify, "Enter Admin Password"}};
  for (const auto& [io, label] : passwords) {
    EXPECT_EQ(io->getLabel(), label);
    EXPECT_TRUE(io->hidden.get());
  }
  EXPECT_EQ(p.charge_primary.getLabel(), "Focus");
  EXPECT_TRUE(p.charge_primary.isTrue());
  EXPECT_EQ(p.acquisition_time.value.get(), 10.0);
  EXPECT_TRUE(p.integrating_time.readonly.get());
  EXPECT_EQ(p.temperature_target.value.get(), 34.0);
  EXPECT_EQ(p.temperature_target.store.get(), "config");
  EXPECT_EQ(p.calibration_current.value.get(), 2.5e-8);
  EXPECT_EQ(p.current_ratio_ab.getLabel(), "Current Ratio A/B");
  EXPECT_EQ(p.screen_page.value.get(), "home");
  // The regulation output is limited to 1.0 and its integral part to 0.2, so the integral alone
  // cannot drive the heater to full power. The heater test depends on the upper output limit.
  EXPECT_EQ(p.temperature_loop.kp, 10.0);
  EXPECT_EQ(p.temperature_loop.ki, 0.003);
  EXPECT_EQ(p.temperature_loop.output_limits.max, 1.0);
  EXPECT_EQ(p.temperature_loop.integral_limits.max, 0.2);
}

TEST_F(SW63Test, WritesTheI2c2TheLcdAndThenTheMcaspPads) {
  // The log is emptied just before the construction, so that what it holds afterwards belongs to
  // this product. The product is built directly here, without make() or init(), because the pad
  // writes are the constructor's work.
  board->memory().clearWriteLog();
  product = std::make_unique<SW63>(named(&root, "sw63"));
  std::vector<std::pair<std::uint64_t, std::uint32_t>> pads;
  // Keeps the writes that fall into the range of the pin registers and drops the rest, such as
  // writes to the GPIO banks.
  for (const auto& write : board->memory().writeLog())
    if (write.physical >= 0x44E10800 && write.physical < 0x44E10A40) pads.emplace_back(write.physical, write.value);
  std::vector<std::pair<std::uint64_t, std::uint32_t>> expected = {{0x44E1097C, 0x73}, {0x44E10978, 0x73}};
  // The order within each group counts too: the first run goes up through 16 pads, from 0x44E108A0
  // to 0x44E108DC, and the second goes down through 8, from 0x44E1083C to 0x44E10820. With the 2
  // pads before and the 11 after them, 37 writes are expected.
  for (std::uint64_t pad = 0x44E108A0; pad <= 0x44E108DC; pad += 4) expected.emplace_back(pad, 0x00);
  for (std::uint64_t pad = 0x44E1083C; pad >= 0x44E10820; pad -= 4) expected.emplace_back(pad, 0x01);
  for (auto pad : {std::pair<std::uint64_t, std::uint32_t>{0x44E108E0, 0x10}, {0x44E108E4, 0x10},
                   {0x44E108E8, 0x10}, {0x44E108EC, 0x08}, {0x44E109AC, 0x25}, {0x44E10990, 0x25},
                   {0x44E10994, 0x25}, {0x44E10998, 0x25}, {0x44E1099C, 0x25}, {0x44E109A4, 0x06},
                   {0x44E109A8, 0x06}})
    expected.push_back(pad);
  // Guards the subtraction in the next line, which would otherwise form an iterator before the
  // start of the vector. The comparison takes the last 37 writes, because the pads of the single
  // board lines are written earlier and are covered by the line table.
  ASSERT_GE(pads.size(), expected.size());
  EXPECT_EQ(std::vector(pads.end() - static_cast<long>(expected.size()), pads.end()), expected);
}

TEST_F(SW63Test, StartsWithTheChannelsInTheLowRangeAndTheirSignalOffOnTheBoard) {
  make();
  // The distances show the layout: channel B's block lies 180 bytes after channel A's (408 - 228),
  // and each second converter 64 bytes after its first (292 - 228 and 472 - 408).
  EXPECT_EQ(product->a.block.load(), ram + 228);
  EXPECT_EQ(product->a.converter_2.block.load(), ram + 292);
  EXPECT_EQ(product->b.converter_1.block.load(), ram + 408);
  EXPECT_EQ(product->b.converter_2.block.load(), ram + 472);
  for (GPIO* line : {&product->cap_ab, &product->sig_ab, &product->cap_cd, &product->sig_cd})
    EXPECT_TRUE(line->isTrue()) << line->getName();
  // The lines reach the banks: capacitor "a" is gpio0/30, signal off "b"
  // gpio1/17, board power gpio2/4; the high-voltage enables stay low.
  EXPECT_TRUE(bank(0).level(30));
  EXPECT_TRUE(bank(0).outputEnabled(30));
  EXPECT_TRUE(bank(1).level(17));
  EXPECT_TRUE(bank(2).level(4));
  EXPECT_FALSE(bank(1).level(16));
  product->hv_enable_ab.value.set(true);
  EXPECT_TRUE(bank(1).level(16));
}

TEST_F(SW63Test, StartPauseAndResumeLoadTheRunLength) {
  make();
  // Writing true is one press, and the value need not go back to false in between: the three
  // identical writes in this test start, pause and resume. The run length is 10.0 s x 25000 ticks
  // per second = 250000.
  product->start_pause_button.value.set(true);
  EXPECT_EQ(remaining(kA), 250000u);
  EXPECT_EQ(remaining(kB), 250000u);
  EXPECT_EQ(hold(kA), 0);
  EXPECT_TRUE(product->integrating.isTrue());
  EXPECT_TRUE(product->start_button_led.isTrue());

  // 3.5 s later: pause cuts the counts to one tick and holds.
  store<std::uint32_t>(kA + SW63Channel::kRemainingTicks, 162500);
  store<std::uint32_t>(kB + SW63Channel::kRemainingTicks, 162500);
  // 87500 ticks of 4e-5 s are 3.5 s, and 250000 - 87500 = 162500 are left. The test sets both
  // sides itself, since no PRU program counts here, and the cycle then brings the elapsed time
  // into integrating_time, from which the resume works out its rest.
  elapsed(87500);
  cycle();
  EXPECT_DOUBLE_EQ(product->integrating_time.value.get(), 87500 * 4e-5);
  product->start_pause_button.value.set(true);
  // The paused count is 1 and not 0. Zero in both channels is the state that ends a run at the
  // close of this test, so the two must stay apart.
  EXPECT_EQ(remaining(kA), 1u);
  EXPECT_EQ(hold(kB), 1);
  EXPECT_FALSE(product->integrating.isTrue());
  EXPECT_FALSE(product->start_button_led.isTrue());

  // Resume: the time left, ceil(6.5 s x 24999.999999999996) ticks.
  product->start_pause_button.value.set(true);
  EXPECT_EQ(remaining(kA), 162500u);
  EXPECT_EQ(hold(kA), 0);
  EXPECT_TRUE(product->integrating.isTrue());

  // Both channels complete: the run ends by itself.
  store<std::uint32_t>(kA + SW63Channel::kRemainingTicks, 0);
  cycle();
  EXPECT_TRUE(product->integrating.isTrue());
  store<std::uint32_t>(kB + SW63Channel::kRemainingTicks, 0);
  cycle();
  EXPECT_FALSE(product->integrating.isTrue());
  EXPECT_FALSE(product->start_button_led.isTrue());
}

TEST_F(SW63Test, WithoutALimitOrWithLessThanTenMillisecondsLeftTheRunGoesOnUntilPaused) {
  make();
  // The three ways to a run without an end: a target of zero, a negative one, and one with 10.0 -
  // 9.995 = 0.005 s left, which is under the 10 ms limit. Without that last rule a press at the
  // end of a run would load just 125 ticks.
  struct Case {
    double acquisition, elapsed;
  } cases[] = {{0.0, 0.0}, {-1.0, 0.0}, {10.0, 9.995}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.acquisition);
    // The button toggles, so a run left on by the previous case is paused first; otherwise the
    // press below would pause it instead of starting the new one.
    if (product->integrating.isTrue()) product->start_pause_button.value.set(true);
    product->acquisition_time.value.set(c.acquisition);
    // 9.995 s / 4e-5 s gives 249875 ticks. The quotient may land just below the whole number, and
    // a plain cast would then lose a tick, hence the rounding. The cycle after it must come before
    // the press, which reads the elapsed time that the cycle stores.
    elapsed(static_cast<std::uint32_t>(std::lround(c.elapsed / 4e-5)));
    cycle();
    product->start_pause_button.value.set(true);
    // The largest 32-bit count stands for no limit. At 25000 ticks per second it lasts about
    // 171799 s, or nearly 48 hours.
    EXPECT_EQ(remaining(kA), 0xFFFFFFFFu);
    EXPECT_EQ(remaining(kB), 0xFFFFFFFFu);
    EXPECT_TRUE(product->integrating.isTrue());
  }
}

TEST_F(SW63Test, ResetClearsTheAccumulationsAndTheLedFollowsTheData) {
  make();
  product->start_pause_button.value.set(true);
  elapsed(5000);
  record(kA, 12, -32767, 25000);  // selector 0: the program's bucket record
  record(kA, 36, -32767, 25000);  // and its run record
  cycle();
  EXPECT_NE(product->a.charge.value.get(), 0.0);
  EXPECT_FALSE(product->reset_button_led.isTrue());  // off while integrating
  EXPECT_FALSE(product->canReset());

  // A reset during a run clears the elapsed ticks, the charge and the shown time at once, without
  // waiting for a cycle, and neither stops the run nor shortens its length.
  product->reset_button.value.set(true);
  EXPECT_EQ(load<std::uint32_t>(kA + SW63Channel::kElapsedTicks), 0u);
  EXPECT_EQ(product->a.charge.value.get(), 0.0);
  EXPECT_EQ(product->integrating_time.value.get(), 0.0);
  EXPECT_TRUE(product->integrating.isTrue());  // the run goes on
  EXPECT_EQ(remaining(kA), 250000u);
  cycle();
  EXPECT_FALSE(product->reset_button_led.isTrue());

  // Idle with data: the LED is on; a reset turns it off until data returns.
  product->start_pause_button.value.set(true);
  elapsed(10);
  cycle();
  EXPECT_TRUE(product->reset_button_led.isTrue());
  EXPECT_TRUE(product->canReset());
  product->reset_button.value.set(true);
  EXPECT_FALSE(product->reset_button_led.isTrue());
  cycle();
  EXPECT_FALSE(product->reset_button_led.isTrue());
  elapsed(1);
  cycle();
  EXPECT_TRUE(product->reset_button_led.isTrue());
}

TEST_F(SW63Test, TheFrontPanelButtonsActOnThePressEdgeOnly) {
  make();
  bank(1).setInput(30, true);  // start button, line 62
  product->gpio_1.readChannels();
  EXPECT_TRUE(product->start_button_state.isTrue());
  EXPECT_TRUE(product->integrating.isTrue());
  // The second read sees the same high level. If the level acted instead of its change, this read
  // would pause the run that the first one started.
  product->gpio_1.readChannels();  // held down: no second start/pause
  cycle();
  EXPECT_TRUE(product->integrating.isTrue());
  // Letting go is a change too, but it must not act. The next rise is a new press and pauses the
  // run.
  bank(1).setInput(30, false);
  product->gpio_1.readChannels();
  EXPECT_TRUE(product->integrating.isTrue());
  bank(1).setInput(30, true);
  product->gpio_1.readChannels();
  EXPECT_FALSE(product->integrating.isTrue());

  elapsed(100);
  bank(2).setInput(2, true);  // reset button, line 66
  product->gpio_2.readChannels();
  EXPECT_EQ(load<std::uint32_t>(kA + SW63Channel::kElapsedTicks), 0u);
}

TEST_F(SW63Test, TheTemperatureIsTheSmoothedMeanOfTheFourConverters) {
  make();
  // 30, 30, 40 and 40 degrees: each converter's first sample is exact.
  const auto code = [](double celsius) { return static_cast<std::int16_t>(std::lround((celsius + 50) * 32.767)); };
  // The code is the temperature plus 50, times 32.767: 30 degrees gives 2621 and 40 degrees gives
  // 2949 after rounding. A whole code is about 0.03 degrees, which is why the mean is checked to
  // within 0.05 and not exactly.
  for (std::uint32_t block : {kA, kA + 64}) store<std::int16_t>(block + 60, code(30));
  for (std::uint32_t block : {kB, kB + 64}) store<std::int16_t>(block + 60, code(40));
  cycle();
  const double mean = (product->a.converter_1.temperature.value.get() + product->a.converter_2.temperature.value.get() +
                       product->b.converter_1.temperature.value.get() + product->b.converter_2.temperature.value.get()) /
                      4;
  EXPECT_NEAR(mean, 35.0, 0.05);
  // The product's value starts at 0 and moves a fifth of the way to the mean in each cycle: with a
  // mean near 35 it is about 7 after the first and 7 + 0.2 x 28 = 12.6 after the second. A new
  // start therefore reads low for some cycles.
  EXPECT_NEAR(product->temperature.value.get(), 0.2 * mean, 1e-9);
  const std::uint64_t stamp = product->temperature.value.timestamp();
  cycle();
  EXPECT_NEAR(product->temperature.value.get(), 0.2 * mean + 0.2 * (mean - 0.2 * mean), 1e-9);
  EXPECT_GT(product->temperature.value.timestamp(), stamp);  // stamped every cycle
}

TEST_F(SW63Test, TheHeaterSaturatesBothWays) {
  // The chip sits at address 12, the address the DAC node uses, and is attached before the product
  // is made, so that it is there when the bus opens. Its code(2) belongs to the heater, the DAC's
  // third channel.
  auto chip = std::make_shared<sim::AD5696Chip>();
  board->addI2CBus("/dev/i2c2").attach(12, chip);
  make();
  // The buses open on their routine's steps.
  const double period = product->i2c2.update_period.value.get();
  // Calls the routines registered with the bus's update period, three times over, in place of a
  // running scheduler. The inner loop reads the size again on each turn, so a routine registered
  // by another one is reached as well.
  for (int step = 0; step < 3; ++step)
    for (std::size_t i = 0; i < root.routines.size(); ++i)
      if (root.routine_periods[i] == period) root.routines[i]();
  // No converter reading yet: 0 degrees is far below the 34 degree target.
  cycle();
  // The error of 34 degrees times the gain of 10 is far above the limit, so the output stops at
  // 1.0. Full output is +10 V on the heater channel and the highest DAC code; zero output is -10 V
  // and code 0, not 0 V.
  EXPECT_EQ(product->temperature_loop.output, 1.0);
  EXPECT_EQ(product->heater.value.get(), 10.0);
  EXPECT_EQ(chip->code(2), 0xFFFF);

  product->temperature_target.value.set(-100.0);
  // Drops what the first cycle may have gathered, so that the second result comes from the new
  // target alone.
  product->temperature_loop.integral = 0;
  cycle();
  EXPECT_EQ(product->temperature_loop.output, 0.0);
  EXPECT_EQ(product->heater.value.get(), -10.0);
  EXPECT_EQ(chip->code(2), 0);
}

// Start and pause each change the run state and the holds of both channels. If two presses could
// interleave, a channel might stay held during a run, or run on during a pause.
TEST_F(SW63Test, PressesFromTwoThreadsLeaveTheRunAndTheHoldsAgreeing) {
  make();
  product->acquisition_time.value.set(0.0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t)
    threads.emplace_back([this] {
      for (int i = 0; i < 200; ++i) product->startPause();
    });
  for (std::thread& thread : threads) thread.join();
  // Pressed after both threads have ended, so no other press is under way while the state is read.
  // The test compares the state with the holds and does not assume which of the two states the
  // many presses lead to.
  product->startPause();
  const bool running = product->integrating.isTrue();
  EXPECT_EQ(running, hold(kA) == 0 && hold(kB) == 0);
  product->startPause();
  EXPECT_EQ(product->integrating.isTrue(), !running);
  EXPECT_EQ(product->integrating.isTrue(), hold(kA) == 0 && hold(kB) == 0);
}

// The local display on headless frames, the product below a program root
// for the network settings and the administration node the screen names.
class SW63FrontScreenTest : public test::NkFixture {
 protected:
  // The product is built under the bare root, so the root is made first. Both contexts are told to
  // stop before init() and are joined after it, so that neither a poll cycle nor a screen refresh
  // runs beside the frames that the tests draw.
  void SetUp() override {
    test::NkFixture::SetUp();
    root = test::bare_root();
    ASSERT_NE(root, nullptr);
    test::install_stub_firmware(device, {"zorvik_pru0"});
    product = std::make_unique<SW63>(VTree(root.get()).set("name", "sw63"));
    product->display.nk.fontWait = std::chrono::milliseconds(0);
    // The frames are the test's own.
    const std::initializer_list<Context*> contexts{&product->poll, &product->display.refresh};
    for (Context* context : contexts) context->stop();
    product->init();
    for (Context* context : contexts) context->join();
  }
  // The product goes before the root it hangs under, and both go before the base class takes down
  // the drawing context.
  void TearDown() override {
    test::stop_and_destroy(product);
    root.reset();
    test::NkFixture::TearDown();
  }
  void draw() {
    frame([this](ScreenGUI& gui) { product->renderScreen(gui); });
  }
  // The frame drawn here is the one in which the button sees the tap. A page change made in it
  // needs one more draw() before the new page can be counted.
  void press(const std::string& text) {
    tap(text);
    draw();
  }

  test::DeviceRoot device;
  test::SimulatedBoard board;
  std::unique_ptr<Root> root;
  std::unique_ptr<SW63> product;
};

TEST_F(SW63FrontScreenTest, TheTimeButtonShowsTheElapsedAndTheTargetTime) {
  product->integrating_time.value.set(3.5);
  draw();
  EXPECT_EQ(count("3.5/10.0s"), 1);
  EXPECT_EQ(count("Hold"), 1);
  EXPECT_EQ(count("Runs"), 1);
  // With a target of 0 there is no limit to show, so the button's text shrinks from "3.5/10.0s" to
  // the elapsed time alone.
  product->acquisition_time.value.set(0.0);
  draw();
  EXPECT_EQ(count("3.5s"), 1);
  press("3.5s");  // does nothing else
  EXPECT_EQ(product->screen_page.value.get(), "home");
}

TEST_F(SW63FrontScreenTest, ThePageButtonSwitchesBetweenHomeAndConfiguration) {
  draw();  // "home": the two channels' sections
  EXPECT_EQ(count("Config"), 1);
  EXPECT_EQ(count("A"), 1);
  EXPECT_EQ(count("B"), 1);
  press("Config");
  EXPECT_EQ(product->screen_page.value.get(), "config");
  draw();  // the page pressed in a frame shows from the next one
  EXPECT_EQ(count("Home"), 1);
  EXPECT_EQ(count("Administration"), 1);
  press("Home");
  EXPECT_EQ(product->screen_page.value.get(), "home");
  // A page name that is neither of the two still draws a Home button, so a wrong stored value does
  // not leave the user without a way back.
  product->screen_page.value.set("elsewhere");
  draw();
  EXPECT_EQ(count("Home"), 1);
  EXPECT_EQ(count("Detector Library"), 1);
}

TEST_F(SW63FrontScreenTest, TheConfigurationPageNamesTheDeviceAndSwitchesTheCalibrationCurrent) {
  root->net.hostname.value.set("charge-7");
  root->net.primary_address_message.value.set("10.1.2.3");
  root->admin.serial.value.set("SN42");
  root->admin.version.value.set("4.5.6");
  product->screen_page.value.set("config");
  draw();
  EXPECT_EQ(count("Name charge-7"), 1);
  EXPECT_EQ(count("IP 10.1.2.3"), 1);
  EXPECT_EQ(count("Serial SN42"), 1);
  EXPECT_EQ(count("Version 4.5.6"), 1);

  // The lines as the start pass leaves them; the fixture runs no poll.
  product->sig_ab.value.set(true);
  product->cal_ab.value.set(false);
  product->cal_cd.value.set(false);
  // The starting states are kept and the results compared with their opposites. One press on
  // channel A reverses two lines together: signal off goes from on to off while the calibration
  // current goes from off to on, and channel B's line must not move.
  const bool signal_off = product->sig_ab.isTrue();
  const bool calibration = product->cal_ab.isTrue();
  press("Calibration A");
  EXPECT_EQ(product->sig_ab.isTrue(), !signal_off);
  EXPECT_EQ(product->cal_ab.isTrue(), !calibration);
  EXPECT_EQ(product->cal_cd.isTrue(), false);
  press("Calibration A");
  EXPECT_EQ(product->cal_ab.isTrue(), calibration);
  press("Calibration B");
  EXPECT_TRUE(product->cal_cd.isTrue());
}

}  // namespace
