// The NZ8 electrometer on the simulated ZEK5 board: its configuration
// edits, children and relabelling, the range select onto the front ends and
// the range lines (with the stream stopped and the controller's registers
// held), the units, the rate bindings, the channel sum, the shared-RAM work
// and the beam-intensity flag, the relay interlocks, the pads and the LCD sum.
#include "products/NZ8.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "../../bench/counting_counters.h"
#include "CalibrationBoard.h"
#include "core/NodeFactory.h"
#include "formats/HTML.h"
#include "sim/GpioBank.h"
#include "support/HtmlElements.h"

namespace {

using Write = sim::PhysicalMemory::Write;

// The index in this array is also the option's name: entry 5 belongs to range "5". The two arrays
// below run in the same order, so a new range needs an entry in each of the three.
const char* const kNz8RangeLabels[] = {"0: \u00b1100 nA & 1 kHz BW",  "1: \u00b1100 nA & 10 kHz BW",
                                       "2: \u00b11 \u00b5A & 5 kHz BW",  "3: \u00b11 \u00b5A & 50 kHz BW",
                                       "4: \u00b110 \u00b5A & 50 kHz BW", "5: \u00b1100 \u00b5A & 50 kHz BW",
                                       "6: \u00b11 mA & 50 kHz BW",      "7: \u00b110 mA & 50 kHz BW"};
// In ohms, one per range. The label's full-scale current times the resistance comes to 10 V in
// each row: range "4" is 10 uA times 1e6, range "7" is 10 mA times 1e3.
const double kNz8Resistances[] = {1e8, 1e8, 1e7, 1e7, 1e6, 1e5, 1e4, 1e3};
// In hertz, the same figures as in the labels: "5 kHz BW" for range "2" is 5000 here.
const double kNz8Bandwidths[] = {1000, 10000, 5000, 50000, 50000, 50000, 50000, 50000};

// The fixture builds an NZ8 on the simulated board and reads it back from two sides: through the
// product's own nodes, and through the simulated memory and GPIO banks beneath them. A test calls
// make() first, since the helpers go through the product pointer without checking it.
struct Nz8Test : test::Zek5CalibrationBoard<NZ8> {
  // The tree carries configuration values by path, as a configuration file would. With the default
  // empty tree the product comes up on its own settings.
  void make(VTree tree = VTree()) { makeProduct("nz8", std::move(tree)); }
  NZ8& nz8() { return *product; }
  AnalogInIO& input(std::size_t i) { return *product->inputs[i]; }
  // The levels the program drives on the three range lines, bit 0 first.
  std::vector<bool> rangeLines() {
    // Range "5" is binary 101 and reads back as {true, false, true}; range "4" is 100 and gives
    // {false, false, true}.
    std::vector<bool> levels;
    for (GPIOModule::Channel* line : product->range_lines) {
      // A command on a line that is not an output would drive nothing, so the helper also expects
      // the output to be enabled. The check does not end the test; the level is still collected.
      EXPECT_TRUE(line->output_enable.value.get());
      levels.push_back(line->command.value.get());
    }
    return levels;
  }
  bool inboxReady() {
    // Without a control block the answer is false, the same as for a stopped stream. A test that
    // wants to see a stop therefore has to see true beforehand.
    PRUPacketBufferControl* control = product->pruss.packet_inbox.control();
    return control && std::atomic_ref<std::uint8_t>(control->ready).load() != 0;
  }
  // The model comes back as a pointer and is dereferenced at once, so the name has to be that of a
  // bank the board has, such as "gpio0".
  sim::GpioBank& bank(const char* name) { return *simulated->memory().model<sim::GpioBank>(name); }
  std::uint8_t* shared() { return product->pruss.shared_ram.load(); }
};

// ------------------------------------------------------------------ construction

TEST_F(Nz8Test, TheConfigurationEditsAndTheConfigurationOverThem) {
  // The label alone is configured, so the detail text checked below is still the product's own.
  make(VTree().set("label", "Bench electrometer"));
  NZ8& p = nz8();
  EXPECT_EQ(p.getLabel(), "Bench electrometer") << "the configuration wins";
  EXPECT_EQ(p.detail.get(), "Four channel precision electrometer.");
  EXPECT_EQ(p.pruss.pru0.install.value.get(), "nz8_pru0");
  EXPECT_EQ(p.pruss.pru1.install.value.get(), "zek5_pru1");
  EXPECT_EQ(p.adc.active_channels.value.get(), 4);
  const std::vector<std::string> columns = {
      "spot_no", "layer_id", "ic3_dose_target", "ic3_dose_timeout", "ic3_current_high_cmd", "ic3_current_low_cmd",
      "ic3_current_high_est", "ic3_current_low_est", "beam_off", "map_checksum", "ic3_current_high_cmd_pru",
      "ic3_current_low_cmd_pru", "ic3_current_high_est_first", "ic3_current_high_est_second",
      "ic3_current_low_est_first", "ic3_current_low_est_second", "ic3_current_cmd", "measured_dose", "measured_time",
      "measured_time_rate", "target_dose_rate_first", "target_dose_rate_second", "measured_dose_rate_first",
      "measured_dose_rate_second", "measured_duty_cycle_binary"};
  // Comparing whole vectors fixes the order and the number of the columns as well as their names.
  EXPECT_EQ(p.control_point_table.ordered_column_names.value.get(), columns);
  EXPECT_FALSE(p.high_voltage.widget.hidden.get());

  // Registered under the element name and the class name.
  for (const char* element : {"nz8", "NZ8"}) {
    // The parent is the root, and the name "made" keeps the new node's path apart from the product
    // already standing at /nz8.
    std::unique_ptr<Node> made(NodeFactory::create(element, VTree(&root).set("name", "made")));
    ASSERT_NE(made, nullptr) << element;
    EXPECT_NE(dynamic_cast<NZ8*>(made.get()), nullptr) << element;
    // The next pass makes another node called "made" under the same root, so this one has to be
    // gone by then.
    test::stop_and_destroy(made);
  }
}

TEST_F(Nz8Test, TheChildrenTheirSettingsAndOrder) {
  make();
  NZ8& p = nz8();
  // Addresses are compared, not levels: the range lines are the GPIO channels themselves, so
  // whoever writes either name writes the same pin.
  EXPECT_EQ(p.range_lines[0], &p.gpio_0[10]);
  EXPECT_EQ(p.range_lines[1], &p.gpio_1[12]);
  EXPECT_EQ(p.range_lines[2], &p.gpio_1[13]);
  for (std::size_t i = 0; i < NZ8::kInputs; ++i) EXPECT_EQ(p.inputs[i], &p.adc.channels[i]);

  AnalogInBaseIO& sum = p.channel_sum;
  EXPECT_EQ(sum.getPath(), "/nz8/adc/channel_sum");
  EXPECT_EQ(sum.getLabel(), "Channel Sum");
  EXPECT_EQ(sum.detail.get(), "The sum of all input channels.");
  EXPECT_EQ(sum.color.get(), "white");
  EXPECT_EQ(sum.symbol.get(), "is");
  EXPECT_FALSE(sum.overrange.hidden.get());
  EXPECT_TRUE(sum.readonly.get());
  // The acquisition table holds its columns as IO<float> pointers. Finding the sum's address among
  // them shows that it is recorded beside the channels.
  const std::vector<IO<float>*> columns = p.adc.data_acquisition.visibleChannels();
  EXPECT_NE(std::find(columns.begin(), columns.end(), &sum), columns.end()) << "a column of the acquisition table";

  XDisplayWidget& lcd = p.channel_sum_widget;
  EXPECT_EQ(lcd.label_widget.value.get(), "SUM");
  EXPECT_EQ(lcd.format_widget.value.get(), "{0:+.4f}");
  EXPECT_EQ(lcd.row_widget.value.get(), 0);
  EXPECT_FALSE(lcd.hidden.get());

  EXPECT_EQ(p.range.getLabel(), "Input Range");
  EXPECT_EQ(p.range.value.get(), "4");
  EXPECT_EQ(p.range.store.get(), "config");
  EXPECT_EQ(p.range.permissions.get(), "protected");
  const std::vector<IOBase*> options = p.range.options();
  ASSERT_EQ(options.size(), 8u);
  // Option r of the range select and child r of each channel's front end share the name
  // std::to_string(r). That match lets the range's value be handed to the front ends unchanged, so
  // renaming one side alone would break the link.
  for (std::size_t r = 0; r < 8; ++r) {
    SCOPED_TRACE(r);
    EXPECT_EQ(std::string(options[r]->getName()), std::to_string(r));
    EXPECT_EQ(options[r]->getLabel(), kNz8RangeLabels[r]);
    for (std::size_t i = 0; i < NZ8::kInputs; ++i) {
      // The cast gives null both for a missing child and for one of another type, and the
      // assertion stops before the pointer is used.
      auto* tia = dynamic_cast<TIAFrontendIO*>(input(i).frontend.findChild(std::to_string(r)));
      ASSERT_NE(tia, nullptr);
      EXPECT_EQ(tia->resistance.value.get(), kNz8Resistances[r]);
      EXPECT_EQ(tia->bandwidth.value.get(), kNz8Bandwidths[r]);
    }
  }
  EXPECT_EQ(p.adc_unit.getLabel(), "Sample Units");
  EXPECT_EQ(p.adc_unit.value.get(), "na");
  const std::vector<IOBase*> units = p.adc_unit.options();
  ASSERT_EQ(units.size(), 6u);
  const char* unit_labels[] = {"pA", "nA", "\u00b5A", "mA", "A", "V"};
  for (std::size_t u = 0; u < 6; ++u) EXPECT_EQ(units[u]->getLabel(), unit_labels[u]);
  // The last unit, volts, carries a permission of its own.
  // TheVoltOptionShowsOnlyWhileItMayBeWritten changes it to show the option and hide it again.
  EXPECT_EQ(units[5]->permissions.get(), "develop");

  EXPECT_EQ(p.quadrant_detector.getPath(), "/nz8/quadrant_detector");
  EXPECT_EQ(&p.quadrant_detector.channel_sum, &sum);
  EXPECT_EQ(p.dose_controller.getPath(), "/nz8/dose_controller");
  EXPECT_EQ(&p.dose_controller.detector(), &p.quadrant_detector);
  EXPECT_EQ(p.hv_transient_test.getPath(), "/nz8/dose_controller/safety_test/hv_transient_test");
  EXPECT_EQ(&p.hv_transient_test.high_voltage, &p.high_voltage);
  EXPECT_EQ(p.adc_test.getLabel(), "ADC Test");
  EXPECT_EQ(p.adc_test.icon.get(), "form");
  EXPECT_EQ(p.adc_test.detail.get(), "Tests analog in signals");
  WaveformTest* counters[] = {&p.channel_1_wf_counter, &p.channel_2_wf_counter, &p.channel_3_wf_counter,
                              &p.channel_4_wf_counter};
  // Paths count the channels from 1 and the arrays from 0: counters[0] is channel_1_wf_counter and
  // watches input(0).
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(counters[i]->getPath(), "/nz8/adc_test/channel_" + std::to_string(i + 1) + "_wf_counter");
    EXPECT_EQ(&counters[i]->channel, &input(i));
  }
  EXPECT_EQ(p.calibration.getPath(), "/nz8/calibration");
  EXPECT_EQ(p.workspace.getLabel(), "Workspace");
  EXPECT_TRUE(p.workspace.hidden.get());
  EXPECT_EQ(p.workspace.product(), &p);
  EXPECT_FALSE(p.workspace.figure_tooltip.x_axis_lines_disabled.value.get());

  // NZ8's own children in the order of construction.
  const Vertex* own[] = {&p.channel_sum_widget, &p.range,    &p.adc_unit,    &p.quadrant_detector,
                         &p.dose_controller,    &p.adc_test, &p.calibration, &p.workspace};
  // The indices have to rise but need not be consecutive, so children of the base board may stand
  // between these without failing the test.
  for (std::size_t i = 0; i < std::size(own); ++i) {
    EXPECT_EQ(own[i]->getParent(), &p);
    if (i > 0) EXPECT_LT(own[i - 1]->getIndex(), own[i]->getIndex()) << i;
  }
}

TEST_F(Nz8Test, TheStateInterlocksAsTheTableGivesThem) {
  make();
  NZ8& p = nz8();
  // One row per interlock: the permit it hangs under, its name and label, the state that satisfies
  // it, and whether it is enabled from the start.
  struct Expected {
    StateInterlockIO* interlock;
    Vertex* permit;
    const char* name;
    const char* label;
    const char* safe;
    bool enabled;
  };
  QuadrantDoseController& c = p.dose_controller;
  // The four interlocks on the dose controller's permits start disabled; the two on the relays
  // start enabled. The stopping and pausing versions share a name, which works because each has a
  // different permit as its parent.
  const Expected expected[] = {
      {&p.stopping_hv_state_interlock, &c.stopping_permit, "hv_state_interlock", "High Voltage State", "enabled",
       false},
      {&p.pausing_hv_state_interlock, &c.pausing_permit, "hv_state_interlock", "High Voltage State", "enabled",
       false},
      {&p.stopping_environment_sensor_state_interlock, &c.stopping_permit, "environment_sensor_state_interlock",
       "Environment Sensor State", "ready", false},
      {&p.pausing_environment_sensor_state_interlock, &c.pausing_permit, "environment_sensor_state_interlock",
       "Environment Sensor State", "ready", false},
      {&p.relay_b_dose_controller_state_interlock, &p.relay_b.permit, "dose_controller_state_interlock",
       "Dose Controller State Interlock", "dosing", true},
      {&p.relay_a_dose_controller_state_interlock, &p.relay_a.permit, "dose_controller_state_interlock",
       "Dose Controller State Interlock", "dosing", true},
  };
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.interlock->getPath());
    EXPECT_EQ(std::string(e.interlock->getName()), e.name);
    EXPECT_EQ(e.interlock->getLabel(), e.label);
    EXPECT_EQ(e.interlock->getParent(), e.permit);
    EXPECT_EQ(e.interlock->safe_state.value.get(), e.safe);
    EXPECT_EQ(e.interlock->unsafe_state.value.get(), "");
    EXPECT_EQ(e.interlock->condition_time.value.get(), 0.0);
    EXPECT_EQ(e.interlock->enabled.value.get(), e.enabled);
  }
  EXPECT_EQ(p.stopping_hv_state_interlock.detail.get(), "The high voltage must be in the safe state to deliver dose.");
  EXPECT_EQ(p.relay_a_dose_controller_state_interlock.detail.get(),
            "The dose controller must be in the safe state to close.");
}

TEST_F(Nz8Test, RelayACannotCloseUnlessTheDoseControllerIsDosing) {
  make();
  NZ8& p = nz8();
  // The state is written straight into the controller's value, with no dose being run. The permit
  // is then evaluated by hand, so that close() decides on the state just set.
  for (const char* state : {"idle", "ready", "paused", "stopped", "fault"}) {
    p.dose_controller.state.value.set(state);
    p.relay_a.permit.evaluate();
    EXPECT_FALSE(p.relay_a.close()) << state;
    EXPECT_FALSE(p.relay_a.isClosed()) << state;
  }
  p.dose_controller.state.value.set("dosing");
  // The interlock is evaluated before the permit it belongs to, so the permit's result rests on
  // the new state. The check stops at the permission; the relay is not closed here.
  p.relay_a_dose_controller_state_interlock.evaluate();
  p.relay_a.permit.evaluate();
  EXPECT_TRUE(p.relay_a.isPermitted());
}

TEST_F(Nz8Test, TheRelabelling) {
  make();
  NZ8& p = nz8();
  const char* labels[] = {"Channel 1 A", "Channel 2 B", "Channel 3 C", "Channel 4 D"};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(input(i).getLabel(), labels[i]);
    EXPECT_EQ(input(i).symbol.get(), "i" + std::to_string(i + 1));
    EXPECT_EQ(input(i).integrator.symbol.get(), "q" + std::to_string(i + 1));
    // 'A' + i is an integer wider than char, and the cast turns it back into a letter that can be
    // appended: i = 2 gives "Analog Output C".
    EXPECT_EQ(p.dac.channel[i]->getLabel(), std::string("Analog Output ") + char('A' + i));
    EXPECT_FALSE(p.dac.channel[i]->hidden.get());
  }
  // The DAC has eight channels, and the four without a matching input are hidden.
  for (std::size_t i = 4; i < 8; ++i) EXPECT_TRUE(p.dac.channel[i]->hidden.get());
  EXPECT_EQ(p.adc.integrator.symbol.get(), "qs");
}

// The volt option's visibility follows its writability, which the develop
// policy decides: here its permissions stand in for the policy's verdict.
TEST_F(Nz8Test, TheVoltOptionShowsOnlyWhileItMayBeWritten) {
  make();
  // Volts is the last of the six options, so back() finds it without its index.
  IOBase& volts = *nz8().adc_unit.options().back();
  // The mode alone is not enough for this check: root.evaluate() has the writability worked out
  // again under the new mode.
  root.admin.mode.value.set("product");
  root.evaluate();
  EXPECT_FALSE(volts.writable.get());
  EXPECT_TRUE(volts.hidden.get());
  volts.permissions.set("");
  // An assertion rather than an expectation: if the permission change had not made the option
  // writable, the check of hidden below would say nothing.
  ASSERT_TRUE(volts.writable.get());
  EXPECT_FALSE(volts.hidden.get());
  volts.permissions.set("develop");
  ASSERT_FALSE(volts.writable.get());
  EXPECT_TRUE(volts.hidden.get());
}

// ------------------------------------------------------------------ range

TEST_F(Nz8Test, SelectingARangeSetsTheFrontEndsAndTheLinesWithTheStreamAndRegistersHeld) {
  make();
  NZ8& p = nz8();
  // No range has been set in this test yet, so "4" is the select's default, already passed on to
  // the front end and to the lines as binary 100.
  EXPECT_EQ(input(0).frontend.value.get(), "4") << "applied at initialisation";
  EXPECT_EQ(rangeLines(), (std::vector<bool>{false, false, true}));

  // What holds while the front ends change.
  struct Seen {
    // A snapshot taken inside a front end's change handler: whether the controller's registers
    // were locked, and whether the inbox was ready.
    bool locked;
    bool ready;
  };
  std::vector<Seen> seen;
  // The state has to be sampled from within the change, because both conditions are back to normal
  // once the range's set() returns, as the checks after the loop show.
  auto note = [&] { seen.push_back({p.dose_controller.registersLocked(), inboxReady()}); };
  // Connected after make(), so the writes of the initial range "4" are not among the snapshots.
  for (AnalogInIO* channel : p.inputs) channel->frontend.value.get(EVENT_VALUE_CHANGED).connect(note);
  // If the stream were not running beforehand, finding it stopped in the handlers would prove
  // nothing.
  ASSERT_TRUE(inboxReady());

  p.range.value.set("5");
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(input(i).frontend.value.get(), "5");
  EXPECT_EQ(p.rangeCode(), 5u);
  EXPECT_EQ(rangeLines(), (std::vector<bool>{true, false, true}));
  // The same three levels again, this time at the simulated pins: bit 0 is pin 10 of gpio0, bits 1
  // and 2 are pins 12 and 13 of gpio1.
  EXPECT_TRUE(bank("gpio0").level(10));
  EXPECT_FALSE(bank("gpio1").level(12));
  EXPECT_TRUE(bank("gpio1").level(13));
  // One snapshot for each of the four front ends: each changed once, and none was passed over.
  ASSERT_EQ(seen.size(), 4u);
  for (const Seen& s : seen) {
    EXPECT_TRUE(s.locked) << "the controller's registers are held";
    EXPECT_FALSE(s.ready) << "the stream is stopped";
  }
  // Both holds end with the range change. A lock left behind or a stream left stopped would show
  // here.
  EXPECT_FALSE(p.dose_controller.registersLocked());
  EXPECT_TRUE(inboxReady());

  // A name that is no option: lines 0, 0, 0; the name is handed on to the
  // channels' selects, which keep to their own options.
  std::vector<std::string> handed;
  input(0).frontend.value.get(EVENT_VALUE_CHANGED).connect([&] { handed.push_back(input(0).frontend.value.get()); });
  p.range.value.set("9");
  EXPECT_EQ(p.rangeCode(), 0u);
  EXPECT_EQ(rangeLines(), (std::vector<bool>{false, false, false}));
  // This shows just that a write arrived. What the channel's select ends up holding is left open.
  EXPECT_FALSE(handed.empty()) << "the channel's select was written";
}

TEST_F(Nz8Test, OnlyActiveChannelsFollowTheRangeAndUnits) {
  // The count comes from the configuration, so it is in force before the start-up work applies the
  // range and units to the active channels.
  make(VTree().set("adc/active_channels/value", "2"));
  NZ8& p = nz8();
  // Both values differ from the defaults "4" and "na", so a channel that was wrongly written can
  // be told from one left alone.
  p.range.value.set("6");
  p.adc_unit.value.set("ma");
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(input(i).frontend.value.get(), "6");
    EXPECT_EQ(input(i).units.get(), "mA");
  }
  for (std::size_t i = 2; i < 4; ++i) {
    // An inactive channel's select may never have been written, so isUnset() is asked before its
    // value is read.
    EXPECT_NE(input(i).frontend.value.isUnset() ? std::string() : input(i).frontend.value.get(), "6");
    EXPECT_NE(input(i).units.get(), "mA");
  }
}

// ------------------------------------------------------------------ units

TEST_F(Nz8Test, TheUnitsReachTheChannelsTheSumTheLcdAndTheTooltip) {
  make();
  NZ8& p = nz8();
  struct Case {
    const char* option;
    const char* units;
    const char* lut_units;
    const char* format;
    const char* lcd;
  };
  // Three things vary by row: the lookup table's unit is uA for each current option and V for
  // volts, amperes take the exponent format, and the LCD gets a plain "uA" where the nodes show
  // the micro sign.
  const Case cases[] = {{"pa", "pA", "uA", "+.4f", "pA"},     {"na", "nA", "uA", "+.4f", "nA"},
                        {"ua", "\u00b5A", "uA", "+.4f", "uA"}, {"ma", "mA", "uA", "+.4f", "mA"},
                        {"a", "A", "uA", "+.4e", "A"},         {"v", "V", "V", "+.4f", "V"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    // The select starts at "na", and the table starts with "pa", so each set() in the loop is a
    // real change.
    p.adc_unit.value.set(c.option);
    for (std::size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(input(i).units.get(), c.units);
      EXPECT_EQ(input(i).lut_units.value.get(), c.lut_units);
      EXPECT_EQ(input(i).format.get(), c.format);
    }
    EXPECT_EQ(p.channel_sum.units.get(), c.units);
    EXPECT_EQ(p.channel_sum.format.get(), c.format);
    EXPECT_EQ(p.channel_sum_widget.unit_widget.value.get(), c.lcd);
    EXPECT_EQ(p.workspace.figure_tooltip.time_unit.value.get(), "\u00b5s");
    EXPECT_EQ(p.workspace.figure_tooltip.value_unit.value.get(), c.units);
    EXPECT_TRUE(inboxReady()) << "the stream runs again";
  }
  // The start-up work on the active channels' zero offsets and integrators.
  EXPECT_EQ(input(0).zero_offset.units.get(), "nA");
  // The loop ended on volts with the format "+.4f", yet the zero offset still has its start-up
  // format: the unit select does not touch it.
  EXPECT_EQ(input(0).zero_offset.format.get(), ".7~g");
  EXPECT_EQ(input(3).integrator.units.get(), "C");
}

// ------------------------------------------------------------------ rates

TEST_F(Nz8Test, TheRatesStayInTheirRangesAndDeltaTimeFollows) {
  make();
  NZ8& p = nz8();
  AnalogIO& cf = p.adc.conversion_frequency;
  AnalogIO& sf = p.adc.sample_frequency;
  EXPECT_EQ(cf.value.get(), 100000.0);
  // Delta time is the conversion period in microseconds: 1e6 / 100000 Hz = 10.
  EXPECT_DOUBLE_EQ(p.dose_controller.delta_time.value.get(), 10.0);

  // A rate under the lower limit is raised to it, and delta time follows the corrected rate, not
  // the one asked for: 1e6 / 1000 = 1000, where 500 Hz would have given 2000.
  cf.value.set(500.0);
  EXPECT_EQ(cf.value.get(), 1000.0);
  EXPECT_DOUBLE_EQ(p.dose_controller.delta_time.value.get(), 1000.0);
  cf.value.set(1000.0);
  EXPECT_EQ(cf.value.get(), 1000.0);

  // The sample rate has a lower limit of 1 Hz. The tooltip's period is text in microseconds with
  // six decimals: 1e6 / 1 gives "1000000.000000".
  sf.value.set(0.5);
  EXPECT_EQ(sf.value.get(), 1.0);
  EXPECT_EQ(p.workspace.figure_tooltip.period.value.get(), "1000000.000000");
  // The upper limit moves with the conversion rate, which still stands at 1000 Hz from above, so
  // 5000 is cut to 1000.
  sf.value.set(5000.0);
  EXPECT_EQ(sf.value.get(), 1000.0) << "no more than the conversion rate";
  EXPECT_EQ(p.workspace.figure_tooltip.period.value.get(), "1000.000000");

  cf.value.set(50000.0);
  EXPECT_DOUBLE_EQ(p.dose_controller.delta_time.value.get(), 20.0);
  // 2000 Hz is allowed while conversion runs at 50000 Hz. Lowering the conversion rate to 1500 Hz
  // then has to correct the sample rate as well, though nobody wrote to it.
  sf.value.set(2000.0);
  cf.value.set(1500.0);
  EXPECT_EQ(sf.value.get(), 1500.0) << "a lower conversion rate takes the sample rate down";
}

// ------------------------------------------------------------------ channel sum

TEST_F(Nz8Test, TheSumOfTheChannelsAtChannelDsTime) {
  make();
  NZ8& p = nz8();
  TableWindowAcquisition& window = p.adc.data_acquisition;
  // The window has to be active for its sample count to move. The counts are compared with the
  // values taken here, so whatever start-up left in them does not matter.
  window.collect();
  window.active.value.set(true);
  const unsigned before = window.sample_count.value.get();
  AnalogInBaseIO& sum = p.channel_sum;
  // The reader is registered before the count is taken and removed at the end of the test.
  sum.value.history().addReader(16);
  const std::uint64_t written = sum.value.history().writeCount();
  int notified = 0;
  sum.value.get(EVENT_VALUE_CHANGED).connect([&] { ++notified; });

  // Writing channels A to C leaves the sum alone. The write of D sets it off: 1 + 2 + 3 - 4 = 2,
  // stamped with D's time.
  input(0).value.set(1.0f);
  input(1).value.set(2.0f);
  input(2).value.set(3.0f);
  input(3).value.setAlwaysAt(-4.0f, 5000000);
  EXPECT_FLOAT_EQ(sum.value.get(), 2.0f);
  EXPECT_EQ(sum.value.timestamp(), 5000000u);
  EXPECT_FALSE(sum.overrange.value.get());
  // The same values again: stored, recorded and announced again.
  input(3).value.setAlwaysAt(-4.0f, 6000000);
  EXPECT_EQ(sum.value.timestamp(), 6000000u);
  // Two writes of D gave two entries, and the three writes of the other channels gave none. The
  // second entry holds the same sum as the first, so equal values are not dropped.
  EXPECT_EQ(sum.value.history().writeCount(), written + 2);
  EXPECT_EQ(notified, 2);

  // One channel in overrange marks the sum, at D's time.
  input(1).overrange.value.set(true);
  // The sum takes up the channels' flags when D is written, so D gets a new value after each
  // change of a flag.
  input(3).value.setAlwaysAt(-4.0f, 7000000);
  EXPECT_TRUE(sum.overrange.value.get());
  EXPECT_EQ(sum.overrange.value.timestamp(), 7000000u);
  input(1).overrange.value.set(false);
  input(3).value.setAlwaysAt(1.0f, 8000000);
  EXPECT_FALSE(sum.overrange.value.get());
  // 1 + 2 + 3 + 1 = 7: channels A to C still hold their earlier values.
  EXPECT_FLOAT_EQ(sum.value.get(), 7.0f);
  // One acquisition step per value of D, none for the other channels.
  input(0).value.set(9.0f);
  // D was written four times, at 5, 6, 7 and 8 million. The new 9 on channel A adds no step.
  EXPECT_EQ(window.sample_count.value.get(), before + 4);
  sum.value.history().removeReader();
}

// The program's allocation functions count (the counting allocator of
// test_products): the handler runs once per ADC sample.
TEST_F(Nz8Test, TheChannelSumAllocatesNothing) {
  make();
  for (std::size_t i = 0; i < 3; ++i) input(i).value.set(float(i));
  input(3).value.setAlwaysAt(0.5f, 1000);  // first writes of the sum and its flag
  // The sum's flag is raised once before the count starts. It is then cleared on the channel
  // without a write of D, so the first counted pass also covers the flag's way back.
  input(1).overrange.value.set(true);
  input(3).value.setAlwaysAt(0.5f, 2000);
  input(1).overrange.value.set(false);
  const std::uint64_t before = counting::thread_allocations;
  // The stamps rise from 3000 to 3099. The last D is 99, and with 0 + 1 + 2 on the other channels
  // the sum ends at 102.
  for (int i = 0; i < 100; ++i) input(3).value.setAlwaysAt(float(i), 3000 + i);
  EXPECT_EQ(counting::thread_allocations, before);
  EXPECT_FLOAT_EQ(nz8().channel_sum.value.get(), 3.0f + 99.0f);
}

TEST_F(Nz8Test, TheLcdRowFollowsTheSumOnItsSecondRoutine) {
  make();
  NZ8& p = nz8();
  // The routine is picked out by its period and priority together and called by hand, so the test
  // need not wait for a timer. The pointer leads into root.routines and holds as long as nothing
  // is added to that vector.
  std::function<void()>* routine = nullptr;
  for (std::size_t i = 0; i < root.routines.size(); ++i)
    if (root.routine_periods[i] == NZ8::kLcdPeriodMs && root.routine_priorities[i] == NZ8::kLcdPriority)
      routine = &root.routines[i];
  ASSERT_NE(routine, nullptr);
  // Start-up may or may not have left text in the row. The check is that running the routine
  // before there is a sum does not change which of the two it is.
  const bool had_text = !p.channel_sum_widget.value_widget.value.isUnset();
  (*routine)();
  EXPECT_EQ(p.channel_sum_widget.value_widget.value.isUnset(), !had_text) << "nothing before a sum";
  input(3).value.setAlwaysAt(1.25f, 1000);
  (*routine)();
  // The plus sign comes from the format "{0:+.4f}", which writes the sign of a positive sum too.
  EXPECT_NE(p.channel_sum_widget.value_widget.value.get().find("+"), std::string::npos);
  EXPECT_NE(p.channel_sum_widget.value_widget.value.get().find(".", 0), std::string::npos);
  const std::string shown = p.channel_sum_widget.value_widget.value.get();
  input(3).value.setAlwaysAt(3.5f, 2000);
  EXPECT_EQ(p.channel_sum_widget.value_widget.value.get(), shown) << "only the routine writes the row";
  (*routine)();
  EXPECT_NE(p.channel_sum_widget.value_widget.value.get(), shown);
}

// ------------------------------------------------------------------ shared RAM

TEST_F(Nz8Test, TheBlockIsAttachedOnceAt808WithTheHeaderAt812) {
  make();
  NZ8& p = nz8();
  // The offsets below are added to this pointer, so a missing shared RAM has to end the test here.
  ASSERT_NE(shared(), nullptr);
  auto* block = p.dose_controller.registers();
  // The block is a view into the shared RAM and not a copy: its address is the RAM's start plus
  // kControllerBlock. The table header is a member of it, four bytes further on at 812.
  ASSERT_EQ(reinterpret_cast<std::uint8_t*>(block), shared() + NZ8::kControllerBlock);
  EXPECT_EQ(reinterpret_cast<std::uint8_t*>(&block->table), shared() + NZ8::kTableHeader);
  EXPECT_EQ(p.dose_controller.pru_command_state.value.get(), 3);
  EXPECT_EQ(std::atomic_ref<std::uint32_t>(block->point_count).load(), 0u) << "no points loaded";

  // A second clear keeps the first attachment.
  p.pruss.emit(PRUICSS::EVENT_SHARED_RAM_CLEARED);
  EXPECT_EQ(p.dose_controller.registers(), block);
}

TEST_F(Nz8Test, Ft3sBeamIntensitySignalSetsByte1196ElseCompareBIsRewritten) {
  make();
  NZ8& p = nz8();
  // Byte i of the flag's four. The address is fetched anew on each call, and the read is atomic
  // because the byte lies in shared memory.
  auto flag = [&](std::uint32_t i) { return std::atomic_ref<std::uint8_t>(shared()[NZ8::kBeamIntensityFlag + i]).load(); };
  const std::uint64_t compare_b = 0x48300200 + PWMModule::CMPB;
  // Counts the writes to that one register since the log was last cleared; the log takes in other
  // addresses too.
  auto compare_b_writes = [&] {
    std::size_t n = 0;
    for (const Write& w : simulated->memory().writeLog())
      if (w.physical == compare_b) ++n;
    return n;
  };

  // A stray value in the third byte, at 1198, shows that all four bytes are cleared before the
  // flag is set, not just the first.
  shared()[NZ8::kBeamIntensityFlag + 2] = 7;
  p.ft3.process_signal.value.set("out_beam_intensity");
  EXPECT_EQ(flag(0), 1);
  EXPECT_EQ(flag(2), 0) << "bytes 1196 to 1199 cleared first";

  // Emptied so that the count covers the next change of signal alone.
  simulated->memory().clearWriteLog();
  p.ft3.process_signal.value.set("out_q_pulse");
  EXPECT_EQ(flag(0), 0);
  EXPECT_EQ(compare_b_writes(), 1u) << "the PWM's compare B is rewritten";

  simulated->memory().clearWriteLog();
  p.ft3.process_signal.value.set("out_beam_intensity");
  EXPECT_EQ(flag(0), 1);
  // The two outcomes exclude each other: with the beam intensity selected the flag is set and
  // compare B is left alone.
  EXPECT_EQ(compare_b_writes(), 0u);
}

// ------------------------------------------------------------------ pads and pages

TEST_F(Nz8Test, ThePadsOfTheRangeLinesFollowTheBaseBoards) {
  make();
  // The firmware stand-ins keep writing meanwhile: room enough that a loaded
  // machine does not push the pad writes out of the log.
  simulated->memory().setWriteLogCapacity(1u << 20);
  simulated->memory().clearWriteLog();
  nz8().resetPinModes();
  // The log holds writes from elsewhere as well, so those inside the pad registers' range are
  // picked out, in the order they were made.
  std::vector<Write> pads;
  for (const Write& w : simulated->memory().writeLog())
    if (w.physical >= 0x44E10800 && w.physical < 0x44E10A00) pads.push_back(w);
  // Each entry is an address, a width of 4 bytes and a value: offset 0x8B0 becomes 0x44E108B0 with
  // 0x2F.
  std::vector<Write> expected;
  for (std::uint32_t offset : {0x8B0, 0x8B4, 0x8B8, 0x8BC, 0x880, 0x8DC, 0x894, 0x890, 0x89C, 0x83C, 0x8D0, 0x8D4,
                               0x8D8, 0x830, 0x834, 0x838})
    expected.push_back({0x44E10000 + offset, 4, 0x2F});
  // These three pads are already in the list above with 0x2F. They are written again at the end
  // with 0x0F, and since the last write counts, the order matters: done the other way round, the
  // base board's value would stay.
  for (std::uint32_t pad : {0x44E108D8u, 0x44E10830u, 0x44E10834u}) expected.push_back({pad, 4, 0x0F});
  EXPECT_EQ(pads, expected);
}

TEST_F(Nz8Test, ThePagesShowTheInputsTheDetectorAndTheAuxiliaryPlots) {
  make();
  NZ8& p = nz8();
  HTML links("div");
  p.renderLinksHTML(links);
  const std::string text = test::written(links);
  for (const char* label : {"Current Input Plot", "Quadrant Plots", "Auxilary Plots"})
    EXPECT_NE(text.find(label), std::string::npos) << label;
  EXPECT_NE(text.find(p.workspace.figure_tooltip.getPath()), std::string::npos);
  // The first place where each path occurs in the written text stands for its place on the page:
  // input plot, quadrant plots, auxiliary plots.
  EXPECT_LT(text.find("/nz8/plot"), text.find("/nz8/quadrant"));
  EXPECT_LT(text.find("/nz8/quadrant"), text.find("/nz8/aux-plots"));

  HTML value("div");
  p.renderValueHTML(value);
  const std::string shown = test::written(value);
  // From top to bottom: the range, then the sample units, then the sum.
  EXPECT_LT(shown.find(p.range.getPath()), shown.find(p.adc_unit.getPath()));
  EXPECT_LT(shown.find(p.adc_unit.getPath()), shown.find(p.channel_sum.getPath()));

  HTML configuration("div");
  p.renderConfigurationHTML(configuration);
  EXPECT_NE(test::written(configuration).find(p.quadrant_detector.getPath()), std::string::npos);
}

}  // namespace
