// The four-channel integrator product on the simulated AM335x: its board,
// front ends, calibration flag and acquisition window, and how it drives
// the converters: the conversion and clock timers, the range lines and the
// front-end reset, seen in the simulated registers and through the board's
// firmware stand-in.

#include "products/SZ8.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Sz8Board.h"
#include "core/NodeFactory.h"
#include "formats/HTML.h"
#include "products/EY8.h"
#include "sim/DmTimer.h"
#include "sim/GpioBank.h"
#include "sim/PhysicalMemory.h"
#include "sim/PruSubsystem.h"
#include "sim/SZ8Firmware.h"
#include "support/ClockedTest.h"
#include "support/DeviceRoot.h"
#include "support/HtmlElements.h"
#include "support/SimulatedBoard.h"
#include "support/TestRoot.h"

namespace {

// Fixture for the SZ8 tests. The base class brings the simulated board, the root and make(), which
// builds and starts a product; this class adds known input currents and readers for the timers and
// range lines. The readers ask the simulated peripherals and not the product's nodes, so a setting
// that changes a node but never reaches the hardware fails a test. Tests that look at a state
// between construction and the end of the start build the product themselves and call the init
// stages one by one.
class SZ8Test : public test::SZ8Board {
 protected:
  // The base runs first because it provides the simulated board used here. The channels get 25,
  // 50, 75 and 100 nA, each different, so that a swap of two channels shows in the measured
  // values.
  void SetUp() override {
    test::SZ8Board::SetUp();
    for (unsigned k = 0; k < 4; ++k)
      simulated->analog().setSource(sim::SZ8Firmware::inputName(k),
                                    std::make_shared<sim::ConstantSource>(25e-9 * (k + 1)));
  }
  // The rate at which the converters integrate, as "dmtimer7" puts it out. A front-end reset
  // changes this rate for a while without changing the configured frequency, so the two can
  // differ.
  double conversionTimer() { return simulated->memory().model<sim::DmTimer>("dmtimer7")->outputFrequency(); }
  // The converters' clock, put out by "dmtimer6". The product's node for the same timer is
  // timer_6, whose value some tests read instead.
  double clockTimer() { return simulated->memory().model<sim::DmTimer>("dmtimer6")->outputFrequency(); }
  unsigned rangeLines() {
    sim::GpioBank* bank0 = simulated->memory().model<sim::GpioBank>("gpio0");
    sim::GpioBank* bank1 = simulated->memory().model<sim::GpioBank>("gpio1");
    return (bank1->level(12) ? 1u : 0u) | (bank0->level(26) ? 2u : 0u) | (bank0->level(27) ? 4u : 0u);
  }
};

// Checks what a started product looks like before anything is set: names, firmware choice, front
// ends, calibration flag and window columns. The defaults found here, such as range_4, are the
// starting point of the later tests.
TEST_F(SZ8Test, BuildsTheBoardFrontEndsCalibrationAndWindow) {
  make();
  EXPECT_EQ(product->label.get(), "SZ8");
  EXPECT_EQ(product->detail.get(), "SZ8 Demonstration");
  EXPECT_EQ(product->pruss.pru0.install.value.get(), "sz8_pru0");
  EXPECT_EQ(product->pruss.pru1.install.value.get(), "zek6_pru1");
  EXPECT_EQ(adc().label.get(), "Analog_IN");
  EXPECT_EQ(adc().product, product.get());
  for (AnalogInIO& channel : adc().channel_) {
    std::vector<std::string> options;
    for (const IOBase* option : channel.frontend.options())
      options.push_back(std::string(option->getName()) + " " + option->label.get());
    // The options keep this order, with range_0 and its 1000 pF at the end. A position in the list
    // is therefore not the range index: the first option is range_1. Code that needs the index
    // must take it from the name.
    EXPECT_EQ(options, (std::vector<std::string>{"range_1 12pF", "range_2 25pF", "range_3 37pF", "range_4 50pF",
                                                 "range_5 62pF", "range_6 75pF", "range_7 87pF", "range_0 1000pF"}));
    // The default selection. As index 4 it sets just the third range line, which is why a freshly
    // started product reads 4 from rangeLines().
    EXPECT_EQ(channel.frontend.getSelectedName(), "range_4");
    EXPECT_NE(dynamic_cast<INTFrontendIO*>(channel.selectedFrontend()), nullptr);
  }
  EXPECT_EQ(product->calibration.label.get(), "Calibration");
  EXPECT_EQ(product->calibration.icon.get(), "clean");
  EXPECT_FALSE(product->calibration.calibrating.value.get());
  EXPECT_TRUE(product->calibration.calibrating.readonly.get());
  EXPECT_EQ(product->calibration.calibrating.detail.get(), "If device is in calibration or zero offset");
  TableWindowAcquisition& window = product->sz8_data_acquisition;
  EXPECT_EQ(window.label.get(), "SZ8 Acquisition");
  EXPECT_TRUE(window.hidden.get());
  EXPECT_FLOAT_EQ(window.sample_period.value.get(), 100000.0f);
  EXPECT_EQ(window.sample_period.units.get(), "\u00b5s");
  // The columns are read after collect(). They must be the channel objects themselves, in channel
  // order, which the comparison of addresses below checks.
  window.collect();
  const auto columns = window.visibleChannels();
  ASSERT_EQ(columns.size(), 4u);
  for (unsigned k = 0; k < 4; ++k) EXPECT_EQ(columns[k], &adc().channel_[k]);
}

// Follows settings of the converter out to the timers and lines. Each change must arrive within
// the set() call, since nothing advances the simulated time between a set and its check.
TEST_F(SZ8Test, TimersAndRangeLinesFollowTheConverterSettings) {
  make();
  EXPECT_NEAR(conversionTimer(), 1000.0, 0.01);
  EXPECT_DOUBLE_EQ(product->timer_6.clock_frequency.value.get(), 10000000.0);
  EXPECT_EQ(rangeLines(), 4u);
  adc().integration_frequency.value.set(1500.0);
  EXPECT_NEAR(conversionTimer(), 1500.0, 0.01);
  adc().external_integrators.clock_frequency.value.set(4000000.0);
  EXPECT_DOUBLE_EQ(product->timer_6.clock_frequency.value.get(), 4000000.0);
  // Goes through all eight indices, so each combination of the three lines occurs once. The range
  // is one setting for the whole board: every channel's front end has to select the same name, or
  // its scaling would not fit the capacitor that is switched in.
  for (unsigned index = 0; index < 8; ++index) {
    adc().external_integrators.range.value.set("range_" + std::to_string(index));
    EXPECT_EQ(rangeLines(), index);
    for (AnalogInIO& channel : adc().channel_)
      EXPECT_EQ(channel.frontend.getSelectedName(), "range_" + std::to_string(index));
  }
}

TEST_F(SZ8Test, ChannelsMeasureTheStandInCurrentsOnTheSelectedRange) {
  make();
  adc().sample_frequency.value.set(1000.0);
  adc().processPackets();
  simulated->advance(20);
  adc().processPackets();
  // The sources are in amperes and the values in nA: for k = 2 the source is 75e-9 A and the
  // channel must read 75.
  for (unsigned k = 0; k < 4; ++k) EXPECT_NEAR(adc().channel_[k].value.get(), 25.0 * (k + 1), 0.01) << k;
  // On the 12 pF range (50 pC at 1 kHz) the fourth channel's 100 nA clips.
  adc().external_integrators.range.value.set("range_1");
  // Two rounds of advancing and reading follow the range change, and the checks look at the values
  // left by the last one.
  simulated->advance(5);
  adc().processPackets();
  simulated->advance(5);
  adc().processPackets();
  // At 1 kHz one integration lasts 1 ms, so 25 nA collect 25 pC, which fits into the 50 pC of this
  // range and reads as before. The fourth channel would collect 100 pC; it stops at 50 pC, reads
  // 50 nA and raises its overrange flag. The second channel lies exactly on the limit and is not
  // checked.
  EXPECT_NEAR(adc().channel_[0].value.get(), 25.0, 0.01);
  EXPECT_TRUE(adc().channel_[3].overrange.value.get());
  EXPECT_NEAR(adc().channel_[3].value.get(), 50.0, 0.01);
}

// A reset runs the conversion timer at 10 kHz for a time and then returns it to the configured
// rate. The configured 1000 Hz must stay untouched meanwhile, because it is the value to return
// to.
TEST_F(SZ8Test, FrontEndResetShowsInTheConversionTimer) {
  make();
  adc().external_integrators.reset.value.set(true);
  EXPECT_NEAR(conversionTimer(), 10000.0, 0.1);
  EXPECT_DOUBLE_EQ(adc().integration_frequency.value.get(), 1000.0);
  // The test root keeps timeouts in a list and does not run them by itself. Exactly one is
  // expected, and the test calls its callback by hand in place of waiting for the end of the
  // reset.
  ASSERT_EQ(root.timeouts.size(), 1u);
  root.timeouts[0].second();
  EXPECT_NEAR(conversionTimer(), 1000.0, 0.01);
}

// The calibration flag switches the samples to charge in pC and back to current in nA. Collecting
// a zero offset raises the same flag, so both activities end up with the same unit.
TEST_F(SZ8Test, CalibrationFlagSetsTheUnit) {
  make();
  DigitalIO& calibrating = product->calibration.calibrating;
  calibrating.value.set(true);
  EXPECT_EQ(adc().adc_unit.value.get(), "adc_unit_pC");
  EXPECT_EQ(adc().channel_[0].units.get(), "pC");
  calibrating.value.set(false);
  EXPECT_EQ(adc().adc_unit.value.get(), "adc_unit_nA");
  // Here the flag is not set directly: it must follow the offset correction up and down, and the
  // unit with it. If the flag stayed up after collecting, the channels would go on showing pC.
  adc().offset_correction.collecting.value.set(true);
  EXPECT_TRUE(calibrating.value.get());
  EXPECT_EQ(adc().adc_unit.value.get(), "adc_unit_pC");
  adc().offset_correction.collecting.value.set(false);
  EXPECT_FALSE(calibrating.value.get());
  EXPECT_EQ(adc().adc_unit.value.get(), "adc_unit_nA");
}

// The window must miss no packet and count none twice. Its count is compared with the number of
// packets received, so it has to be collecting before the first packet arrives.
TEST_F(SZ8Test, WindowTakesOneRowPerUpdateOfTheFourthChannel) {
  make();
  TableWindowAcquisition& window = product->sz8_data_acquisition;
  window.collect();
  // No start trigger source: the first poll starts it.
  ASSERT_TRUE(window.armed.value.get());
  adc().sample_frequency.value.set(1000.0);
  adc().processPackets();
  simulated->advance(7);
  adc().processPackets();
  EXPECT_EQ(window.sample_count.value.get(), adc().packet_inbox.packets_received.value.get());
  // At 1 kHz, 7 ms give about seven samples; the bound of six leaves room for where the first one
  // falls. It also keeps the equality above from passing with two zeros.
  EXPECT_GE(window.sample_count.value.get(), 6u);
}

// ------------------------------------------------------------------ lines, pads and timers

TEST_F(SZ8Test, RangeLinesCarryTheBitsOfTheSelectedRange) {
  // Bits 0, 1 and 2 on "gpio_1" 12, "gpio_0" 26 and "gpio_0" 27.
  make();
  // An option's name and the line levels it must give, with bit 0 for the first line: 5 is binary
  // 101, so the first and third lines are high and the second is low.
  struct Case {
    const char* option;
    unsigned bits;
  } const cases[] = {{"range_0", 0u}, {"range_5", 5u}, {"range_7", 7u}, {"range_3", 3u}};
  for (const Case& c : cases) {
    adc().external_integrators.range.value.set(c.option);
    // Stops the test if the select did not take the option, so that a wrong level below can be put
    // down to the lines and not to a rejected name.
    ASSERT_EQ(adc().external_integrators.range.value.get(), c.option);
    EXPECT_EQ(rangeLines(), c.bits) << c.option;
    for (unsigned bit = 0; bit < 3; ++bit)
      EXPECT_EQ(product->rangeLine(bit).command.value.get(), ((c.bits >> bit) & 1) != 0) << c.option << " " << bit;
  }
  // The select takes no name that is none of its options; a name that is
  // no range gives index 0, all lines low.
  adc().external_integrators.range.value.set("no_such_range");
  EXPECT_NE(adc().external_integrators.range.value.get(), "no_such_range");
  std::uint16_t index = 9;
  EXPECT_FALSE(ddc112::range_index("no_such_range", index));
  adc().external_integrators.range.value.set("range_0");
  EXPECT_EQ(rangeLines(), 0u);
  // Compares addresses: rangeLine() hands out the channel inside the GPIO module, not a copy, so a
  // command through either name drives the same pin.
  EXPECT_EQ(&product->rangeLine(0), &product->gpio_1[12]);
  EXPECT_EQ(&product->rangeLine(1), &product->gpio_0[26]);
  EXPECT_EQ(&product->rangeLine(2), &product->gpio_0[27]);
}

// Builds the product without make() to see the lines between construction and start. The front end
// must never see undriven range lines, even while the configured range is still waiting to be
// applied.
TEST_F(SZ8Test, RangeLinesAreSetAtConstructionAndForAConfiguredRange) {
  VTree tree;
  tree.setParent(&root);
  tree.set("name", "sz8");
  product = std::make_unique<SZ8>(tree);
  // Before the start passes the range is not applied yet: the lines are
  // driven, all low.
  for (unsigned bit = 0; bit < 3; ++bit) {
    // A value that was never set could also read as false. Asking isUnset() first tells a line
    // that is commanded low from one that nobody has commanded.
    EXPECT_FALSE(product->rangeLine(bit).command.value.isUnset()) << bit;
    EXPECT_FALSE(product->rangeLine(bit).command.value.get()) << bit;
  }
  // Started, they carry the default range_4, or the configured range.
  product->init();
  EXPECT_EQ(rangeLines(), 4u);
  // make() replaces the product by a new one whose range comes from the configuration. Index 5
  // differs from the default 4, so a start that ignored the configuration would show.
  make(VTree().set("sz8_adc/external_integrators/range/value", "range_5"));
  EXPECT_EQ(rangeLines(), 5u);
}

// Covers both ways a frequency reaches its timer: at the start, and by a later change. The clock
// is read from the simulated timer, since the node alone would not prove that the output changed.
TEST_F(SZ8Test, TimersTakeTheConverterFrequenciesWhenTheyComeUpAndOnEveryChange) {
  // A configured clock: it is there before the board follows its changes,
  // so only the timer's own start event brings it to "timer_6".
  make(VTree().set("sz8_adc/external_integrators/clock_frequency/value", "4000000"));
  EXPECT_NEAR(clockTimer(), 4000000.0, 1.0);
  EXPECT_NEAR(conversionTimer(), 1000.0, 0.01);
  adc().external_integrators.clock_frequency.value.set(2000000.0);
  EXPECT_NEAR(clockTimer(), 2000000.0, 1.0);
  // The integration frequency is set through the converter group here, and must reach the
  // conversion timer just as it does when set on the ADC node.
  adc().external_integrators.integration_frequency.value.set(2000.0);
  EXPECT_NEAR(conversionTimer(), 2000.0, 0.01);
  adc().external_integrators.integration_frequency.value.set(500.0);
  EXPECT_NEAR(conversionTimer(), 500.0, 0.01);
}

// Walks through the init stages to show when the test current can be switched on. The line is held
// low up to the end of the start, so that no test current flows into the inputs while the board
// comes up.
TEST_F(SZ8Test, TestCurrentLineIsOffUntilTheProductIsInitialisedThenFollowsTestMode) {
  VTree tree;
  tree.setParent(&root);
  tree.set("name", "sz8");
  product = std::make_unique<SZ8>(tree);
  GPIOModule::Channel& line = product->test_current_line;
  EXPECT_EQ(&line, &product->gpio_1[17]);
  EXPECT_FALSE(line.command.value.isUnset());
  EXPECT_FALSE(line.command.value.get());
  product->init0();
  // Raised on purpose before init1(): only then does a low level afterwards prove that this stage
  // set it.
  line.command.value.set(true);
  // The board's own reset line keeps what it had: SZ8 replaces the board's
  // start levels by its own.
  product->resetLine().command.value.set(false);
  product->init1();
  EXPECT_FALSE(line.command.value.get());
  EXPECT_FALSE(product->resetLine().command.value.get());
  // Not initialised yet: test_mode does not reach the line.
  adc().external_integrators.test_mode.value.set(true);
  EXPECT_FALSE(line.command.value.get());
  // Put back before the remaining stages, so that switching test mode on after them is a real
  // change of value and not a repeat.
  adc().external_integrators.test_mode.value.set(false);
  product->init2();
  product->init3();
  sim::GpioBank* bank1 = simulated->memory().model<sim::GpioBank>("gpio1");
  adc().external_integrators.test_mode.value.set(true);
  EXPECT_TRUE(line.command.value.get());
  // The command is only the request; the bank's level shows that it arrived at the pin.
  EXPECT_TRUE(bank1->level(17));
  adc().external_integrators.test_mode.value.set(false);
  EXPECT_FALSE(line.command.value.get());
  EXPECT_FALSE(bank1->level(17));
}

using PadWrite = sim::PhysicalMemory::Write;

// Keeps the writes that fall into the AM335x pad configuration registers, in their order. Writes
// to other registers in between are dropped, so they do not break up the sequence the tests look
// for.
std::vector<PadWrite> sz8_pad_writes(const std::vector<PadWrite>& log) {
  std::vector<PadWrite> pads;
  for (const PadWrite& w : log)
    if (w.physical >= 0x44E10800 && w.physical < 0x44E10A00) pads.push_back(w);
  return pads;
}

// The board's group A, then the product's nine pads.
std::vector<PadWrite> sz8_group_a() {
  // The expected sequence of pad writes, 26 in all. The 17 pads of the board come first with the
  // same word; the nine of the product are all among them and are written again. The later write
  // wins: 0x44E10898 first gets 0x2F and ends with 0x4A. In the opposite order the board's word
  // would remain and the product's pin functions would be lost.
  std::vector<PadWrite> expected;
  for (std::uint32_t offset : {0x998, 0x99C, 0x9A0, 0x9A4, 0x9A8, 0x9AC, 0x880, 0x884, 0x898, 0x830, 0x894, 0x834,
                               0x828, 0x88C, 0x82C, 0x8DC, 0x844})
    expected.push_back({0x44E10000u + offset, 4, 0x2F});
  const std::vector<PadWrite> own = {{0x44E10898, 4, 0x4A}, {0x44E10894, 4, 0x4A}, {0x44E10998, 4, 0x2E},
                                     {0x44E1099C, 4, 0x2E}, {0x44E109A0, 4, 0x2E}, {0x44E109A4, 4, 0x2E},
                                     {0x44E109A8, 4, 0x4D}, {0x44E10834, 4, 0x2E}, {0x44E109AC, 4, 0x37}};
  expected.insert(expected.end(), own.begin(), own.end());
  return expected;
}

// Whether `part` appears in `whole` as one run.
bool sz8_contains_run(const std::vector<PadWrite>& whole, const std::vector<PadWrite>& part) {
  // The writes must follow each other without a gap and in order; other pad writes may come before
  // or after them.
  return std::search(whole.begin(), whole.end(), part.begin(), part.end()) != whole.end();
}

// The pads are set twice, in the constructor and again in init1(), and the write log is cleared
// between the two so that each is proved by its own writes. The line directions are checked after
// the last stage.
TEST_F(SZ8Test, PadsAfterTheBoardsGroupAAndTheLineDirectionsOnceTheBanksAreMapped) {
  simulated->memory().clearWriteLog();
  VTree tree;
  tree.setParent(&root);
  tree.set("name", "sz8");
  product = std::make_unique<SZ8>(tree);
  // The constructor's own call.
  EXPECT_TRUE(sz8_contains_run(sz8_pad_writes(simulated->memory().writeLog()), sz8_group_a()));
  product->init0();
  simulated->memory().clearWriteLog();
  product->init1();
  EXPECT_TRUE(sz8_contains_run(sz8_pad_writes(simulated->memory().writeLog()), sz8_group_a()));
  product->init2();
  product->init3();

  sim::GpioBank* bank0 = simulated->memory().model<sim::GpioBank>("gpio0");
  sim::GpioBank* bank1 = simulated->memory().model<sim::GpioBank>("gpio1");
  sim::GpioBank* bank3 = simulated->memory().model<sim::GpioBank>("gpio3");
  EXPECT_TRUE(bank0->outputEnabled(26));
  EXPECT_TRUE(bank0->outputEnabled(27));
  EXPECT_TRUE(bank1->outputEnabled(12));
  EXPECT_TRUE(bank1->outputEnabled(17));
  // The one input among the product's lines. The isUnset() check that follows makes sure it was
  // made an input by a command and was not merely left alone.
  EXPECT_FALSE(bank3->outputEnabled(21));
  EXPECT_FALSE(product->pull_up_input.output_enable.value.isUnset());
  EXPECT_EQ(&product->pull_up_input, &product->gpio_3[21]);
  // The product's words stand over the board's group A.
  EXPECT_EQ(simulated->memory().read32(0x44E10898), 0x4Au);
  EXPECT_EQ(simulated->memory().read32(0x44E109A8), 0x4Du);
  EXPECT_EQ(simulated->memory().read32(0x44E109AC), 0x37u);

  // Once more: the same pads hold the same words, the product's lines the
  // same directions.
  const auto lines = [&] {
    // Takes a snapshot of the directions of the product's five lines, to be compared before and
    // after the repeated calls.
    return std::vector<bool>{bank0->outputEnabled(26), bank0->outputEnabled(27), bank1->outputEnabled(12),
                             bank1->outputEnabled(17), bank3->outputEnabled(21)};
  };
  const std::vector<bool> directions = lines();
  std::vector<std::uint32_t> before;
  for (const PadWrite& w : sz8_group_a()) before.push_back(simulated->memory().read32(w.physical));
  // Both calls must be repeatable on a running board. muxGroupA() may pass through the board's
  // words on the way, since the comparison looks only at the words and directions that remain at
  // the end.
  product->muxGroupA();
  product->resetOutputs();
  std::vector<std::uint32_t> after;
  for (const PadWrite& w : sz8_group_a()) after.push_back(simulated->memory().read32(w.physical));
  EXPECT_EQ(after, before);
  EXPECT_EQ(lines(), directions);
}

// ------------------------------------------------------------------ bias supply and window

TEST_F(SZ8Test, BiasSupplyOnI2C2WithItsRolesAndSettings) {
  // The bias supply is a second HighVoltage on its own converter chip, with the gains and pin
  // roles that its module needs. Its voltage command gain is negative: -50 V at -100 V/V take +0.5
  // V on the command DAC.
  make();
  HighVoltage& bias = product->bias_voltage;
  EXPECT_EQ(bias.label.get(), "High Voltage Bias");
  EXPECT_EQ(bias.detail.get(),
            "The high voltage power supply, which controls the bias voltage used by the integrator front end.");
  EXPECT_EQ(std::string(bias._das.getName()), "bias_das");
  EXPECT_EQ(bias._das.getParent(), &product->i2c2);
  EXPECT_EQ(bias._das.address.value.get(), 17);
  EXPECT_EQ(std::string(bias._eeprom.getName()), "bias_eeprom");
  EXPECT_DOUBLE_EQ(bias.voltage_command_gain.value.get(), -100);
  EXPECT_DOUBLE_EQ(bias.monitor_voltage_internal_gain.value.get(), -500);
  EXPECT_FALSE(bias.monitor_voltage_external_installed.value.get());
  EXPECT_DOUBLE_EQ(bias.monitor_voltage_external_gain.value.get(), -1000);
  EXPECT_TRUE(bias.current_limit_installed.value.get());
  EXPECT_DOUBLE_EQ(bias.current_limit_gain.value.get(), 2000);
  EXPECT_TRUE(bias.monitor_current_installed.value.get());
  EXPECT_DOUBLE_EQ(bias.monitor_current_gain.value.get(), 2000);
  // The roles' pins: enable 5, voltage command 4, current limit 3,
  // auxiliary command 6; monitors on 7 (external), 1 (internal), 2
  // (current) and 0 (auxiliary).
  for (unsigned pin : {5u}) EXPECT_TRUE(bias._das.channels[pin].gpo_enable.value.get()) << pin;
  for (unsigned pin : {4u, 3u, 6u}) EXPECT_TRUE(bias._das.channels[pin].dac_enable.value.get()) << pin;
  for (unsigned pin : {7u, 1u, 2u, 0u}) EXPECT_TRUE(bias._das.channels[pin].adc_enable.value.get()) << pin;
  // The enable output is the pin's own command node, not a copy, so enabling the supply acts
  // directly on pin 5.
  EXPECT_EQ(&bias.enable_output, &bias._das.channels[5].gpo_command);
  // 2000 µA at 2000 µA/V on the limit's DAC; the command's full scale
  // at -100 V/V is a negative maximum.
  EXPECT_NEAR(bias._das.channels[3].dac_command.value.get(), 1.0, 1e-9);
  EXPECT_LT(bias.maximum_voltage.value.get(), 0.0);
  // The board's own supply stays as it was.
  EXPECT_EQ(std::string(product->high_voltage._das.getName()), "hv_das");
  // Both supplies are of the same type, so settings meant for the bias supply must not end up on
  // this one.
  EXPECT_DOUBLE_EQ(product->high_voltage.voltage_command_gain.value.get(), 200);
}

// Uses values set by hand, without packets, to show which channel makes a row. A row must wait for
// the fourth channel because by then the other three have their values of the same sample.
TEST_F(SZ8Test, WindowRowsCountOnlyTheFourthChannelsUpdates) {
  make();
  TableWindowAcquisition& window = product->sz8_data_acquisition;
  window.collect();
  adc().channel_[3].value.set(1.0);
  // The count after a first update is the reference, so the test does not depend on how many rows
  // the start of the acquisition made.
  const auto rows = window.sample_count.value.get();
  for (int i = 0; i < 5; ++i)
    for (unsigned k = 0; k < 3; ++k) adc().channel_[k].value.set(10.0 * k + i);
  // The 15 updates of the first three channels, each with a new value, have added nothing.
  EXPECT_EQ(window.sample_count.value.get(), rows);
  // The values 2, 3 and 4 differ from each other and from the 1.0 before, so each set is a change
  // and gives one row.
  for (int i = 0; i < 3; ++i) adc().channel_[3].value.set(2.0 + i);
  EXPECT_EQ(window.sample_count.value.get(), rows + 3);
}

// ------------------------------------------------------------------ pages

// The first "path" in the element's subtree, "" when there is none.
std::string sz8_first_path(const HTML& element) {
  // An element without a path gives an empty string, which no check for a node's path matches.
  std::vector<std::string> paths;
  test::collect_paths(element, paths);
  return paths.empty() ? std::string() : paths.front();
}

// Takes the exact path only; a path below it does not count, unlike in sz8_mentions().
bool sz8_has_path(const HTML& element, const std::string& path) {
  std::vector<std::string> paths;
  test::collect_paths(element, paths);
  return std::find(paths.begin(), paths.end(), path) != paths.end();
}

// Looks at the first path alone, which tells which node an element is built for. The slash added
// to the node's path keeps similar names apart: ".../channel_1/value" belongs to channel_1, but
// ".../channel_10" does not.
bool sz8_about(const HTML& element, const Node& node) {
  const std::string path = sz8_first_path(element);
  return path == node.getPath() || path.rfind(node.getPath() + "/", 0) == 0;
}

// Whether a path in the element's subtree is the node's or one below it.
bool sz8_mentions(const HTML& element, const Node& node) {
  std::vector<std::string> paths;
  test::collect_paths(element, paths);
  // Searches all paths, which the checks for absence need: a node further down in the element
  // would escape sz8_about().
  return std::any_of(paths.begin(), paths.end(), [&node](const std::string& path) {
    return path == node.getPath() || path.rfind(node.getPath() + "/", 0) == 0;
  });
}

// The value panel and the chart must show the same channels in the same order. Both look at the
// hidden flags when they are rendered, so hiding a channel takes effect without a new start.
TEST_F(SZ8Test, ValueAndChartShowTheVisibleChannels) {
  make();
  HTML value("div");
  product->renderValueHTML(value);
  // Five children: the unit select, then the four channels. Hence the k + 1 in the loop below.
  ASSERT_EQ(value.childCount(), 5u) << test::written(value);
  EXPECT_TRUE(sz8_about(value.child(0), adc().adc_unit));
  EXPECT_NE(test::attr(value.child(0), "class").find("bp5-inline"), std::string::npos);
  for (unsigned k = 0; k < 4; ++k) {
    EXPECT_TRUE(sz8_about(value.child(k + 1), adc().channel_[k])) << k;
    EXPECT_NE(test::attr(value.child(k + 1), "class").find("bp5-inline bp5-large"), std::string::npos);
  }

  HTML links("div");
  product->renderLinksHTML(links);
  ASSERT_GE(links.childCount(), 1u);
  const HTML& plot = links.child(0);
  EXPECT_EQ(test::attr(plot, "path"), product->getPath() + "/plot");
  EXPECT_EQ(test::attr(plot, "icon"), "timeline-line-chart");
  EXPECT_EQ(test::attr(plot, "label"), "Time Series Plot");
  // No histogram links of the board.
  EXPECT_EQ(test::written(links).find("Histogram"), std::string::npos);
  ASSERT_EQ(plot.childCount(), 1u);
  const HTML& figure = plot.child(0);
  EXPECT_EQ(figure.tag(), "figure");
  EXPECT_EQ(test::attr(figure, "class"), "column grow-1");
  EXPECT_EQ(test::attr(figure, "style"), "width: inherit; height: 100%;");
  // Attributes that the plot reads by name from the element. They are compared as text, so "10"
  // and "10.0" would count as different.
  const std::pair<const char*, const char*> attributes[] = {
      {"line-settings-area", "false"},        {"bottom-axis-label-visible", "true"},
      {"bottom-axis-domain-mode", "fixed_soft"}, {"bottom-axis-rounded", "true"},
      {"bottom-axis-domain-min", "0"},        {"bottom-axis-domain-max", "10"},
      {"right-axis-label-visible", "true"},   {"right-axis-label-text", "Input Current"},
      {"right-axis-format", ".4g"},           {"right-axis-domain-mode", "fixed_soft"},
      {"right-axis-padding", "80"},           {"right-axis-domain-min", "-1"},
      {"right-axis-domain-max", "1"},         {"grid-visible-x", "true"},
      {"grid-visible-y", "true"}};
  for (const auto& [name, text] : attributes) EXPECT_EQ(test::attr(figure, name), text) << name;
  ASSERT_EQ(figure.childCount(), 4u);
  for (unsigned k = 0; k < 4; ++k) {
    EXPECT_EQ(figure.child(k).tag(), "x-data-source");
    EXPECT_EQ(test::attr(figure.child(k), "buffered"), "true");
    EXPECT_TRUE(sz8_about(figure.child(k), adc().channel_[k]));
  }

  // A hidden channel: in neither.
  adc().channel_[1].hidden.set(true);
  HTML fewer("div");
  product->renderValueHTML(fewer);
  // One less than the five above: the unit select and three channels. The chart below has no
  // select and so keeps three sources.
  EXPECT_EQ(fewer.childCount(), 4u);
  EXPECT_FALSE(sz8_mentions(fewer, adc().channel_[1]));
  HTML chart("div");
  product->renderChartsHTML(chart);
  ASSERT_EQ(chart.childCount(), 1u);
  EXPECT_EQ(chart.child(0).childCount(), 3u);
  EXPECT_FALSE(sz8_mentions(chart, adc().channel_[1]));
  EXPECT_TRUE(sz8_has_path(chart, adc().channel_[2].getPath()));
}

// Checks the panel by position, since the order of its parts is part of what the user sees. The
// same product is rendered three times, with a setting changed in between.
TEST_F(SZ8Test, ConfigurationPanelInItsOrder) {
  make();
  HTML page("div");
  product->renderConfigurationHTML(page);
  ASSERT_EQ(page.childCount(), 4u) << test::written(page);
  const HTML& integration = page.child(0);
  EXPECT_EQ(integration.tag(), "details");
  EXPECT_EQ(test::attr(integration, "open"), "true");
  const std::string summary = test::written(integration.child(0));
  EXPECT_NE(summary.find("Integration Configuration"), std::string::npos);
  EXPECT_NE(summary.find("stopwatch"), std::string::npos);
  const Node* controls[] = {&adc().external_integrators.range, &adc().integration_frequency, &adc().sample_frequency,
                            &adc().max_current};
  // The summary is child 0, and the four controls follow it in the order of the array.
  ASSERT_EQ(integration.childCount(), 5u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_TRUE(sz8_about(integration.child(i + 1), *controls[i])) << i;
    EXPECT_NE(test::attr(integration.child(i + 1), "class").find("bp5-inline compact"), std::string::npos);
  }
  EXPECT_NE(test::written(integration.child(1)).find("Integration Capacitor"), std::string::npos);
  EXPECT_TRUE(sz8_about(page.child(1), adc().offset_correction));
  EXPECT_TRUE(sz8_about(page.child(2), product->sz8_data_acquisition));
  EXPECT_EQ(test::attr(page.child(2), "style"), "width: 100%");
  EXPECT_TRUE(sz8_about(page.child(3), product->bias_voltage));
  EXPECT_EQ(test::written(page).find("Device Testing"), std::string::npos);

  // Develop mode adds the test current.
  root.admin.mode.value.set("develop");
  HTML develop("div");
  product->renderConfigurationHTML(develop);
  ASSERT_EQ(develop.childCount(), 5u);
  const HTML& testing = develop.child(4);
  EXPECT_NE(test::written(testing.child(0)).find("Device Testing"), std::string::npos);
  EXPECT_NE(test::written(testing.child(0)).find("lab-test"), std::string::npos);
  ASSERT_EQ(testing.childCount(), 2u);
  EXPECT_TRUE(sz8_about(testing.child(1), adc().external_integrators.test_mode));
  EXPECT_NE(test::attr(testing.child(1), "class").find("bp5-inline bp5-large compact"), std::string::npos);

  // A hidden bias supply is left out, and still works: a new current limit
  // reaches its DAC.
  product->bias_voltage.hidden.set(true);
  HTML hidden("div");
  product->renderConfigurationHTML(hidden);
  // Develop mode is still on, so the count is 5 - 1 = 4: the test section stays and the bias
  // supply is gone.
  EXPECT_EQ(hidden.childCount(), 4u);
  EXPECT_FALSE(sz8_mentions(hidden, product->bias_voltage));
  // The page rendered earlier still has the supply, which shows that the search can find it and
  // that the result above is no accident.
  EXPECT_TRUE(sz8_mentions(page, product->bias_voltage));
  EXPECT_EQ(test::written(hidden).find("High Voltage Bias"), std::string::npos);
  product->bias_voltage.current_limit.value.set(1000.0);
  // 1000 µA at 2000 µA/V are 0.5 V. Hiding concerns the page alone; the supply's connection to its
  // converter stays.
  EXPECT_NEAR(product->bias_voltage._das.channels[3].dac_command.value.get(), 0.5, 1e-9);
}

// ------------------------------------------------------------------ EY8

struct EY8Test : test::SZ8Board {
  // Runs the start stage by stage in order to read the label and the hidden flag after init0(). An
  // earlier product is stopped and destroyed before the new one is built, so two never drive the
  // same simulated board; at the first call the pointer is still empty.
  void makeEY8() {
    VTree tree;
    tree.setParent(&root);
    tree.set("name", "ey8");
    test::stop_and_destroy(ey8);
    ey8 = std::make_unique<EY8>(tree);
    ey8->init0();
    labelBeforeStart = ey8->sz8_data_acquisition.label.get();
    hiddenBeforeStart = ey8->bias_voltage.hidden.get();
    ey8->init1();
    ey8->init2();
    ey8->init3();
  }
  void TearDown() override {
    // The product goes first, while the root and the simulated board of the base still exist,
    // since it hangs on both.
    test::stop_and_destroy(ey8, &root.async);
    test::SZ8Board::TearDown();
  }
  std::unique_ptr<EY8> ey8;
  std::string labelBeforeStart;
  // Starts as true, the opposite of what the test expects, so a missing reading in makeEY8()
  // cannot pass as a visible supply.
  bool hiddenBeforeStart = true;
};

TEST_F(EY8Test, AnSZ8UnderItsOwnNameWithTheBiasSupplyHidden) {
  makeEY8();
  EXPECT_EQ(ey8->label.get(), "EY8");
  EXPECT_EQ(ey8->detail.get(), "EY8 Demonstration");
  EXPECT_EQ(ey8->pruss.pru0.install.value.get(), "sz8_pru0");
  // After init0() the product still carries what it takes over from the SZ8: the window's label
  // and a visible bias supply. Its own label and the hidden flag come in a later stage, so code
  // that runs before then sees the SZ8's settings.
  EXPECT_EQ(labelBeforeStart, "SZ8 Acquisition");
  EXPECT_FALSE(hiddenBeforeStart);
  EXPECT_EQ(ey8->sz8_data_acquisition.label.get(), "EY8 Acquisition");
  EXPECT_TRUE(ey8->bias_voltage.hidden.get());
  HTML page("div");
  ey8->renderConfigurationHTML(page);
  EXPECT_FALSE(sz8_mentions(page, ey8->bias_voltage));
  EXPECT_TRUE(sz8_mentions(page, ey8->sz8_data_acquisition));
  // Still the SZ8's lines.
  ey8->sz8_adc.external_integrators.range.value.set("range_7");
  EXPECT_TRUE(ey8->range_bit_0.command.value.get());
  EXPECT_TRUE(ey8->range_bit_2.command.value.get());
  // The factory must know both products in both spellings, since a configuration names them by
  // such a key.
  for (const char* key : {"sz8", "SZ8", "ey8", "EY8"}) EXPECT_TRUE(NodeFactory::has(key)) << key;
}

}  // namespace
