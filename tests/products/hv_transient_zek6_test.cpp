// The high-voltage transient test on the ZEK6 product in real time: the
// supply's module on "i2c2" steps the voltage over a detector of 1000 pF on
// every input, and the board's integrators measure the charge.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Zek6Board.h"
#include "products/HVTransientTest.h"
#include "sim/AD5593RChip.h"
#include "sim/Detector.h"
#include "sim/EEPROMChip.h"
#include "sim/HighVoltageModule.h"
#include "support/WaitUntil.h"

namespace {

using namespace std::chrono_literals;

struct Zek6Transient : test::Zek6Board {
  std::shared_ptr<sim::AD5593RChip> das;
  std::shared_ptr<sim::EEPROMChip> memory = std::make_shared<sim::EEPROMChip>();
  std::shared_ptr<sim::HighVoltageModule> module;
  std::shared_ptr<sim::Detector> detector;
  std::unique_ptr<HVTransientTest> check;
  std::unique_ptr<HVTransientTest::IntegratorResultIO> single;
  std::unique_ptr<HVTransientTest::IntegratorVectorResultIO> array;
  std::atomic<bool> polling{true};
  std::thread poller;

  void SetUp() override {
    test::Zek6Board::SetUp();
    sim::AnalogWorld& world = simulated->analog();
    // No beam: the detectors' currents are all the inputs carry.
    world.setSource(sim::zek6::kSourceX, std::make_shared<sim::ConstantSource>(0.0));
    world.setSource(sim::zek6::kSourceY, std::make_shared<sim::ConstantSource>(0.0));
    das = std::make_shared<sim::AD5593RChip>(&world, "hv_das");
    simulated->i2cBus("/dev/i2c2")->attach(16, das);
    simulated->i2cBus("/dev/i2c2")->attach(84, memory);
    module = std::make_shared<sim::HighVoltageModule>(world, "hv_das");
    sim::HighVoltageModule::attach(module);
    detector = std::make_shared<sim::Detector>(world, "hv_das", 256, 1000.0);
    simulated->setDetector(sim::zek6::kDetector, detector);

    VTree tree;
    tree.setParent(&root);
    tree.set("name", "zek6");
    product = std::make_unique<ZEK6>(tree);
    check = std::make_unique<HVTransientTest>(VTree(product.get())
                                                  .set("name", "hv_transient_test")
                                                  .set("fail_notification/value", "false")
                                                  .set("measurement_duration/value", "5.7"),
                                              product->high_voltage, nullptr);
    single = std::make_unique<HVTransientTest::IntegratorResultIO>(
        VTree(check.get()).set("name", "channel_result").set("label", "Channel X 1"),
        &product->adc.channels[0].integrator);
    array = std::make_unique<HVTransientTest::IntegratorVectorResultIO>(
        VTree(check.get()).set("name", "integrators").set("label", "Integrators"), product->adc.channels);
    product->init();
    // 100 samples a second of every channel, each the mean of 20 integrations:
    // what the integrators read stays well inside their rings.
    adc().sample_frequency.value.set(100.0);
    simulated->startRealTime();
    // The root's routines at their periods, as its service worker runs them.
    poller = std::thread([this] {
      std::vector<std::chrono::steady_clock::time_point> due(root.routines.size(), std::chrono::steady_clock::now());
      while (polling.load()) {
        xtime::now(xtime::cached_ns);
        const auto now = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < due.size(); ++i) {
          if (now < due[i]) continue;
          due[i] = now + std::chrono::milliseconds(root.routine_periods[i]);
          root.routines[i]();
        }
        std::this_thread::sleep_for(200us);
      }
    });
  }
  // The tree is stopped before the test's nodes go, and they go before the
  // product they are children of.
  void TearDown() override {
    if (check) check->stop();
    polling.store(false);
    if (poller.joinable()) poller.join();
    simulated->stopRealTime();
    if (product && product->isInitialized()) product->stop();
    root.async.stop();
    root.async.join();
    array.reset();
    single.reset();
    check.reset();
    product.reset();
    test::ClockedTest::TearDown();
  }

  // Starts the test and waits for its end.
  bool run() {
    check->start();
    return test::wait_until(
        [this] { return !check->running() && !check->isRunning() && check->state.value.get() != "untested"; }, 90s);
  }
  // The board channel that reads `input` under the active mapping.
  std::size_t channelReading(std::uint32_t input) {
    for (std::uint32_t s = 0; s < 256; ++s)
      if (adc().pin_mapping_mode.mapIndex(s) == static_cast<std::int32_t>(input)) return s;
    return 256;
  }
  std::string record() {
    return check->message.value.get() + " `" + check->code_statement.value.get() + "` line " +
           std::to_string(check->code_line.value.get()) + "; " + std::to_string(firmware().packetCount()) +
           " packets in " + std::to_string(double(simulated->nowNs()) * 1e-9) + " s";
  }
};

TEST_F(Zek6Transient, EveryIntegratorMeasuresItsDetectorAndADisconnectedOneFails) {
  HighVoltage& hv = product->high_voltage;
  hv.command_voltage.value.set(50.0);
  ASSERT_EQ(check->results().size(), 2u);

  ASSERT_TRUE(run()) << check->state.value.get();
  EXPECT_EQ(check->state.value.get(), "pass") << record();
  EXPECT_EQ(adc().channels[9].integrator.measurement_duration.value.get(), 5.0);  // 5.7 s cut to whole seconds
  std::vector<double> capacitances = array->measured_capacitances.value.get();
  ASSERT_EQ(capacitances.size(), 256u);
  for (std::size_t i = 0; i < capacitances.size(); ++i) EXPECT_NEAR(capacitances[i], 1000.0, 100.0) << "channel " << i;
  EXPECT_EQ(array->test_results.value.get(), std::vector<std::string>(256, "pass"));
  EXPECT_EQ(array->value.get(), "pass");
  EXPECT_EQ(single->value.get(), "pass");
  EXPECT_NEAR(single->measured_capacitance.value.get(), 1000.0, 100.0);
  EXPECT_FALSE(hv.enable_output.value.get());
  EXPECT_EQ(hv.command_voltage.value.get(), 50.0);

  // One input's detector taken off: its channel measures nothing.
  const std::uint32_t input = 77;
  const std::size_t channel = channelReading(input);
  ASSERT_LT(channel, 256u);
  ASSERT_NE(channel, 0u);
  detector->setConnected(input, false);
  ASSERT_TRUE(run()) << check->state.value.get();
  EXPECT_EQ(check->state.value.get(), "fail");
  EXPECT_EQ(check->message.value.get(), "Integrators failed to measure capacitance.");
  EXPECT_EQ(check->code_statement.value.get(), "isAllIntegratorsTestPassed()");
  EXPECT_EQ(check->code_line.value.get(), 102u);
  const std::vector<std::string> results = array->test_results.value.get();
  ASSERT_EQ(results.size(), 256u);
  capacitances = array->measured_capacitances.value.get();
  for (std::size_t i = 0; i < results.size(); ++i) {
    EXPECT_EQ(results[i], i == channel ? "fail" : "pass") << "channel " << i;
    if (i != channel) EXPECT_NEAR(capacitances[i], 1000.0, 100.0) << "channel " << i;
  }
  EXPECT_LT(capacitances[channel], 100.0);
  EXPECT_EQ(array->value.get(), "fail");
  EXPECT_EQ(array->color.get(), "red");
  EXPECT_EQ(single->value.get(), "pass");
  EXPECT_FALSE(hv.enable_output.value.get());
  EXPECT_EQ(hv.command_voltage.value.get(), 50.0);
}

}  // namespace
