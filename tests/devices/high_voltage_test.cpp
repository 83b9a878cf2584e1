#include "devices/HighVoltage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "core/TimerIO.h"
#include "devices/SimulatedI2C.h"
#include "formats/HTML.h"
#include "sim/AD5593RChip.h"
#include "sim/EEPROMChip.h"
#include "sim/HighVoltageModule.h"

namespace {

// The supply on the simulated bus: the converter and the memory chip models.
struct Supply : test::SimulatedI2C {
  std::shared_ptr<sim::AD5593RChip> das = std::make_shared<sim::AD5593RChip>(&board->analog(), "hv_das");
  std::shared_ptr<sim::EEPROMChip> memory = std::make_shared<sim::EEPROMChip>();
  std::unique_ptr<HighVoltage> hv;

  void SetUp() override {
    SimulatedI2C::SetUp();
    simulated().attach(16, das);
    simulated().attach(84, memory);
  }
  void TearDown() override {
    SimulatedI2C::TearDown();
    hv.reset();
  }
  HighVoltage& make(VTree tree = VTree()) {
    hv = std::make_unique<HighVoltage>(tree.merge(test::named(&root, "high_voltage").set("label", "High Voltage")), bus);
    return *hv;
  }
  // What the converter reads on the internal monitor, as the driver would publish it.
  void internal(double das_volts) { hv->_das.channels[7].adc.value.set(das_volts); }
};

// The supply driving the module model behind its converter (output lag 0.2 s,
// monitors reading it back). Sim time moves one bus period (50 ms) at a time;
// the interlocks' condition timers count the same time.
struct SupplyOnTheModule : Supply {
  std::shared_ptr<sim::HighVoltageModule> module = std::make_shared<sim::HighVoltageModule>(board->analog(), "hv_das");

  void SetUp() override {
    Supply::SetUp();
    sim::HighVoltageModule::attach(module);
    timers_ns().store(1'000'000'000);
    saved_clock_ = TimerIO::clock.exchange(&timers_now);
  }
  void TearDown() override {
    TimerIO::clock.store(saved_clock_);
    Supply::TearDown();
  }
  // One bus period: the module moves on, the bus converts the monitors, then
  // a tick of the control loop.
  void period() {
    board->advance(50);
    timers_ns() += 50'000'000;
    tick();
    step();
    hv->evaluate();
    hv->updateOutputs();
  }
  // Periods for that long; the highest internal monitor reading of them.
  double run(double seconds) {
    double highest = -1e9;
    for (int i = 0; i < static_cast<int>(seconds * 20 + 0.5); ++i) {
      period();
      highest = std::max(highest, hv->monitor_voltage_internal.value.get());
    }
    return highest;
  }
  bool on() const { return hv->enable_output.value.get() && hv->permit.isGranted(); }

 private:
  static std::atomic<std::int64_t>& timers_ns() {
    static std::atomic<std::int64_t> now{0};
    return now;
  }
  static std::int64_t timers_now() { return timers_ns().load(); }
  TimerIO::Clock saved_clock_ = nullptr;
};

TEST_F(Supply, ChipsChannelsAndInterlocks) {
  HighVoltage& h = make();
  start();
  EXPECT_EQ(h._das.getPath(), "/i2c1/hv_das");
  EXPECT_EQ(h._das.getLabel(), "High Voltage DAS (hv)");
  EXPECT_EQ(h._das.address.value.get(), 16);
  EXPECT_TRUE(h._das.adc_range.value.get());
  EXPECT_EQ(h._das.adc_range.store.get(), "calibration");
  EXPECT_EQ(h._das.adc_sample_count.value.get(), 4);
  EXPECT_EQ(h._eeprom.getLabel(), "High Voltage Memory (hv)");
  EXPECT_EQ(h._eeprom.address.value.get(), 84);
  EXPECT_EQ(h.read_button.getLabel(), "Read EEMPROM");
  EXPECT_EQ(h.write_button.getParent(), &h._eeprom);
  EXPECT_EQ(h.permit.user_command.getLabel(), "High Voltage Enable");
  EXPECT_EQ(h.maximum_voltage.value.get(), 1000.0);

  EXPECT_TRUE(h._das.channels[5].gpo_enable.value.get());
  EXPECT_EQ(h._das.channels[5].gpo_command.getLabel(), "HV Enable");
  EXPECT_EQ(&h.enable_output, &h._das.channels[5].gpo_command);
  for (auto [pin, label] : std::vector<std::pair<std::size_t, std::string>>{
           {0, "External Voltage Monitor"}, {7, "Internal Voltage Monitor"}, {3, "Current Monitor"}, {1, "Auxiliary Monitor"}}) {
    EXPECT_TRUE(h._das.channels[pin].adc_enable.value.get()) << pin;
    EXPECT_EQ(h._das.channels[pin].adc.getLabel(), label);
  }
  for (auto [pin, label] : std::vector<std::pair<std::size_t, std::string>>{
           {2, "Voltage Command"}, {4, "Current Limit"}, {6, "Auxiliary Command"}}) {
    EXPECT_TRUE(h._das.channels[pin].dac_enable.value.get()) << pin;
    EXPECT_EQ(h._das.channels[pin].dac_command.getLabel(), label);
    // The drive stays the program's: outside writers cannot set it.
    EXPECT_TRUE(h._das.channels[pin].dac_command.readonly.get()) << pin;
  }
  EXPECT_TRUE(h.enable_output.readonly.get());

  EXPECT_TRUE(h.internal_tolerance_interlock.enabled.value.get());
  EXPECT_EQ(h.internal_tolerance_interlock.minimum.value.get(), 10.0);
  EXPECT_EQ(h.internal_tolerance_interlock.tolerance_limit.value.get(), 10.0);
  EXPECT_EQ(h.internal_tolerance_interlock.condition_time.value.get(), 3.0);
  EXPECT_FALSE(h.external_tolerance_interlock.enabled.value.get());
  EXPECT_FALSE(h.voltage_range_interlock.enabled.value.get());
  for (const DigitalIO* polarity : {&h.internal_tolerance_interlock.enable_polarity,
                                    &h.external_tolerance_interlock.enable_polarity,
                                    &h.voltage_range_interlock.enable_polarity}) {
    EXPECT_TRUE(polarity->value.get());
    EXPECT_TRUE(polarity->hidden.get());
    EXPECT_TRUE(polarity->readonly.get());
  }
  EXPECT_EQ(h.internal_tolerance_interlock.getParent(), &h.permit);
}

TEST_F(Supply, PrefixAndAddressOfAnotherProduct) {
  HighVoltage bias(test::named(&root, "bias_voltage"), bus, 17, "bias", HighVoltage::kSZ8Mapping);
  simulated().attach(17, das);
  open();
  EXPECT_EQ(bias._das.getPath(), "/i2c1/bias_das");
  EXPECT_EQ(bias._das.getLabel(), "High Voltage DAS (bias)");
  EXPECT_EQ(bias._eeprom.getPath(), "/i2c1/bias_eeprom");
  EXPECT_EQ(bias._eeprom.address.value.get(), 84);
  EXPECT_TRUE(bias._das.connected.value.get());
  EXPECT_EQ(bias._das.channels[4].dac_command.getLabel(), "Voltage Command");
  EXPECT_EQ(bias._das.channels[7].adc.getLabel(), "External Voltage Monitor");
}

TEST_F(Supply, CommandsAreClampedToTheReachableOutput) {
  HighVoltage& h = make();
  start();
  for (auto [request, stored] : std::vector<std::pair<double, double>>{{1500, 1000}, {-20, 0}, {750, 750}}) {
    h.command_voltage.value.set(request);
    EXPECT_EQ(h.command_voltage.value.get(), stored) << request;
  }
  // A negative gain gives a negative limit.
  h.voltage_command_gain.value.set(-300);
  EXPECT_EQ(h.maximum_voltage.value.get(), -1500);
  EXPECT_EQ(h.clampCommand(-2000), -1500);
  EXPECT_EQ(h.clampCommand(50), 0);
  EXPECT_EQ(h.clampCommand(-700), -700);
  h.voltage_command_gain.value.set(0);
  EXPECT_EQ(h.clampCommand(123456), 123456);
  // Only the gain moves the maximum.
  h.voltage_command_gain.value.set(200);
  h.monitor_voltage_internal_gain.value.set(100);
  EXPECT_EQ(h.maximum_voltage.value.get(), 1000);
}

TEST_F(Supply, DriveFollowsTheCommandAndCorrectsTheError) {
  HighVoltage& h = make(VTree().set("drive_enable/value", "false"));
  open();
  h.command_voltage.value.set(400);
  EXPECT_EQ(h.drive_voltage.value.get(), 0);
  ASSERT_TRUE(h.enable());
  EXPECT_TRUE(h.enable_output.value.get());
  EXPECT_EQ(h.drive_voltage.value.get(), 400);
  EXPECT_DOUBLE_EQ(h._das.channels[2].dac_command.value.get(), 2.0);
  ASSERT_TRUE(h.disable());
  EXPECT_EQ(h.drive_voltage.value.get(), 0);
  EXPECT_EQ(h._das.channels[2].dac_command.value.get(), 0);

  // With the correction: an error of 0.1 V or less changes nothing.
  h.drive_enable.value.set(true);
  h.enable();
  internal(400.0 / 200);
  const double drive = h.drive_voltage.value.get();
  internal((400.0 - 0.05) / 200);
  EXPECT_EQ(h.drive_voltage.value.get(), drive);
  internal((400.0 - 5) / 200);
  EXPECT_NEAR(h.drive_voltage.value.get(), drive + 0.1, 1e-5);
  internal((400.0 - 5.001) / 200);
  EXPECT_NEAR(h.drive_voltage.value.get(), drive + 0.2, 1e-4);
  EXPECT_NEAR(h._das.channels[2].dac_command.value.get(), h.drive_voltage.value.get() / 200, 1e-12);

  // The current limit reaches its DAC on a change of the limit only.
  EXPECT_DOUBLE_EQ(h._das.channels[4].dac_command.value.get(), 2.0);
  h.current_limit.value.set(1500);
  EXPECT_DOUBLE_EQ(h._das.channels[4].dac_command.value.get(), 1.5);
  h.current_limit_gain.value.set(500);
  EXPECT_DOUBLE_EQ(h._das.channels[4].dac_command.value.get(), 1.5);
}

// Every thread that changes an observed value moves the drive: here the
// command from one thread and the internal monitor from two others. The
// monitor reads the 500 V command exactly, so no reading has an error to
// learn from and the drive may only ever be the target, 0 or 500 V; a change
// of target applied twice drives the output to 1000 V (or below 0 V, held at
// 0 V), and the offset stays on every later target. A thread preempted just
// after it published a new drive, as on a loaded machine, is what lets
// another thread see the new drive with the old target: a short sleep there
// makes that moment come every time.
TEST_F(Supply, ConcurrentChangesApplyEachChangeOfTargetOnce) {
  HighVoltage& h = make();
  open();
  h.command_voltage.value.set(500);
  ASSERT_TRUE(h.enable());
  internal(500.0 / 200);
  ASSERT_EQ(h.drive_voltage.value.get(), 500);
  h.drive_voltage.get(EVENT_VALUE_CHANGED).connect([] { std::this_thread::sleep_for(std::chrono::microseconds(50)); });
  std::atomic<bool> done{false};
  std::atomic<int> beyond{0};
  const auto check = [&h, &beyond] {
    const double drive = h.drive_voltage.value.get();
    if (drive != 0 && drive != 500) ++beyond;
  };
  std::vector<std::thread> monitors;
  for (int i = 0; i < 2; ++i)
    monitors.emplace_back([&] {
      while (!done.load()) {
        // Every reading counts, also an equal one.
        h._das.channels[7].adc.value.setAlways(500.0 / 200);
        check();
      }
    });
  // Until the first drive off the target, which stays.
  for (int round = 0; round < 2000 && beyond.load() == 0; ++round) {
    h.command_voltage.value.set(round % 2 ? 500.0 : 0.0);
    check();
  }
  h.command_voltage.value.set(500.0);
  done = true;
  for (std::thread& monitor : monitors) monitor.join();
  EXPECT_EQ(beyond.load(), 0) << "the drive left the target";
  EXPECT_EQ(h.drive_voltage.value.get(), 500);
  EXPECT_DOUBLE_EQ(h._das.channels[2].dac_command.value.get(), 2.5);
}

TEST_F(Supply, AFailedReadingHoldsTheDriveAndTheMonitors) {
  HighVoltage& h = make();
  open();
  h.command_voltage.value.set(500);
  h.enable();
  internal(480.0 / 200);
  const double drive = h.drive_voltage.value.get();
  const double dac = h._das.channels[2].dac_command.value.get();
  EXPECT_NEAR(h.monitor_voltage_internal.value.get(), 480, 1e-3);
  h._das.connected.value.set(false);
  internal(0);
  EXPECT_NEAR(h.monitor_voltage_internal.value.get(), 480, 1e-3);
  EXPECT_EQ(h.drive_voltage.value.get(), drive);
  EXPECT_EQ(h._das.channels[2].dac_command.value.get(), dac);
  h._das.connected.value.set(true);
  internal(NAN);
  EXPECT_NEAR(h.monitor_voltage_internal.value.get(), 480, 1e-3);
  EXPECT_EQ(h.drive_voltage.value.get(), drive);
  internal(490.0 / 200);
  EXPECT_NEAR(h.monitor_voltage_internal.value.get(), 490, 1e-3);
  EXPECT_GT(h.drive_voltage.value.get(), drive);
}

// With the correction on (the default), a first enable drives the command at
// once: the output is at 500 V within the module's lag, long before the
// internal tolerance interlock's 3 s, and the correction does not overshoot.
TEST_F(SupplyOnTheModule, AFirstEnableWithTheCorrectionReachesTheCommandWithoutATrip) {
  HighVoltage& h = make();
  open();
  ASSERT_TRUE(h.drive_enable.value.get());
  h.command_voltage.value.set(500);
  run(1);
  ASSERT_TRUE(h.enable());
  EXPECT_NEAR(h.drive_voltage.value.get(), 500, 1e-9);
  EXPECT_NEAR(h._das.channels[2].dac_command.value.get(), 2.5, 1e-12);
  double highest = run(1);
  EXPECT_NEAR(h.monitor_voltage_internal.value.get(), 500, 5);
  highest = std::max(highest, run(9));
  EXPECT_TRUE(on());
  EXPECT_EQ(h.internal_tolerance_interlock.value.get(), 0);
  EXPECT_NEAR(h.monitor_voltage_internal.value.get(), 500, 1);
  EXPECT_NEAR(module->output(), 500, 1);
  EXPECT_LT(highest, 505);
  h.onEvaluate();
  EXPECT_EQ(h.state.value.get(), "enabled");

  // A new command moves the drive with it; off, the module decays and the
  // next enable starts from the command again.
  h.command_voltage.value.set(300);
  EXPECT_NEAR(h.drive_voltage.value.get(), 300, 1);
  run(2);
  EXPECT_NEAR(h.monitor_voltage_internal.value.get(), 300, 3);
  ASSERT_TRUE(h.disable());
  EXPECT_LT(h.drive_voltage.value.get(), 3);
  run(3);
  EXPECT_NEAR(module->output(), 0, 1);
  ASSERT_TRUE(h.enable());
  EXPECT_NEAR(h.drive_voltage.value.get(), 300, 5);
  run(1);
  EXPECT_NEAR(h.monitor_voltage_internal.value.get(), 300, 5);
  EXPECT_TRUE(on());
}

// A steady error within the interlock's tolerance is trimmed away: with the
// monitor's gain 4 % low the internal reading settles at the command.
TEST_F(SupplyOnTheModule, TheCorrectionTrimsASteadyMonitorError) {
  HighVoltage& h = make(VTree().set("monitor_voltage_internal_gain/value", "192"));
  open();
  h.command_voltage.value.set(500);
  ASSERT_TRUE(h.enable());
  run(1);
  EXPECT_NEAR(h.monitor_voltage_internal.value.get(), 480, 5);
  run(15);
  EXPECT_TRUE(on());
  EXPECT_NEAR(h.monitor_voltage_internal.value.get(), 500, 1);
  EXPECT_NEAR(module->output(), 500 * 200.0 / 192, 2);
}

// A monitor that reads 0 V while the output is on is no error to correct:
// the drive stays at the command (it does not run to the maximum) until the
// internal tolerance interlock switches the output off after its 3 s.
TEST_F(SupplyOnTheModule, ABrokenMonitorLeavesTheDriveAtTheCommandUntilTheInterlockTrips) {
  HighVoltage& h = make();
  open();
  // Latching, so that the fault stays after the output is off.
  h.internal_tolerance_interlock.latching.value.set(true);
  module->setBrokenMonitor(true);
  h.command_voltage.value.set(500);
  ASSERT_TRUE(h.enable());
  run(2.8);
  EXPECT_TRUE(on());
  EXPECT_NEAR(h.drive_voltage.value.get(), 500, 1e-9);
  EXPECT_NEAR(module->output(), 500, 1);
  run(0.5);
  EXPECT_FALSE(h.permit.isGranted());
  EXPECT_FALSE(h.enable_output.value.get());
  EXPECT_FALSE(h.permit.user_command.value.get());
  EXPECT_EQ(h.drive_voltage.value.get(), 0);
  h.onEvaluate();
  EXPECT_EQ(h.state.value.get(), "fault");
  run(2);
  EXPECT_NEAR(module->output(), 0, 1);
}

TEST_F(Supply, StateAndTheLcdRow) {
  HighVoltage& h = make(VTree().set("widget/hidden", "false"));
  open();
  h.onEvaluate();
  EXPECT_EQ(h.state.value.get(), "ready");
  EXPECT_EQ(h.state.color.get(), "green");
  h.command_voltage.value.set(100);
  h.enable();
  h.onEvaluate();
  EXPECT_EQ(h.state.value.get(), "enabled");
  EXPECT_EQ(h.state.color.get(), "orange");

  internal(0.5);
  EXPECT_EQ(h.widget.format_widget.value.get(), "{0:+.1f}");
  for (std::size_t i = 0; i < root.routine_periods.size(); ++i)
    if (root.routine_periods[i] == 1000 && root.routine_priorities[i] == 5) root.routines[i]();
  EXPECT_EQ(h.widget.value_widget.value.get(), "+100.0");
  EXPECT_EQ(h.widget.label_widget.value.get(), "HV");
  EXPECT_EQ(h.widget.unit_widget.value.get(), "V");
  EXPECT_EQ(h.widget.row_widget.value.get(), 1);
}

TEST_F(Supply, RenderingFollowsTheInstalledParts) {
  HighVoltage& h = make();
  start();
  const auto text = [](const std::function<void(HTML&)>& render) {
    HTML element("div");
    render(element);
    return test::written(element);
  };
  // The previews ahead of the correction section (the interlocks after it name what they observe).
  root.admin.mode.value.set("product");
  const auto head = [](const std::string& html) { return html.substr(0, html.find("Dynamic Error Correction")); };
  std::string content = text([&](HTML& e) { h.renderContentHTML(e); });
  ASSERT_NE(content.find("Dynamic Error Correction"), std::string::npos);
  EXPECT_EQ(head(content).find("monitor_current"), std::string::npos);
  EXPECT_NE(head(content).find("monitor_voltage_external"), std::string::npos);
  EXPECT_NE(content.find("Dynamic Error Correction"), std::string::npos);
  EXPECT_EQ(content.find("High Voltage Calibration"), std::string::npos);
  root.admin.mode.value.set("develop");
  content = text([&](HTML& e) { h.renderContentHTML(e); });
  EXPECT_NE(content.find("High Voltage Calibration"), std::string::npos);
  EXPECT_NE(content.find("voltage_command_gain"), std::string::npos);
  root.admin.mode.value.set("product");
  std::string links = text([&](HTML& e) { h.renderLinksHTML(e); });
  EXPECT_NE(links.find("/high_voltage/monitor-plots"), std::string::npos);
  EXPECT_NE(links.find("High Voltage Monitor"), std::string::npos);
  EXPECT_EQ(links.find("High Voltage Current Monitor"), std::string::npos);

  HighVoltage other(test::named(&root, "other")
                        .set("label", "High Voltage")
                        .set("monitor_current_installed/value", "true")
                        .set("monitor_voltage_external_installed/value", "false"),
                    bus, 18, "jb", HighVoltage::kJB5Mapping);
  other.init0();
  content = text([&](HTML& e) { other.renderContentHTML(e); });
  EXPECT_NE(head(content).find("monitor_current_zero"), std::string::npos);
  EXPECT_EQ(head(content).find("monitor_voltage_external"), std::string::npos);
  links = text([&](HTML& e) { other.renderChartHTML(e); });
  EXPECT_NE(links.find("High Voltage Current Monitor"), std::string::npos);
  EXPECT_EQ(links.find("monitor_voltage_external"), std::string::npos);
}

}  // namespace
