// The VL5 calibration on the product: its node, settings, clear-all and
// panel; the gains reset to 1 when a gain run is queued and put back when
// it fails; and a gain run against the simulated source meter sourcing
// voltage into an input whose amplifier reads 1 % high.
#include "products/VL5Calibration.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CalibrationBoard.h"
#include "products/VL5.h"
#include "sim/SourceMeter.h"
#include "support/HtmlElements.h"
#include "support/Sanitizer.h"
#include "support/WaitUntil.h"

namespace {

using namespace std::chrono_literals;

const char* const kVl5CalFrontends[] = {"0", "1", "2", "3", "4", "5", "6"};

struct Vl5Calibration : test::CalibrationBoard<VL5> {
  // The converter's packet routine: 5 ms, the inbox's priority 80.
  Vl5Calibration() : test::CalibrationBoard<VL5>({"vl5_pru0", "vl5_pru1"}, 5, 80) {}

  sim::SourceMeter meter;

  void make(VTree tree = VTree()) { makeProduct("vl5", std::move(tree)); }
  VTree withMeter(int port) {
    return VTree()
        .set("calibration/keithley/ip/value", "127.0.0.1")
        .set("calibration/keithley/port/value", std::to_string(port))
        .set("calibration/measured_input/measurement_duration/value", "0.2");
  }
  VL5Calibration& cal() { return product->calibration; }
  VL5ADC& adc() { return product->adc; }
  AnalogInIO& input(std::size_t i) { return product->adc.channel_[i]; }
  INAFrontendIO& frontend(std::size_t i, const std::string& name) {
    return *dynamic_cast<INAFrontendIO*>(input(i).frontend.findChild(name));
  }
  void expectNormalSettings() {
    EXPECT_EQ(adc().range.value.get(), "range_1");
    EXPECT_EQ(adc().over_sample.value.get(), "6");
    EXPECT_EQ(adc().averaging_count.value.get(), 10u);
  }
};

// A port of 127.0.0.1 on which nothing listens.
int vl5cal_closed_port() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(
      io, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  return acceptor.local_endpoint().port();
}

TEST_F(Vl5Calibration, NodeSettingsClearAllAndPanel) {
  make();
  VL5Calibration& calibration = cal();
  EXPECT_EQ(calibration.getPath(), "/vl5/calibration");
  EXPECT_EQ(calibration.label.get(), "Device Calibration");
  EXPECT_EQ(&calibration.product, product.get());
  EXPECT_EQ(calibration.findChild("offset_sequence"), nullptr);

  adc().range.value.set("range_0");
  adc().averaging_count.value.set(100u);
  input(0).zero_offset.value.set(2.0);
  calibration.configureAcquisition();
  EXPECT_EQ(adc().range.value.get(), "range_1");
  EXPECT_EQ(adc().averaging_count.value.get(), 10u);
  EXPECT_EQ(input(0).zero_offset.value.get(), 0.0);
  adc().range.value.set("range_0");
  adc().over_sample.value.set("2");
  input(1).zero_offset.value.set(2.0);
  calibration.resetState();
  expectNormalSettings();
  EXPECT_EQ(input(1).zero_offset.value.get(), 0.0);

  // Clear-all: every gain of the eight inputs back to 1; the offset
  // correction stays.
  for (std::size_t i = 0; i < 8; ++i)
    for (const char* name : kVl5CalFrontends) frontend(i, name).voltage_gain.value.set(1.3);
  input(2).zero_offset.value.set(2.0);
  calibration.clear_all_button.value.set(true);
  for (std::size_t i = 0; i < 8; ++i)
    for (const char* name : kVl5CalFrontends) EXPECT_EQ(frontend(i, name).voltage_gain.value.get(), 1.0) << i << name;
  EXPECT_EQ(input(2).zero_offset.value.get(), 2.0);

  // The panel: the section with its icon and no button row, the visible
  // inputs' forms.
  input(3).hidden.set(true);
  HTML element;
  calibration.renderCalibration(element);
  ASSERT_EQ(element.childCount(), 1u);
  const HTML& section = element.child(0);
  const std::string summary = test::written(section.child(0));
  EXPECT_NE(summary.find("Analog Inputs"), std::string::npos) << summary;
  EXPECT_NE(summary.find("timeline-line-chart"), std::string::npos) << summary;
  ASSERT_EQ(section.childCount(), 1u + 7u);
  EXPECT_EQ(section.child(1).tag(), "details");
  std::vector<std::string> paths;
  test::collect_paths(section, paths);
  for (std::size_t i = 0; i < 8; ++i) {
    const bool shown = std::find(paths.begin(), paths.end(), input(i).calibrate_input_sequence.start_button.getPath()) !=
                       paths.end();
    EXPECT_EQ(shown, i != 3) << i;
  }
}

// The queued steps fit from the uncalibrated gain of 1, taken by every
// front end of the input at the start; a run that fails puts the gains back.
TEST_F(Vl5Calibration, AGainRunTakesTheGainsTo1AtTheStartAndAFailurePutsThemBack) {
  make(withMeter(vl5cal_closed_port()));
  const double before[] = {1.1, 1.2, 1.3, 1.4, 1.5, 1.6, 1.7};
  for (std::size_t f = 0; f < 7; ++f) frontend(0, kVl5CalFrontends[f]).voltage_gain.value.set(before[f]);
  frontend(1, "0").voltage_gain.value.set(1.8);
  adc().over_sample.value.set("2");
  SequenceNode& sequence = input(0).calibrate_input_sequence;
  sequence.start();
  for (const char* name : kVl5CalFrontends) EXPECT_EQ(frontend(0, name).voltage_gain.value.get(), 1.0) << name;
  EXPECT_EQ(frontend(1, "0").voltage_gain.value.get(), 1.8);
  ASSERT_TRUE(ended(sequence, 60s));
  EXPECT_EQ(sequence.state.value.get(), "failed");
  ASSERT_EQ(root.faults().size(), 1u);
  EXPECT_NE(root.faults().back().find("failed at the connection to the source meter"), std::string::npos)
      << root.faults().back();
  for (std::size_t f = 0; f < 7; ++f)
    EXPECT_EQ(frontend(0, kVl5CalFrontends[f]).voltage_gain.value.get(), before[f]) << f;
  expectNormalSettings();
}

// Input 2's converter sees the meter's voltage 1 % high: every oversampling
// ratio's gain is fitted to 1.01, each measured on its own ratio.
TEST_F(Vl5Calibration, AGainRunCorrectsEveryFrontEndsGain) {
  if (test::kThreadSanitizer) GTEST_SKIP() << "runs the stream in real time, which the sanitizer cannot keep";
  simulated->analog().setSource(
      "vl5/in2", std::make_shared<test::ScaledMeterSource>(meter, sim::SourceMeter::Function::voltage, 1.01));
  make(withMeter(meter.port()));
  std::vector<std::string> ratios;
  std::mutex mutex;
  cal().measured_input.collecting.value.get(EVENT_VALUE_CHANGED).connect([&] {
    if (!cal().measured_input.collecting.value.get()) return;
    std::lock_guard<std::mutex> lock(mutex);
    ratios.push_back(adc().over_sample.value.get());
  });
  startAcquisition();
  SequenceNode& sequence = input(1).calibrate_input_sequence;
  sequence.start();
  ASSERT_TRUE(ended(sequence, 180s));
  ASSERT_EQ(sequence.state.value.get(), "complete") << (root.faults().empty() ? "" : root.faults().back());
  for (const char* name : kVl5CalFrontends) {
    EXPECT_NEAR(frontend(1, name).voltage_gain.value.get(), 1.01, 1e-4) << name;
    EXPECT_EQ(frontend(0, name).voltage_gain.value.get(), 1.0) << name;
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::string> expected;
    for (const char* name : kVl5CalFrontends) expected.insert(expected.end(), 2, name);
    EXPECT_EQ(ratios, expected);
  }
  EXPECT_EQ(meter.state().source_function, sim::SourceMeter::Function::voltage);
  expectNormalSettings();
  EXPECT_TRUE(test::wait_until([&] { return meter.state().level == 0.0; }, 10s));
}

}  // namespace
