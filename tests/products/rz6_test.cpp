// The two-probe magnetometer on the simulated AM335x, with two simulated
// Hall probes behind the simulated I2C switch at 0x70 of "/dev/i2c2" (probe
// B on port 0, probe A on port 1, both at 0x41 and 0x53): the defaults of a
// bare "rz6", the ranges, units and conversion frequency, the probe that the
// switch routes, the volt options under the permission modes, the start
// pass's labels, and the pages.
#include "products/RZ6.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ProductUnderRoot.h"
#include "core/AdminManager.h"
#include "devices/I2CBus.h"
#include "formats/HTML.h"
#include "sim/HallProbeHead.h"
#include "sim/I2CBus.h"
#include "sim/PCA9545Chip.h"
#include "support/HtmlElements.h"

namespace {

// The two serials differ so that a record read through the wrong connector shows up as the other
// probe's serial; the swap checks further down depend on that.
constexpr const char* kRz6SerialA = "HP-A-0001";
constexpr const char* kRz6SerialB = "HP-B-0002";

// SetUp() builds the simulated hardware, and make() then starts the product on it. The tests call
// make() before they touch `product`, and so must a new test, because bus(), otherInputs() and
// busSteps() go through that pointer.
struct Rz6Test : test::ProductUnderRoot<RZ6> {
  Rz6Test() : ProductUnderRoot("rz6", {"rz6_pru0", "zek5_pru1"}) {}

  // Shared between the fixture and the simulated bus, so a test can read the switch's control byte
  // and the transfers on its ports while the product drives it.
  std::shared_ptr<sim::PCA9545Chip> switch_chip;

  // The base class goes first because it provides `simulated`. The switch must exist before the
  // probes, which are plugged into its ports and not into the bus itself. Input "zek5/inN" feeds
  // adc.channels[N - 1]: probe A's Hall output on "zek5/in5" arrives at channels[4], "Probe Field
  // A".
  void SetUp() override {
    test::ProductUnderRoot<RZ6>::SetUp();
    switch_chip = std::make_shared<sim::PCA9545Chip>();
    simulated->i2cBus("/dev/i2c2")->attach(0x70, switch_chip);
    plugProbe("probe_b", kRz6SerialB, switch_chip->port(0), "zek5/in1", "zek5/in3");
    plugProbe("probe_a", kRz6SerialA, switch_chip->port(1), "zek5/in5", "zek5/in7");
  }
  void plugProbe(const char* name, const char* serial, sim::I2CBus& port, const char* hall, const char* temperature) {
    sim::HallProbeHead::Options options;
    options.name = name;
    options.hall_output = hall;
    options.temperature_output = temperature;
    // The memory content is a small JSON record. For "probe_a" it is
    // {"serial":"HP-A-0001","type":"JQ5-probe_a"}, and the bus traffic test expects that type back
    // from the product.
    options.record = std::string("{\"serial\":\"") + serial + "\",\"type\":\"JQ5-" + name + "\"}";
    sim::HallProbeHead::attach(std::make_shared<sim::HallProbeHead>(simulated->analog(), options), port);
  }
  void make(VTree configuration = VTree()) { startCountingPeriodChanges(std::move(configuration)); }

  I2CBus& bus() { return product->i2c2; }
  // Opens the bus (its start, open and ready steps), then `steps` update steps.
  void busSteps(int steps) {
    // The state is tested before each step, so on a bus that is already open this loop does
    // nothing and a later busSteps(4) runs exactly four update steps. The limit of 8 turns a bus
    // that does not open into a failed assertion instead of an endless loop.
    for (int i = 0; i < 8 && bus().serviceState() != 3; ++i) bus().service();
    ASSERT_EQ(bus().serviceState(), 3);
    for (int i = 0; i < steps; ++i) bus().service();
  }
  static bool chipsEnabled(const HallProbe& probe) {
    return probe.digitals.enabled.value.get() && probe.eeprom.enabled.value.get();
  }
  // Not the negation of chipsEnabled(): a probe with one chip on and the other off satisfies
  // neither, so a half-switched probe fails whichever check is made.
  static bool chipsDisabled(const HallProbe& probe) {
    return !probe.digitals.enabled.value.get() && !probe.eeprom.enabled.value.get();
  }
  // The transfers to the probes' memory address that reached a port.
  static std::size_t memoryTransfers(const sim::I2CBus& port) {
    // Both probes answer at the same address, so the address alone cannot tell them apart; the
    // port whose log is counted does.
    std::size_t count = 0;
    for (const sim::I2CTransfer& transfer : port.transfers())
      if (transfer.address == sim::HallProbeHead::kMemoryAddress) ++count;
    return count;
  }
  // The inputs with a single front end: the two field inputs, which follow the range, and the two
  // unused inputs are left out. The pointers lead into the product and hold as long as it lives.
  std::vector<AnalogInIO*> otherInputs() {
    return {&product->probe_a_temperature, &product->target_a, &product->probe_b_temperature, &product->target_b};
  }
};

TEST_F(Rz6Test, ABareRz6StartsAt30kHzInTheWidestRangeOnProbeB) {
  make();
  RZ6& p = *product;
  EXPECT_EQ(p.label.get(), "RZ6");
  EXPECT_EQ(p.pruss.pru0.install.value.get(), "rz6_pru0");
  EXPECT_EQ(p.pruss.pru1.install.value.get(), "zek5_pru1");
  EXPECT_TRUE(p.high_voltage.hidden.get());
  EXPECT_DOUBLE_EQ(p.adc.conversion_frequency.value.get(), 30000.0);
  // The controller's tick is the conversion period in microseconds: 1,000,000 / 30,000 = 33.333.
  EXPECT_NEAR(p.motion_controller.delta_time.value.get(), 33.333, 1e-3);
  EXPECT_EQ(p.range.value.get(), "0");
  EXPECT_EQ(p.range.getSelectedLabel(), "28kG");
  for (GPIOModule::Channel* line : p.range_gain_lines) {
    EXPECT_FALSE(line->command.value.get()) << line->getPath();
    EXPECT_TRUE(line->output_enable.value.get()) << line->getPath() << ": the pin reset enables it";
  }
  // The addresses are compared, not the values, which pins the gain lines to these two GPIO
  // channels.
  EXPECT_EQ(p.range_gain_lines[0], &p.gpio_0[11]);
  EXPECT_EQ(p.range_gain_lines[1], &p.gpio_1[30]);
  EXPECT_FALSE(p.probe_a.gain.value.get());
  EXPECT_FALSE(p.probe_b.gain.value.get());
  for (AnalogInIO* field : {&p.probe_a_field, &p.probe_b_field}) {
    EXPECT_EQ(field->units.get(), "G");
    EXPECT_EQ(field->lut_units.value.get(), "G");
    EXPECT_EQ(field->format.get(), "+.4f");
    EXPECT_EQ(field->frontend.value.get(), "0");
  }
  for (AnalogInIO* temperature : {&p.probe_a_temperature, &p.probe_b_temperature})
    EXPECT_EQ(temperature->units.get(), "\u00b0C");
  // Probe B connected: the switch's port 0, B's chips on the bus, A's off it.
  EXPECT_EQ(p.i2c_switch.active_port.value.get(), "0");
  // Port numbers and probe letters run opposite ways: port 0 is Channel B and port 1 is Channel A.
  EXPECT_EQ(p.i2c_switch.active_port.getSelectedLabel(), "Channel B");
  EXPECT_EQ(p.i2c_switch.port_1.label.get(), "Channel A");
  EXPECT_TRUE(p.i2c_switch.port_2.hidden.get());
  EXPECT_TRUE(p.i2c_switch.port_3.hidden.get());
  // The switch being a child of the bus node gives it the path /rz6/i2c2/i2c_switch, under which
  // it is reached over HTTP.
  EXPECT_EQ(p.i2c_switch.getParent(), &p.i2c2);
  EXPECT_TRUE(chipsEnabled(p.probe_b));
  EXPECT_TRUE(chipsDisabled(p.probe_a));
  EXPECT_EQ(p.probe_a.label.get(), "Probe A");
  EXPECT_EQ(p.probe_b.label.get(), "Probe B");
  // The field inputs' four range front ends, one "0" on each other input,
  // none on the unused ones.
  for (AnalogInIO* field : {&p.probe_a_field, &p.probe_b_field}) EXPECT_EQ(field->frontend.options().size(), 4u);
  for (AnalogInIO* input : otherInputs()) EXPECT_EQ(input->frontend.options().size(), 1u);
  EXPECT_TRUE(p.spare_1.frontend.options().empty());
  EXPECT_TRUE(p.spare_2.frontend.options().empty());
}

TEST_F(Rz6Test, TheStartPassLabelsTheInputsAndOutputs) {
  make();
  RZ6& p = *product;
  struct Expected {
    AnalogInIO* input;
    const char* label;
    const char* colour;
    bool hidden;
  };
  // The rows address the inputs by converter channel and not by the product's named members, so a
  // label that ends up on the wrong channel fails here.
  const Expected expected[] = {{&p.adc.channels[4], "Probe Field A", "blue", false},
                               {&p.adc.channels[6], "Probe Temperature A", "indigo", false},
                               {&p.adc.channels[3], "Target Channel A", "cobalt", false},
                               {&p.adc.channels[0], "Probe Field B", "red", false},
                               {&p.adc.channels[2], "Probe Temperature B", "violet", false},
                               {&p.adc.channels[1], "Target Channel B", "rose", false},
                               {&p.adc.channels[5], "Unused 1", "white", true},
                               {&p.adc.channels[7], "Unused 2", "white", true}};
  for (const Expected& e : expected) {
    EXPECT_EQ(e.input->label.get(), e.label);
    EXPECT_EQ(e.input->color.get(), e.colour) << e.label;
    EXPECT_EQ(e.input->hidden.get(), e.hidden) << e.label;
  }
  for (AnalogInIO* temperature : {&p.probe_a_temperature, &p.probe_b_temperature}) {
    EXPECT_EQ(temperature->lut_units.value.get(), "\u00b0C");
    EXPECT_EQ(temperature->format.get(), ".2f");
  }
  // As with the switch ports, the first output belongs to B and the second to A.
  EXPECT_EQ(p.dac.channel[0]->label.get(), "Analog Output B");
  EXPECT_EQ(p.dac.channel[1]->label.get(), "Analog Output A");
  EXPECT_FALSE(p.dac.channel[0]->hidden.get());
  EXPECT_FALSE(p.dac.channel[1]->hidden.get());
  for (std::size_t i = 2; i < p.dac.channel.size(); ++i) EXPECT_TRUE(p.dac.channel[i]->hidden.get()) << i;

  // Each change of "channel_8" runs one step of the acquisition window: a
  // collecting window takes one row per step.
  TableWindowAcquisition& acquisition = p.adc.data_acquisition;
  acquisition.collect();
  acquisition.active.value.set(true);
  // Taken after the window is active and before the first change, so the final comparison counts
  // just the rows that the changes below add.
  const unsigned before = acquisition.sample_count.value.get();
  // "channel_8" is channels[7], the input labelled "Unused 2", since node names count from one.
  // The values 0.25, 0.5 and 0.75 are stamped 1000, 2000 and 3000.
  for (int i = 1; i <= 3; ++i) p.spare_2.value.setAlwaysAt(0.25f * i, 1000u * i);
  // A change of another input takes no step.
  p.spare_1.value.set(0.5f);
  EXPECT_EQ(acquisition.sample_count.value.get(), before + 3);
}

// Two independent gains make up the four ranges: the board's factor of 10 on the GPIO lines and
// the probe's factor of 4. With both on, the widest range of 28 kG shrinks by 40 to 700 G, which
// is range "3".
TEST_F(Rz6Test, EachRangeSetsItsGainsAndFrontEndsBetweenAStopAndAStart) {
  make();
  RZ6& p = *product;
  struct Case {
    const char* range;
    bool board_x10;
    bool probe_4x;
  };
  // The product starts in range "0", so beginning with "3" and ending with "0" makes each row a
  // real change. The step from "1" to "2" flips both gains at once in opposite directions.
  const Case cases[] = {{"3", true, true}, {"1", false, true}, {"2", true, false}, {"0", false, false}};
  for (const Case& c : cases) {
    p.range.value.set(c.range);
    for (GPIOModule::Channel* line : p.range_gain_lines) EXPECT_EQ(line->command.value.get(), c.board_x10) << c.range;
    EXPECT_EQ(p.probe_a.gain.value.get(), c.probe_4x) << c.range;
    EXPECT_EQ(p.probe_b.gain.value.get(), c.probe_4x) << c.range;
    EXPECT_EQ(p.probe_a_field.frontend.value.get(), c.range);
    EXPECT_EQ(p.probe_b_field.frontend.value.get(), c.range);
    for (AnalogInIO* input : otherInputs()) EXPECT_EQ(input->frontend.value.get(), "0") << c.range;
    // The probe's polynomial of its gain now converts the selected range.
    const double gauss_per_volt = c.probe_4x ? 700.0 : 2800.0;
    for (AnalogInIO* field : {&p.probe_a_field, &p.probe_b_field}) {
      // The cast gives a null pointer if nothing is selected or the option is another kind of
      // front end; the assertion ends the test before the pointer is used.
      auto* frontend = dynamic_cast<INAFrontendIO*>(field->selectedFrontend());
      ASSERT_NE(frontend, nullptr) << c.range;
      // One volt in gives the slope directly. The probe's gain of 4 lowers it from 2800 to 2800 /
      // 4 = 700 G per volt, while the board's factor of 10 leaves this transfer alone: ranges "1"
      // and "3" both expect 700.
      EXPECT_NEAR(frontend->transducerTransfer()(1.0), gauss_per_volt, 1e-9) << c.range;
    }
    // Started again after the change.
    p.pruss.packet_inbox.updateStatus();
    // The flag is read after updateStatus() has refreshed it; without that call it could still
    // show the state from before the restart.
    EXPECT_TRUE(p.pruss.packet_inbox.control_ready.value.get()) << c.range;
  }
}

TEST_F(Rz6Test, FieldUnitsSetTheFormatAndTableUnits) {
  make();
  RZ6& p = *product;
  struct Case {
    const char* option;
    const char* units;
    const char* format;
    const char* table;
  };
  // The table units stay in gauss for the magnetic units and change to volts for "v" alone. The
  // default "g" comes last, so that selecting it is a change too.
  const Case cases[] = {{"t", "T", "+.4e", "G"},
                        {"kg", "kG", "+.4e", "G"},
                        {"mt", "mT", "+.4f", "G"},
                        {"v", "V", "+.4f", "V"},
                        {"g", "G", "+.4f", "G"}};
  for (const Case& c : cases) {
    p.probe_field_units.value.set(c.option);
    for (AnalogInIO* field : {&p.probe_a_field, &p.probe_b_field}) {
      EXPECT_EQ(field->units.get(), c.units) << field->getPath();
      EXPECT_EQ(field->format.get(), c.format) << c.option;
      EXPECT_EQ(field->lut_units.value.get(), c.table) << c.option;
    }
    p.pruss.packet_inbox.updateStatus();
    EXPECT_TRUE(p.pruss.packet_inbox.control_ready.value.get()) << c.option;
  }
  // Unlike the field inputs, the temperature inputs' table units follow the displayed unit in
  // these three cases. The default in degrees Celsius is checked by the start tests.
  for (const auto& [option, label] : {std::pair{"k", "K"}, std::pair{"f", "\u00b0F"}, std::pair{"v", "V"}}) {
    p.probe_temperature_units.value.set(option);
    for (AnalogInIO* temperature : {&p.probe_a_temperature, &p.probe_b_temperature}) {
      EXPECT_EQ(temperature->units.get(), label);
      EXPECT_EQ(temperature->lut_units.value.get(), label);
    }
  }
}

TEST_F(Rz6Test, TheConversionFrequencyKeepsItsFloorTheSampleFrequencyAndTheTick) {
  make();
  RZ6& p = *product;
  // A request of 500 Hz is raised to the floor of 1000 Hz, and the tick follows the stored value,
  // not the request: 1,000,000 / 1000 = 1000 microseconds.
  p.adc.conversion_frequency.value.set(500.0);
  EXPECT_DOUBLE_EQ(p.adc.conversion_frequency.value.get(), 1000.0);
  EXPECT_NEAR(p.motion_controller.delta_time.value.get(), 1000.0, 1e-9);
  p.adc.conversion_frequency.value.set(20000.0);
  p.adc.sample_frequency.value.set(10000.0);
  // Lowering the conversion frequency below the sample frequency pulls the latter down with it,
  // here from 10,000 to 5000 Hz; the tick becomes 1,000,000 / 5000 = 200 microseconds.
  p.adc.conversion_frequency.value.set(5000.0);
  EXPECT_DOUBLE_EQ(p.adc.sample_frequency.value.get(), 5000.0);
  EXPECT_NEAR(p.motion_controller.delta_time.value.get(), 200.0, 1e-9);
  // A sample frequency below it stays.
  p.adc.sample_frequency.value.set(2000.0);
  // Raising the conversion frequency does not pull the sample frequency up: it stays at 2000 Hz
  // while the tick drops to 1,000,000 / 8000 = 125 microseconds.
  p.adc.conversion_frequency.value.set(8000.0);
  EXPECT_DOUBLE_EQ(p.adc.sample_frequency.value.get(), 2000.0);
  EXPECT_NEAR(p.motion_controller.delta_time.value.get(), 125.0, 1e-9);
}

// These three settings differ from what a bare product ends up with ("RZ6", 30 kHz, hidden), so a
// product edit applied after the configuration would show. The tick must follow the configured
// frequency as well: 1,000,000 / 20,000 = 50 microseconds.
TEST_F(Rz6Test, TheConfigurationWinsOverTheProductsEdits) {
  make(VTree()
           .set("label", "Bench RZ6")
           .set("adc/conversion_frequency/value", "20000")
           .set("high_voltage/hidden", "false"));
  EXPECT_EQ(product->label.get(), "Bench RZ6");
  EXPECT_DOUBLE_EQ(product->adc.conversion_frequency.value.get(), 20000.0);
  EXPECT_NEAR(product->motion_controller.delta_time.value.get(), 50.0, 1e-9);
  EXPECT_FALSE(product->high_voltage.hidden.get());
}

TEST_F(Rz6Test, OnlyTheRoutedProbeTakesPartInBusTraffic) {
  make();
  RZ6& p = *product;
  busSteps(4);
  EXPECT_EQ(p.probe_b.serial.value.get(), kRz6SerialB);
  // The control byte has one bit per port: port 0 gives 0x01, port 1 gives 0x02.
  EXPECT_EQ(switch_chip->control(), 0x01);

  p.i2c_switch.active_port.value.set("1");
  EXPECT_TRUE(chipsEnabled(p.probe_a));
  EXPECT_TRUE(chipsDisabled(p.probe_b));
  // No bus step runs between the selection and this check, so the switch must have been written by
  // the change of the option itself.
  EXPECT_EQ(switch_chip->control(), 0x02) << "routed before probe A takes part";
  busSteps(4);
  EXPECT_EQ(p.probe_a.serial.value.get(), kRz6SerialA);
  EXPECT_EQ(p.probe_a.probe_type.value.get(), "JQ5-probe_a");
  // The record of the probe that lost its route stays in place; switching away does not clear it.
  EXPECT_EQ(p.probe_b.serial.value.get(), kRz6SerialB);

  // The disabled probe's read waits: nothing reaches either connector.
  for (sim::I2CBus* port : {&switch_chip->port(0), &switch_chip->port(1)}) port->clearTransfers();
  p.probe_b.eeprom.requestRead();
  busSteps(4);
  EXPECT_EQ(memoryTransfers(switch_chip->port(0)), 0u);
  EXPECT_EQ(memoryTransfers(switch_chip->port(1)), 0u);
  // The routed probe's read reaches its own connector only.
  p.probe_a.eeprom.requestRead();
  busSteps(2);
  EXPECT_EQ(memoryTransfers(switch_chip->port(0)), 0u);
  // The number of transfers one memory read takes is left open; what matters is that some reach
  // port 1 and none reach port 0.
  EXPECT_GT(memoryTransfers(switch_chip->port(1)), 0u);

  // The hidden ports change nothing.
  for (const char* port : {"2", "3"}) {
    // Selecting "2" or "3" leaves the probes as the last routed port set them, so probe A, chosen
    // above, stays enabled.
    p.i2c_switch.active_port.value.set(port);
    EXPECT_TRUE(chipsEnabled(p.probe_a)) << port;
    EXPECT_TRUE(chipsDisabled(p.probe_b)) << port;
  }
  p.i2c_switch.active_port.value.set("0");
  EXPECT_TRUE(chipsEnabled(p.probe_b));
  EXPECT_TRUE(chipsDisabled(p.probe_a));
  // Probe B's read, requested while it was disabled, can run now that its chips are back on. Both
  // serials must still be their own afterwards.
  busSteps(4);
  EXPECT_EQ(p.probe_b.serial.value.get(), kRz6SerialB);
  EXPECT_EQ(p.probe_a.serial.value.get(), kRz6SerialA);
}

// Both probes answer at the same addresses, so a read that straddles a switch could store one
// probe's record under the other. The main thread changes the route while a second thread steps
// the bus.
TEST_F(Rz6Test, SwitchingProbesUnderARunningBusNeverSwapsTheirRecords) {
  make();
  RZ6& p = *product;
  // Opens the bus and loads probe B's record before the thread exists. From the thread's start
  // until join(), service() is called by that thread alone.
  busSteps(4);
  std::atomic<bool> running{true};
  std::atomic<int> steps{0};
  // The bus routine, stepping as fast as it can.
  std::thread routine([&] {
    while (running.load()) {
      bus().service();
      ++steps;
    }
  });
  int swapped = 0;
  for (int i = 0; i < 60; ++i) {
    // Even rounds select probe A and odd rounds probe B. As the product starts on port 0, round 0
    // is already a change, and so is each one after it.
    p.i2c_switch.active_port.value.set(i % 2 ? "0" : "1");
    // Some steps between two switches, however loaded the machine is.
    const int seen = steps.load();
    // Waits for 0, 1 or 2 further bus steps in turn, so that switches fall at different points of
    // a read. Combined with the alternating port this gives six cases, met ten times each in 60
    // rounds. The limit on the yields keeps a stalled thread from hanging the test.
    for (int wait = 0; wait < 100000 && steps.load() < seen + (i % 3); ++wait) std::this_thread::yield();
    const std::string a = p.probe_a.serial.value.get(), b = p.probe_b.serial.value.get();
    // Just the other probe's serial counts as a swap; a serial that is not loaded yet does not.
    if (a == kRz6SerialB || b == kRz6SerialA) ++swapped;
  }
  // Must come before join(), which would otherwise wait forever for a loop that has no other exit.
  running = false;
  routine.join();
  EXPECT_EQ(swapped, 0);
  // Checked once more after the join, because the thread may have finished another read after the
  // last round looked.
  EXPECT_NE(p.probe_b.serial.value.get(), kRz6SerialA);
  EXPECT_NE(p.probe_a.serial.value.get(), kRz6SerialB);
}

TEST_F(Rz6Test, TheVoltOptionsShowOnlyWhileDevelopGrantsWriting) {
  make();
  AdminManager& admin = root->admin;
  admin.permission.develop.init();
  std::vector<IOBase*> volts;
  for (SelectIO* select : {&product->probe_field_units, &product->probe_temperature_units})
    for (IOBase* option : select->options())
      if (std::string(option->getName()) == "v") volts.push_back(option);
  // One volt option per select. Without this check an empty list would let the loop below pass
  // without testing anything.
  ASSERT_EQ(volts.size(), 2u);
  // "develop" is entered once from "product" and once from "medical", and left towards both, so
  // the options have to appear and disappear again more than once.
  for (const char* mode : {"product", "develop", "medical", "develop", "product"}) {
    admin.mode.value.set(mode);
    // The permit is evaluated explicitly after the mode change, so the options are read in the
    // state that belongs to the new mode.
    admin.permission.develop.write_permit.evaluate();
    const bool develop = std::string(mode) == "develop";
    for (IOBase* option : volts) {
      EXPECT_EQ(option->writable.get(), develop) << mode;
      EXPECT_EQ(option->hidden.get(), !develop) << mode << " " << option->getPath();
    }
  }
}

TEST_F(Rz6Test, PagesShowTheFieldAndSecondaryPlotsAndBothProbes) {
  make();
  RZ6& p = *product;
  HTML links;
  p.renderLinksHTML(links);
  // Guards the child() calls below, which take the first two links by position.
  ASSERT_GE(links.childCount(), 2u);
  const HTML& fields = links.child(0);
  EXPECT_EQ(test::attr(fields, "path"), "/rz6/fields");
  EXPECT_EQ(test::attr(fields, "icon"), "timeline-line-chart");
  EXPECT_EQ(test::attr(fields, "label"), "Field Probe Plot");
  const HTML& secondary = links.child(1);
  EXPECT_EQ(test::attr(secondary, "path"), "/rz6/secondary");
  EXPECT_EQ(test::attr(secondary, "icon"), "series-add");
  EXPECT_EQ(test::attr(secondary, "label"), "Secondary Plots");

  // The result holds pointers into `links`, so that tree must outlive them.
  const auto main = test::all(fields, "figure");
  ASSERT_EQ(main.size(), 1u);
  EXPECT_EQ(test::attr(*main[0], "line-settings-area"), "true");
  EXPECT_EQ(test::attr(*main[0], "right-axis-label-text"), "Magnetic Field");
  const auto figures = test::all(secondary, "figure");
  ASSERT_EQ(figures.size(), 3u);
  struct Figure {
    const char* title;
    const AnalogInIO* first;
    const AnalogInIO* second;
  };
  // Probe A's channel comes first in each pair, and the loop below checks that order in the
  // written figure.
  const Figure expected[] = {{"Magnetic Field", &p.adc.channels[4], &p.adc.channels[0]},
                             {"Temperature", &p.adc.channels[6], &p.adc.channels[2]},
                             {"Channel Voltage", &p.adc.channels[3], &p.adc.channels[1]}};
  const std::pair<const char*, const char*> attributes[] = {
      {"class", "column grow-1"},          {"line-settings-area", "false"},
      {"bottom-axis-label-visible", "true"}, {"bottom-axis-domain-mode", "fixed_soft"},
      {"bottom-axis-rounded", "true"},      {"bottom-axis-domain-min", "0"},
      {"bottom-axis-domain-max", "10"},     {"right-axis-label-visible", "true"},
      {"right-axis-format", ".4g"},         {"right-axis-domain-mode", "fixed_soft"},
      {"right-axis-padding", "80"},         {"right-axis-domain-min", "-1"},
      {"right-axis-domain-max", "1"},       {"grid-visible-x", "true"},
      {"grid-visible-y", "true"}};
  for (std::size_t i = 0; i < 3; ++i) {
    const HTML& figure = *figures[i];
    EXPECT_EQ(test::attr(figure, "right-axis-label-text"), expected[i].title);
    for (const auto& [name, text] : attributes)
      EXPECT_EQ(test::attr(figure, name), text) << expected[i].title << " " << name;
    const std::string text = test::written(figure);
    // The quotes on both sides match the whole path, so a longer path that merely begins with this
    // one is not mistaken for it.
    const auto first = text.find("\"" + expected[i].first->getPath() + "\"");
    const auto second = text.find("\"" + expected[i].second->getPath() + "\"");
    ASSERT_NE(first, std::string::npos) << expected[i].title << ": " << text;
    ASSERT_NE(second, std::string::npos) << expected[i].title;
    EXPECT_LT(first, second) << expected[i].title;
  }

  HTML configuration;
  p.renderConfigurationHTML(configuration);
  const std::string text = test::written(configuration);
  // The closing quote ends the match at the serial node itself; paths that continue below it do
  // not count.
  const auto a = text.find(p.probe_a.serial.getPath() + "\"");
  const auto b = text.find(p.probe_b.serial.getPath() + "\"");
  const auto board = text.find("Digital Inputs and Outputs");
  ASSERT_NE(a, std::string::npos);
  ASSERT_NE(b, std::string::npos);
  ASSERT_NE(board, std::string::npos);
  EXPECT_LT(a, b);
  EXPECT_LT(b, board);

  HTML value;
  p.renderValueHTML(value);
  const std::vector<std::string> paths = test::paths_of(value);
  // The controls and inputs that must appear on the value page, in whatever order. The temperature
  // inputs are not in the list, so this test makes no statement about them.
  const Node* shown_nodes[] = {&p.probe_field_units, &p.probe_temperature_units, &p.range,
                               &p.i2c_switch.active_port, &p.adc.channels[4], &p.adc.channels[0],
                               &p.adc.channels[3], &p.adc.channels[1]};
  for (const Node* shown : shown_nodes)
    EXPECT_NE(std::find(paths.begin(), paths.end(), shown->getPath()), paths.end()) << shown->getPath();
}

}  // namespace
