// The two-channel integrator product on the simulated AM335x: its defaults
// and children, and how it drives the converter: the clock and conversion
// timers and the range lines, seen in the simulated registers and through
// the board's firmware stand-in.

#include "products/EV6.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Ev6Board.h"
#include "core/AdminManager.h"
#include "core/NodeFactory.h"
#include "core/subs/JSONSubscriptionSession.h"
#include "formats/HTML.h"
#include "support/HtmlElements.h"
#include "support/StopAndDestroy.h"

namespace {

using EV6Test = test::EV6Board;

TEST_F(EV6Test, DefaultsAndChildren) {
  make();
  EXPECT_EQ(product->label.get(), "EV6");
  EXPECT_EQ(product->detail.get(), "Dual Channel Charge Integrator");
  EXPECT_EQ(product->pruss.pru0.install.value.get(), "ev6_pru0");
  EXPECT_EQ(std::string(product->adc.getName()), "adc");
  EXPECT_EQ(product->adc.label.get(), "Analog_IN");
  EXPECT_EQ(std::string(product->calibration.getName()), "calibration");
  EXPECT_EQ(product->calibration.label.get(), "Calibration");
  EXPECT_EQ(product->calibration.icon.get(), "clean");
  // The product is compared by address, so the calibration has to refer back to this very instance
  // and not to an equal copy.
  EXPECT_EQ(&product->calibration.product(), product.get());
  DigitalIO& calibrating = product->calibration.calibrating;
  EXPECT_FALSE(calibrating.value.get());
  EXPECT_TRUE(calibrating.readonly.get());
  EXPECT_EQ(calibrating.detail.get(), "If device is in calibration or zero offset");
  EV6DoseController& controller = product->ev6_dose_controller;
  EXPECT_EQ(std::string(controller.getName()), "ev6_dose_controller");
  EXPECT_EQ(controller.delta_time.label.get(), "Delta Time");
  EXPECT_EQ(controller.delta_time.detail.get(), "The time between samples of the controller.");
  EXPECT_TRUE(controller.delta_time.readonly.get());
  EXPECT_FALSE(controller.registersLocked());
  // The controller works on the product's table and the root's administration.
  EXPECT_EQ(std::string(product->control_point_table.getName()), "control_point_table");
  EXPECT_EQ(product->control_point_table.label.get(), "Control Point Table");
  // The table has to stand before the controller among the product's children. A changed order of
  // construction shows up here even if both nodes still exist.
  EXPECT_LT(product->control_point_table.getIndex(), controller.getIndex());
  EXPECT_EQ(&controller.table(), &product->control_point_table);
  EXPECT_EQ(&controller.admin(), &root.admin);
  for (unsigned bit = 0; bit < 3; ++bit) EXPECT_TRUE(product->rangeLine(bit).output_enable.value.get()) << bit;
}

TEST_F(EV6Test, TheConfigurationWinsAndTheFactoryKnowsBothNames) {
  make(VTree().set("pruss/pru0/install/value", "hello").set("label", "Beam Line 2"));
  EXPECT_EQ(product->pruss.pru0.install.value.get(), "hello");
  EXPECT_EQ(product->label.get(), "Beam Line 2");
  // The product is stopped and destroyed before the factory is asked, so the lookup cannot depend
  // on a living instance. Both spellings of the name have to be registered.
  test::stop_and_destroy(product);
  for (const char* name : {"ev6", "EV6"}) EXPECT_TRUE(NodeFactory::has(name)) << name;
}

// The converter's settings are changed on the ADC node, and the results are read from the timer
// node and through the fixture's conversionTimer() and rangeLines(). That covers the path from a
// setting to the hardware.
TEST_F(EV6Test, TimersAndRangeLinesFollowTheConverterSettings) {
  make();
  EXPECT_DOUBLE_EQ(product->timer_4.clock_frequency.value.get(), 10000000.0);
  EXPECT_NEAR(conversionTimer(), 500.0, 0.01);
  EXPECT_EQ(rangeLines(), 4u);
  adc().integration_frequency.value.set(1500.0);
  // The conversion timer runs at half the integration frequency: 1500 Hz gives 750 Hz, just as
  // 3000 Hz gives 1500 Hz in RangePinsTimersAndTestLine.
  EXPECT_NEAR(conversionTimer(), 750.0, 0.01);
  adc().external_integrators.clock_frequency.value.set(4000000.0);
  EXPECT_DOUBLE_EQ(product->timer_4.clock_frequency.value.get(), 4000000.0);
  // The number in the range's name goes out unchanged as a three-bit code on the lines, so all
  // eight codes from 0 to 7 are tried. The 4 read before any range was set is the default range_4.
  for (unsigned code = 0; code < 8; ++code) {
    adc().external_integrators.range.value.set("range_" + std::to_string(code));
    EXPECT_EQ(rangeLines(), code);
  }
}

TEST_F(EV6Test, ChannelsMeasureTheStandInCurrents) {
  make();
  adc().sample_frequency.value.set(1000.0);
  // Packets are taken once after the new sample frequency, then time is advanced and packets are
  // taken twice more, so the values checked below come from samples made after the change. The
  // range change further down repeats the same sequence.
  adc().processPackets();
  simulated->advance(10);
  adc().processPackets();
  simulated->advance(10);
  adc().processPackets();
  EXPECT_NEAR(adc().channel_[0].value.get(), 30.0, 0.01);
  EXPECT_NEAR(adc().channel_[1].value.get(), 60.0, 0.01);
  EXPECT_EQ(adc().channel_[0].units.get(), "nA");
  // On the 12 pF range (50 pC at 1 kHz) the second channel's 60 nA clips.
  adc().external_integrators.range.value.set("range_1");
  adc().processPackets();
  simulated->advance(10);
  adc().processPackets();
  simulated->advance(10);
  adc().processPackets();
  EXPECT_NEAR(adc().channel_[0].value.get(), 30.0, 0.01);
  // 50 pC per 1 ms sample is 50 nA at most. Channel 2 would collect 60 pC in that time and stops
  // at 50 nA with its overrange flag set, while the 30 pC of channel 1 fit and leave its flag
  // clear.
  EXPECT_NEAR(adc().channel_[1].value.get(), 50.0, 0.01);
  EXPECT_TRUE(adc().channel_[1].overrange.value.get());
  EXPECT_FALSE(adc().channel_[0].overrange.value.get());
  adc().processPeriodicData();
  // 1000 is one period at 1 kHz counted in microseconds. It is read only after
  // processPeriodicData() has run.
  EXPECT_DOUBLE_EQ(adc().conversion_period.value.get(), 1000.0);
}

TEST_F(EV6Test, TheProductsPartsInTheirPlaces) {
  make();
  EXPECT_FALSE(product->pwm_0.hidden.get());
  EXPECT_FALSE(product->pwm_1.hidden.get());
  EXPECT_EQ(product->led_driver.getParent(), &product->i2c2);
  EXPECT_EQ(product->led_driver.address.value.get(), 3);
  AnalogInIO& sum = product->channel_sum;
  EXPECT_EQ(sum.getParent(), &product->adc);
  EXPECT_EQ(sum.label.get(), "Channel Sum");
  EXPECT_EQ(sum.detail.get(), "The sum of all input channels.");
  EXPECT_EQ(sum.color.get(), "white");
  EXPECT_FALSE(sum.overrange.hidden.get());
  EXPECT_TRUE(sum.readonly.get());
  // The port's pins: the PRU lines, the PWM outputs and no process signals.
  DigitalExpansion& port = product->digital_expansion;
  HardDigitalIO* pins[] = {&port.d1, &port.d2, &port.d3, &port.d4};
  const char* pwm_labels[] = {"PWM 0 A Output", "PWM 0 B Output", "PWM 1 A Output", "PWM 1 B Output"};
  // Each pin has to offer its own PWM output under the label of the same position, and the plain
  // PRU input mode has to be hidden on all four.
  for (unsigned i = 0; i < 4; ++i) {
    const Vertex* pwm = pins[i]->mode.findChild("pwm");
    ASSERT_NE(pwm, nullptr);
    EXPECT_EQ(static_cast<const Node*>(pwm)->label.get(), pwm_labels[i]);
    EXPECT_FALSE(static_cast<const Node*>(pwm)->hidden.get());
    EXPECT_TRUE(static_cast<const Node*>(pins[i]->mode.findChild("pru_input"))->hidden.get());
    if (i < 3) {
      EXPECT_EQ(pins[i]->pru_gpio_index.value.get(), 4 + i);
    }
  }
  EXPECT_TRUE(port.d4.process_signal.hidden.get());
  EXPECT_TRUE(static_cast<const Node*>(port.d4.mode.findChild("pru_output"))->hidden.get());
  // Despite its name, register_offset holds the full physical address here, not an offset from the
  // control module's base at 0x44E10000. FixedPadsAndDirectionsAtTheStartPass filters the write
  // log by the same kind of address.
  const std::pair<PinConfig*, std::uint32_t> pads[] = {
      {&product->d1_gpio, 0x44E10950}, {&product->d1_aux1, 0x44E10964}, {&product->d1_aux2, 0x44E109A0},
      {&product->d1_aux3, 0x44E10980}, {&product->d2_gpio, 0x44E10954}, {&product->d2_aux1, 0x44E10984},
      {&product->d2_aux2, 0x44E109A4}, {&product->d3_gpio, 0x44E10848}, {&product->d3_aux1, 0x44E109B4},
      {&product->d3_aux2, 0x44E109A8}, {&product->d3_aux3, 0x44E10958}, {&product->d4_gpio, 0x44E1084C},
      {&product->d4_aux1, 0x44E1095C}};
  for (const auto& [pad, address] : pads) EXPECT_EQ(pad->register_offset.value.get(), address) << pad->getName();
  for (FigureTooltipIO* tooltip : {&product->figure_tooltip, &product->table_figure_tooltip}) {
    EXPECT_EQ(tooltip->time_unit.value.get(), "\u00b5s");
    EXPECT_FALSE(tooltip->x_axis_lines_disabled.value.get());
  }
  // The controller's inputs: channel 1 scales, the sum is shown.
  EV6DoseController& controller = product->ev6_dose_controller;
  EXPECT_EQ(&controller.scaleChannel(), &product->adc.channel_[0]);
  EXPECT_EQ(&controller.shownChannel(), &sum);
  EXPECT_EQ(&controller.product(), product.get());
  // The interlock is a member of the product, but in the tree it hangs below the root's write
  // permit for protected IO. That place is what lets a running acquisition block protected writes,
  // as AnActiveAcquisitionRefusesALiveDataSetOfAProtectedIO shows.
  EXPECT_EQ(product->data_acquisition_interlock.getParent(), &root.admin.permission.protected_.write_permit);
}

// Channel 2 is the trigger of the sum: a new value there adds the value channel 1 holds at that
// moment, and takes over channel 2's timestamp and the overrange of both channels. Channel 1
// therefore has to be written first in each round.
TEST_F(EV6Test, ChannelSumFollowsChannelTwoWithItsTimeAndOverrange) {
  make();
  TableWindowAcquisition& window = adc().data_acquisition;
  // The columns are read after collect(). The sum has to be the third one, behind the two
  // channels.
  window.collect();
  const std::vector<IO<float>*> columns = window.visibleChannels();
  ASSERT_EQ(columns.size(), 3u);
  EXPECT_EQ(columns[2], &product->channel_sum);
  window.active.value.set(true);
  // The count is taken before the first channel value is written, so the difference at the end
  // covers every write of this test.
  const unsigned before = window.sample_count.value.get();

  adc().channel_[0].value.set(1.5f);
  adc().channel_[1].value.setAlwaysAt(-0.5f, 123456789);
  // 1.5 from channel 1 and -0.5 from channel 2 give 1.0. The timestamp is the one given with
  // channel 2's value, not the time of the calculation.
  EXPECT_FLOAT_EQ(product->channel_sum.value.get(), 1.0f);
  EXPECT_EQ(product->channel_sum.value.timestamp(), 123456789u);
  EXPECT_FALSE(product->channel_sum.overrange.value.get());
  // Over range on either channel marks the sum.
  adc().channel_[1].overrange.value.set(true);
  // The value is the same -0.5 as before, and yet the sum has to be worked out again to pick up
  // the new overrange flag. This needs a write that notifies even when the value does not change;
  // an update on change only would leave the old flag and timestamp.
  adc().channel_[1].value.setAlwaysAt(-0.5f, 123456800);
  EXPECT_TRUE(product->channel_sum.overrange.value.get());
  EXPECT_EQ(product->channel_sum.overrange.value.timestamp(), 123456800u);
  adc().channel_[1].overrange.value.set(false);
  adc().channel_[0].overrange.value.set(true);
  adc().channel_[1].value.setAlwaysAt(2.0f, 123456900);
  // Only channel 1 is over range now, so the sum has to look at both flags and not just at that of
  // the channel that triggered it.
  EXPECT_TRUE(product->channel_sum.overrange.value.get());
  EXPECT_FLOAT_EQ(product->channel_sum.value.get(), 3.5f);
  adc().channel_[0].overrange.value.set(false);
  adc().channel_[1].value.setAlwaysAt(2.0f, 123457000);
  EXPECT_FALSE(product->channel_sum.overrange.value.get());
  // One acquisition step per value of channel 2, none for channel 1.
  adc().channel_[0].value.set(7.0f);
  // Channel 2 was written four times, two of them with an unchanged value, which gives four steps.
  // The two writes to channel 1, 1.5 and 7.0, and the changes of the overrange flags add none.
  EXPECT_EQ(window.sample_count.value.get(), before + 4);
}

TEST_F(EV6Test, RangePinsTimersAndTestLine) {
  make();
  adc().external_integrators.range.value.set("range_6");
  EXPECT_FALSE(product->rangeLine(0).command.value.get());
  EXPECT_TRUE(product->rangeLine(1).command.value.get());
  EXPECT_TRUE(product->rangeLine(2).command.value.get());
  EXPECT_EQ(rangeLines(), 6u);
  adc().external_integrators.range.value.set("range_0");
  for (unsigned bit = 0; bit < 3; ++bit) EXPECT_FALSE(product->rangeLine(bit).command.value.get()) << bit;
  EXPECT_EQ(rangeLines(), 0u);

  // The board's range change writes the lines under the controller's lock.
  std::vector<bool> locked;
  product->rangeLine(1).command.value.get(EVENT_VALUE_CHANGED).connect(
      [&] { locked.push_back(product->ev6_dose_controller.registersLocked()); });
  adc().external_integrators.range.value.set("range_2");
  // An empty list would mean the event never came; back() on an empty vector is undefined, so the
  // test has to end here in that case.
  ASSERT_FALSE(locked.empty());
  EXPECT_TRUE(locked.back());
  // The lock must be gone once the range change returns, otherwise the dose controller would go on
  // holding back its reads and writes.
  EXPECT_FALSE(product->ev6_dose_controller.registersLocked());

  adc().external_integrators.clock_frequency.value.set(3000000.0);
  EXPECT_DOUBLE_EQ(product->timer_4.clock_frequency.value.get(), 3000000.0);
  // The maximum is raised to 10000 before the integration frequency is set to 3000, so that the
  // new frequency lies within it. Here the setting is made on the external integrators, not on the
  // ADC as in the earlier timer test.
  adc().external_integrators.frequency_maximum.value.set(10000.0);
  adc().external_integrators.integration_frequency.value.set(3000.0);
  EXPECT_NEAR(conversionTimer(), 1500.0, 0.01);

  adc().external_integrators.test_mode.value.set(true);
  EXPECT_TRUE(product->testLine().command.value.get());
  // The level is read from pin 17 of the simulated bank, so the command is shown to have reached
  // the hardware register and not just the node's value.
  EXPECT_TRUE(simulated->memory().model<sim::GpioBank>("gpio1")->level(17));
  adc().external_integrators.test_mode.value.set(false);
  EXPECT_FALSE(product->testLine().command.value.get());
}

// The product is built by hand instead of with make(), because the write log has to be cleared
// between the first two passes. The log then holds what init1() writes, without the writes of
// construction and init0().
TEST_F(EV6Test, FixedPadsAndDirectionsAtTheStartPass) {
  VTree tree;
  tree.setParent(&root);
  tree.set("name", "ev6");
  product = std::make_unique<EV6>(tree);
  product->init0();
  simulated->memory().clearWriteLog();
  product->init1();
  using Write = sim::PhysicalMemory::Write;
  const std::vector<Write> expected = {
      {0x44E10874, 4, 0x2F}, {0x44E10878, 4, 0x2F}, {0x44E10870, 4, 0x2F}, {0x44E10844, 4, 0x2F},
      {0x44E10890, 4, 0x4A}, {0x44E1089C, 4, 0x4A}, {0x44E10998, 4, 0x2F}, {0x44E1099C, 4, 0x2E},
      {0x44E109AC, 4, 0x2E}, {0x44E10990, 4, 0x4D}, {0x44E10994, 4, 0x4D}};
  std::vector<Write> pads;
  // Keeps the writes to the pad registers, from 0x44E10800 up to but not including 0x44E10A00.
  // GPIO, timer and other writes may fall between them without disturbing the comparison.
  for (const Write& w : simulated->memory().writeLog())
    if (w.physical >= 0x44E10800 && w.physical < 0x44E10A00) pads.push_back(w);
  // Other pad writes may come before the fixed ones. From the first expected write on, all eleven
  // have to follow in this order with no other pad write in between.
  const auto first = std::find(pads.begin(), pads.end(), expected.front());
  ASSERT_NE(first, pads.end());
  // Without this check the range built on the next line could run past the end of the vector.
  ASSERT_GE(static_cast<std::size_t>(pads.end() - first), expected.size());
  EXPECT_EQ(std::vector<Write>(first, first + static_cast<std::ptrdiff_t>(expected.size())), expected);
  for (GPIOModule::Channel* line :
       {&product->gpio_0[30], &product->gpio_0[31], &product->gpio_1[28], &product->gpio_1[17]})
    EXPECT_TRUE(line->output_enable.value.get()) << line->getPath();
  EXPECT_FALSE(product->gpio_3[16].output_enable.value.get());
  // A line that was never configured could also read false. The value must be set, so the line has
  // been made an input on purpose.
  EXPECT_FALSE(product->gpio_3[16].output_enable.value.isUnset());
  // The remaining passes are run so that the product is fully started when the fixture takes it
  // down.
  product->init2();
  product->init3();
}

TEST_F(EV6Test, ThePadsFollowTheModesOfTheirPins) {
  make();
  DigitalExpansion& port = product->digital_expansion;
  // Each case names the mode chosen on a pin and the mux expected on its pads. In these rows the
  // GPIO pad returns to 7 whenever the mode is not PWM, and the second auxiliary pad is 5 for a
  // PRU output and 6 otherwise.
  struct Case {
    HardDigitalIO* owner;
    const char* mode;
    std::vector<std::pair<PinConfig*, unsigned>> pads;
  } cases[] = {
      {&port.d1, "pwm", {{&product->d1_gpio, 3}, {&product->d1_aux2, 6}}},
      {&port.d1, "pru_output", {{&product->d1_gpio, 7}, {&product->d1_aux2, 5}}},
      {&port.d1, "output", {{&product->d1_gpio, 7}, {&product->d1_aux2, 6}}},
      {&port.d2, "pwm", {{&product->d2_gpio, 3}, {&product->d2_aux2, 6}}},
      {&port.d2, "pru_output", {{&product->d2_gpio, 7}, {&product->d2_aux2, 5}}},
      {&port.d3, "pwm", {{&product->d3_gpio, 6}, {&product->d3_aux2, 6}}},
      {&port.d3, "pru_output", {{&product->d3_gpio, 7}, {&product->d3_aux2, 5}}},
      {&port.d4, "pwm", {{&product->d4_gpio, 6}}},
      {&port.d4, "input", {{&product->d4_gpio, 7}}},
  };
  // The cases run one after the other on the same product, so the order matters: the "output" row
  // of D1 follows its "pru_output" row and shows that the auxiliary pad goes back from 5 to 6.
  for (const Case& c : cases) {
    c.owner->mode.value.set(c.mode);
    // If the mode were refused, the pads would still show the previous case, so the test stops
    // before comparing them.
    ASSERT_EQ(c.owner->mode.value.get(), c.mode);
    for (const auto& [pad, mux] : c.pads)
      EXPECT_EQ(pad->mux_mode.value.get(), mux) << c.owner->getName() << " " << c.mode << " " << pad->getName();
  }
}

TEST_F(EV6Test, UnitsAndPeriodsOfTheTooltips) {
  make();
  adc().adc_unit.value.set("adc_unit_pC");
  EXPECT_EQ(product->channel_sum.units.get(), "pC");
  EXPECT_EQ(product->figure_tooltip.value_unit.value.get(), "pC");
  adc().adc_unit.value.set("adc_unit_nA");
  EXPECT_EQ(product->channel_sum.units.get(), "nA");
  adc().sample_frequency.value.set(250.0);
  char text[64];
  // The tooltip holds its period as text, so the expected value is printed with the same "%f",
  // which gives six decimals.
  std::snprintf(text, sizeof text, "%f", adc().sample_period.value.get());
  EXPECT_EQ(product->figure_tooltip.period.value.get(), text);
  // A period that rounds to zero would make the comparison above pass without saying anything.
  EXPECT_NE(std::string(text), "0.000000");
  // The table's tooltip takes both when an acquisition starts.
  adc().adc_unit.value.set("adc_unit_pC");
  // The event is emitted directly, with no acquisition running. The unit was switched back to pC
  // just before, so a match shows that the current unit was taken; the sample frequency is
  // unchanged, so the text printed above still holds.
  adc().data_acquisition.emit(TableWindowAcquisition::kAcquisitionStarted);
  EXPECT_EQ(product->table_figure_tooltip.value_unit.value.get(), "pC");
  EXPECT_EQ(product->table_figure_tooltip.period.value.get(), text);
}

TEST_F(EV6Test, AcquisitionFaultsTheDataAcquisitionInterlock) {
  make();
  InterlockIO& interlock = product->data_acquisition_interlock;
  // It lives below the administration, which the root's passes start; this
  // fixture's root leaves them to the test.
  interlock.init();
  EXPECT_EQ(interlock.label.get(), "Data Acquisition Interlock");
  EXPECT_EQ(interlock.detail.get(), "The Data Acquisition must not be collecting in order to write.");
  interlock.enabled.value.set(true);
  EXPECT_FALSE(interlock.isFault());
  adc().data_acquisition.active.value.set(true);
  EXPECT_TRUE(interlock.isFault());
  adc().data_acquisition.active.value.set(false);
  EXPECT_FALSE(interlock.isFault());
  // With the interlock disabled, an active acquisition is no fault. A fault needs both, as the
  // steps above and below show together.
  interlock.enabled.value.set(false);
  adc().data_acquisition.active.value.set(true);
  EXPECT_FALSE(interlock.isFault());
}

TEST_F(EV6Test, AnActiveAcquisitionRefusesALiveDataSetOfAProtectedIO) {
  make();
  InterlockIO& interlock = product->data_acquisition_interlock;
  // The controller's cycle writes its reset command into its block, which
  // protected IO needs; the permit gathers its interlocks, this one among
  // them, when it starts.
  product->ev6_dose_controller.updateOutputs();
  root.admin.permission.protected_.write_permit.init();
  interlock.enabled.value.set(true);
  // The expression's permission is "protected", which puts writes from a session under the write
  // permit that holds the interlock.
  SimpleExpressionIO& expression = product->ev6_dose_controller.dose_to_charge_expression;
  ASSERT_EQ(expression.permissions.get(), "protected");
  JSONSubscriptionSession session;
  // The session's replies are dropped; the test looks at the value itself.
  session.writer_lambda = [](StringView, bool) {};
  const auto set = [&](const char* text) {
    // Builds the message a client would send, for example
    // {"event":"set","data":{"<path>/value":"2*x"}}. The write has to go through the session,
    // since the permission check on a client's message is what is tested.
    session.parseIncomingMessage(std::string(R"({"event":"set","data":{")") + expression.getPath() +
                                 R"(/value":")" + text + R"("}})");
  };
  set("2*x");
  // The first write has to succeed while nothing is being acquired. Otherwise the refusal below
  // could have a cause other than the interlock.
  ASSERT_EQ(expression.value.get(), "2*x");
  adc().data_acquisition.active.value.set(true);
  ASSERT_TRUE(interlock.isFault());
  EXPECT_TRUE(root.admin.permission.protected_.write_permit.isRevoked());
  set("3*x");
  // The refused message leaves the former expression in place; the same message is accepted below
  // once the acquisition has ended.
  EXPECT_EQ(expression.value.get(), "2*x");
  adc().data_acquisition.active.value.set(false);
  EXPECT_FALSE(interlock.isFault());
  EXPECT_TRUE(root.admin.permission.protected_.write_permit.isGranted());
  set("3*x");
  EXPECT_EQ(expression.value.get(), "3*x");
}

TEST_F(EV6Test, ControllerBlockAttachedOnceTheSharedRamIsMapped) {
  make();
  EV6DoseController& controller = product->ev6_dose_controller;
  ASSERT_TRUE(product->pruss.isSharedRAMMapped());
  EXPECT_EQ(reinterpret_cast<std::uint8_t*>(controller.registers()), shared() + 0x110);
  // A freshly attached block starts with command state 3, the same value the dose controller's
  // tests see after a refused start.
  EXPECT_EQ(controller.pru_command_state.value.get(), 3);
  // Another announcement keeps the block.
  product->pruss.emit(PRUICSS::EVENT_SHARED_RAM_CLEARED);
  EXPECT_EQ(reinterpret_cast<std::uint8_t*>(controller.registers()), shared() + 0x110);
}

TEST_F(EV6Test, Pages) {
  make();
  HTML links;
  product->renderLinksHTML(links);
  // The children are reached by position below, so a missing page has to end the test here.
  ASSERT_GE(links.childCount(), 2u);
  const HTML& plot = links.child(0);
  EXPECT_EQ(test::attr(plot, "path"), product->getPath() + "/plot");
  EXPECT_EQ(test::attr(plot, "icon"), "timeline-line-chart");
  EXPECT_EQ(test::attr(plot, "label"), "Time Series Plot");
  ASSERT_EQ(plot.childCount(), 1u);
  const HTML& figure = plot.child(0);
  EXPECT_EQ(figure.tag(), "figure");
  EXPECT_EQ(test::attr(figure, "right-axis-label-text"), "Input Current");
  EXPECT_EQ(test::attr(figure, "right-axis-format"), ".4g");
  EXPECT_EQ(test::attr(figure, "right-axis-padding"), "80");
  EXPECT_EQ(test::attr(figure, "line-settings-area"), "false");
  EXPECT_EQ(test::attr(figure, "tooltip-data-path"), product->figure_tooltip.getPath());
  EXPECT_EQ(figure.childCount(), 2u);
  // Hiding channel 2 takes its line out of a newly rendered chart, from two children to one. The
  // pages in `links` were rendered before that and are not affected, so the acquisition page can
  // still be checked from them.
  adc().channel_[1].hidden.set(true);
  HTML fewer;
  product->renderChartHTML(fewer);
  EXPECT_EQ(fewer.child(0).childCount(), 1u);

  const HTML& acquisition = links.child(1);
  EXPECT_EQ(test::attr(acquisition, "path"), product->getPath() + "/acquisition");
  EXPECT_EQ(test::attr(acquisition, "icon"), "series-add");
  EXPECT_EQ(test::attr(acquisition, "label"), "Acquisition");
  const HTML& layout = acquisition.child(0);
  EXPECT_EQ(test::attr(layout, "style"), "height: 100%;");
  ASSERT_EQ(layout.childCount(), 2u);
  // The page is split into two halves, the chart above and the table below.
  for (std::size_t i = 0; i < 2; ++i) EXPECT_EQ(test::attr(layout.child(i), "style"), "height: 50%;");
  EXPECT_EQ(test::attr(layout.child(0).child(0), "tooltip-data-path"), product->table_figure_tooltip.getPath());
  EXPECT_EQ(layout.child(1).child(0).tag(), "x-table");

  HTML configuration;
  product->renderConfigurationHTML(configuration);
  std::string text = test::written(configuration);
  EXPECT_NE(text.find("Digital Inputs and Outputs"), std::string::npos);
  // The Testing section must be absent until the administration is in the "develop" mode. The page
  // is rendered anew after the switch, since the first text cannot change.
  EXPECT_EQ(text.find(">Testing<"), std::string::npos);
  root.admin.mode.value.set("develop");
  HTML develop;
  product->renderConfigurationHTML(develop);
  text = test::written(develop);
  EXPECT_NE(text.find(">Testing<"), std::string::npos);
  EXPECT_NE(text.find(adc().external_integrators.test_mode.getPath()), std::string::npos);

  HTML value;
  product->renderValueHTML(value);
  EXPECT_NE(test::written(value).find(product->channel_sum.getPath()), std::string::npos);
}

}  // namespace
