// A whole field gain run of the RU5 calibration against the simulated source
// meter on 127.0.0.1, sourcing the Hall probe's voltage into the board's PRU0
// stand-in in real time, the x10 field amplifier 1 % high.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/post.hpp>
#include <memory>
#include <chrono>
#include <string>
#include <thread>

#include "Ru5Board.h"
#include "products/RU5Calibration.h"
#include "sim/Ru5Firmware.h"
#include "sim/SourceMeter.h"
#include "support/WaitUntil.h"

namespace {

using namespace std::chrono_literals;

struct Ru5FieldGainRun : test::Ru5Board {
  sim::SourceMeter meter;
  std::atomic<bool> polling{true};
  std::thread poller;

  void SetUp() override {
    test::Ru5Board::SetUp();
    meter.attach(simulated->analog(), "ru5/probe", sim::SourceMeter::Function::voltage);
    make(VTree()
             .set("calibration/keithley/ip/value", "127.0.0.1")
             .set("calibration/keithley/port/value", std::to_string(meter.port()))
             .set("calibration/measured_input/measurement_duration/value", "1.5"));
    auto* pruss = static_cast<sim::PruSubsystem*>(simulated->memory().block("pruss")->model());
    std::static_pointer_cast<sim::Ru5Firmware>(pruss->firmware(0))->setGainError(10, 0.01);
    simulated->startRealTime();
    poller = std::thread([this] {
      while (polling.load()) {
        xtime::now(xtime::cached_ns);
        poll();
        std::this_thread::sleep_for(1ms);
      }
    });
    // The meter is left as its reset leaves it: the run connects it and
    // drives it through the client alone.
  }
  void TearDown() override {
    SequenceNode& sequence = product->field.calibrate_input_sequence;
    SequenceNode& offsets = product->calibration.offset_sequence;
    for (SequenceNode* running : {&sequence, &offsets})
      if (running->running()) running->stop();
    // A stopped run's restore, posted to the root's general context, runs before the product goes.
    auto done = std::make_shared<std::atomic<bool>>(false);
    boost::asio::post(*root.generalContext(), [done] { done->store(true); });
    EXPECT_TRUE(test::wait_until([&] { return done->load(); }));
    polling.store(false);
    poller.join();
    simulated->stopRealTime();
    test::Ru5Board::TearDown();
  }
};

TEST_F(Ru5FieldGainRun, TheAmplifiedRangesGetTheAmplifiersGain) {
  // A stored calibration of another probe: the points follow the gains in force.
  product->field_frontends[1]->voltage_gain.value.set(1.05);
  product->range.value.set("2");
  product->probe_field_units.value.set("kg");
  SequenceNode& sequence = product->field.calibrate_input_sequence;
  sequence.start();
  ASSERT_TRUE(test::wait_until([&] { return !sequence.running(); }, 120s));
  ASSERT_EQ(sequence.state.value.get(), "complete");
  for (std::size_t i = 0; i < 4; ++i) {
    const double expected = i >= 2 ? 10.1 : 1.0;
    EXPECT_NEAR(product->field_frontends[i]->voltage_gain.value.get(), expected, 0.002 * expected) << i;
  }
  EXPECT_EQ(product->range.value.get(), "0");
  EXPECT_EQ(product->probe_field_units.value.get(), "g");
  EXPECT_EQ(product->probe_temperature_units.value.get(), "c");
  EXPECT_EQ(product->conversion_clock.clock.value.get(), "150000");
  EXPECT_EQ(adc().sample_frequency.value.get(), 10.0);
  EXPECT_TRUE(test::wait_until([&] { return meter.state().level == 0.0; }, 10s)) << meter.state().level;

  // An offset run afterwards ends on the nominal gains.
  for (auto& frontend : product->field_frontends) frontend->voltage_offset.measurement_duration.value.set(0.5);
  SequenceNode& offsets = product->calibration.offset_sequence;
  offsets.start();
  ASSERT_TRUE(test::wait_until([&] { return !offsets.running(); }, 120s));
  EXPECT_EQ(offsets.state.value.get(), "complete");
  for (std::size_t i = 0; i < 4; ++i)
    EXPECT_EQ(product->field_frontends[i]->voltage_gain.value.get(), i >= 2 ? 10.0 : 1.0) << i;
}

}  // namespace
