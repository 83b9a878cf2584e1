// The NW6 mezzanine calibration on the EY730: its node, settings, clear-all
// and panel; an offset run over the four ranges of both inputs with a small
// simulated input current, whose zeros are that current through each range;
// and a gain run against the simulated source meter driving current into the
// primary input whose amplifier reads 1 % high.
#include "products/NW6MezzanineCalibration.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "CalibrationBoard.h"
#include "products/EY730.h"
#include "sim/Ey730Firmware.h"
#include "sim/SourceMeter.h"
#include "support/HtmlElements.h"
#include "support/Sanitizer.h"
#include "support/WaitUntil.h"

namespace {

using namespace std::chrono_literals;

const char* const kNw6CalRanges[] = {"0", "1", "2", "3"};

sim::SourceMeter::Options nw6cal_meter_options() {
  sim::SourceMeter::Options options;
  // The amplifier's input is a virtual ground.
  options.load_ohm = 1.0;
  return options;
}

struct Nw6Calibration : test::CalibrationBoard<EY730> {
  // The mezzanine's packet routine: 5 ms, priority 50.
  Nw6Calibration() : test::CalibrationBoard<EY730>({"ey730_pru0", "zek6_pru1"}, 5, 50) {}

  sim::SourceMeter meter{nw6cal_meter_options()};

  void make(VTree tree = VTree()) { makeProduct("ey730", std::move(tree)); }
  NW6Mezzanine& mezzanine() { return product->mezzanine; }
  NW6MezzanineCalibration& cal() { return product->mezzanine.calibration; }
  AnalogInIO& input(unsigned k) { return product->mezzanine.channels[k]; }
  TIAFrontendIO& frontend(unsigned k, const std::string& name) {
    return *dynamic_cast<TIAFrontendIO*>(input(k).frontend.findChild(name));
  }
  void setCurrents(double primary, double secondary) {
    simulated->analog().setSource(sim::ey730::kPrimaryInput, std::make_shared<sim::ConstantSource>(primary));
    simulated->analog().setSource(sim::ey730::kSecondaryInput, std::make_shared<sim::ConstantSource>(secondary));
  }
  void expectNormalSettings() {
    EXPECT_EQ(mezzanine().range_1.value.get(), "1");
    EXPECT_EQ(mezzanine().range_2.value.get(), "1");
    EXPECT_EQ(mezzanine().adc_unit.value.get(), "na");
    EXPECT_EQ(mezzanine().averaging_count.value.get(), 1000u);
  }
};

TEST_F(Nw6Calibration, NodeSettingsClearAllAndPanel) {
  make();
  NW6MezzanineCalibration& calibration = cal();
  EXPECT_EQ(calibration.getPath(), "/ey730/calibration");
  // The mezzanine's label wins over the calibration's own.
  EXPECT_EQ(calibration.label.get(), "High Current Calibration");
  auto plain = std::make_unique<NW6MezzanineCalibration>(VTree(&root).set("name", "plain"), mezzanine());
  plain->init();
  EXPECT_EQ(plain->label.get(), "NW6 Mezzanine Calibration");
  test::stop_and_destroy(plain);
  EXPECT_EQ(calibration.offset_sequence.label.get(), "Offset Sequence");
  EXPECT_EQ(calibration.offset_sequence.start_button.icon.get(), "alignment-horizontal-center");

  mezzanine().offset_correction.value.set(3.0);
  input(0).zero_offset.value.set(2.0);
  calibration.configureAcquisition();
  EXPECT_EQ(input(0).zero_offset.value.get(), 0.0);
  EXPECT_EQ(mezzanine().range_1.value.get(), "0");
  EXPECT_EQ(mezzanine().range_2.value.get(), "0");
  EXPECT_EQ(mezzanine().adc_unit.value.get(), "v");
  EXPECT_EQ(mezzanine().averaging_count.value.get(), 10000u);
  input(1).zero_offset.value.set(2.0);
  calibration.resetState();
  expectNormalSettings();
  EXPECT_EQ(input(1).zero_offset.value.get(), 0.0);

  // Clear-all: every range's zero of both inputs; the resistances stay.
  for (unsigned k = 0; k < 2; ++k)
    for (const char* name : kNw6CalRanges) {
      frontend(k, name).voltage_offset.value.set(0.5);
      frontend(k, name).resistance.value.set(2222.0);
    }
  input(0).zero_offset.value.set(2.0);
  calibration.clear_all_button.value.set(true);
  EXPECT_EQ(input(0).zero_offset.value.get(), 0.0);
  for (unsigned k = 0; k < 2; ++k)
    for (const char* name : kNw6CalRanges) {
      EXPECT_EQ(frontend(k, name).voltage_offset.value.get(), 0.0) << k << name;
      EXPECT_EQ(frontend(k, name).resistance.value.get(), 2222.0) << k << name;
    }

  // The panel: the section with its icon, the start-button row, the
  // primary's forms, then the secondary's.
  HTML element;
  calibration.renderCalibration(element);
  ASSERT_EQ(element.childCount(), 1u);
  const HTML& section = element.child(0);
  const std::string summary = test::written(section.child(0));
  EXPECT_NE(summary.find("Primary &amp; Secondary Calibration"), std::string::npos) << summary;
  EXPECT_NE(summary.find("prescription"), std::string::npos) << summary;
  EXPECT_NE(test::written(section.child(1)).find("bp5-fill"), std::string::npos);
  std::vector<std::string> paths;
  test::collect_paths(section, paths);
  const std::vector<std::string> expected{calibration.offset_sequence.start_button.getPath(),
                                          input(0).calibrate_input_sequence.start_button.getPath(),
                                          frontend(0, "3").resistance.getPath(),
                                          input(1).calibrate_input_sequence.start_button.getPath(),
                                          frontend(1, "3").resistance.getPath()};
  auto at = [&](const std::string& path) { return std::find(paths.begin(), paths.end(), path) - paths.begin(); };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    ASSERT_LT(at(expected[i]), static_cast<long>(paths.size())) << expected[i];
    if (i > 0) {
      EXPECT_LT(at(expected[i - 1]), at(expected[i])) << expected[i];
    }
  }
}

// Both ranges go through the options of range_1 together; each range's zero
// is the simulated input current through its feedback resistor.
TEST_F(Nw6Calibration, AnOffsetRunZeroesEveryRangeOfBothInputs) {
  if (test::kThreadSanitizer) GTEST_SKIP() << "runs the stream in real time, which the sanitizer cannot keep";
  setCurrents(1e-9, -2e-9);
  make();
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> zeroed;
  for (const char* name : kNw6CalRanges)
    frontend(0, name).voltage_offset.collecting.value.get(EVENT_VALUE_CHANGED).connect([&, name] {
      if (!frontend(0, name).voltage_offset.collecting.value.get()) return;
      std::lock_guard<std::mutex> lock(mutex);
      zeroed.emplace_back(mezzanine().range_1.value.get(), mezzanine().range_2.value.get());
    });
  startAcquisition();
  SequenceNode& sequence = cal().offset_sequence;
  sequence.start();
  EXPECT_EQ(sequence.size(), 1u + 1u + 4u * 5u + 1u);
  ASSERT_TRUE(ended(sequence, 90s));
  ASSERT_EQ(sequence.state.value.get(), "complete") << (root.faults().empty() ? "" : root.faults().back());
  {
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(zeroed, (std::vector<std::pair<std::string, std::string>>{{"0", "0"}, {"1", "1"}, {"2", "2"}, {"3", "3"}}));
  }
  const double currents[] = {1e-9, -2e-9};
  for (unsigned k = 0; k < 2; ++k)
    for (unsigned r = 0; r < 4; ++r) {
      // The amplifier inverts; the zero is in mV. The converter's step is 94 uV.
      const double expected_mv = -currents[k] * sim::ey730::kFeedbackOhms[r] * 1000.0;
      EXPECT_NEAR(frontend(k, kNw6CalRanges[r]).voltage_offset.value.get(), expected_mv, 0.1) << k << r;
    }
  expectNormalSettings();
}

// A gain run of the primary input, whose amplifier reads the meter's current
// 1 % high: every range's resistance is fitted 1 % above the simulated one.
TEST_F(Nw6Calibration, AGainRunFitsEveryRangesResistance) {
  if (test::kThreadSanitizer) GTEST_SKIP() << "runs the stream in real time, which the sanitizer cannot keep";
  setCurrents(0.0, 0.0);
  simulated->analog().setSource(
      sim::ey730::kPrimaryInput,
      std::make_shared<test::ScaledMeterSource>(meter, sim::SourceMeter::Function::current, 1.01));
  make(VTree()
           .set("calibration/keithley/ip/value", "127.0.0.1")
           .set("calibration/keithley/port/value", std::to_string(meter.port()))
           .set("calibration/measured_input/measurement_duration/value", "0.3"));
  // The meter's high-capacitance mode is set before the input is observed.
  std::atomic<int> observed_at_mode{-1};
  cal().keithley.high_capacitance.value.get(EVENT_VALUE_CHANGED).connect([&] {
    int expected = -1;
    observed_at_mode.compare_exchange_strong(expected, cal().measured_input.observedIO() == &input(0) ? 1 : 0);
  });
  startAcquisition();
  SequenceNode& sequence = input(0).calibrate_input_sequence;
  sequence.start();
  ASSERT_TRUE(ended(sequence, 120s));
  EXPECT_EQ(observed_at_mode.load(), 0);
  ASSERT_EQ(sequence.state.value.get(), "complete") << (root.faults().empty() ? "" : root.faults().back());
  for (unsigned r = 0; r < 4; ++r) {
    const double expected = 1.01 * sim::ey730::kFeedbackOhms[r];
    EXPECT_NEAR(frontend(0, kNw6CalRanges[r]).resistance.value.get(), expected, 1e-3 * expected) << r;
    EXPECT_EQ(frontend(1, kNw6CalRanges[r]).resistance.value.get(), sim::ey730::kFeedbackOhms[r]) << r;
  }
  const sim::SourceMeter::State state = meter.state();
  EXPECT_EQ(state.source_function, sim::SourceMeter::Function::current);
  EXPECT_TRUE(state.high_capacitance);
  EXPECT_TRUE(cal().keithley.high_capacitance.value.get());
  expectNormalSettings();
  EXPECT_TRUE(test::wait_until([&] { return meter.state().level == 0.0; }, 10s));
}

}  // namespace
