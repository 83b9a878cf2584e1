// The VZ5 calibration on the product: its node, settings, clear-all and
// panel; an offset run that measures the simulated inputs' offsets once; and
// a gain run against the simulated source meter sourcing voltage into an
// input whose amplifier reads 1 % high.
#include "products/VZ5Calibration.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "CalibrationBoard.h"
#include "products/VZ5.h"
#include "sim/SourceMeter.h"
#include "support/HtmlElements.h"
#include "support/Sanitizer.h"
#include "support/WaitUntil.h"

namespace {

using namespace std::chrono_literals;

struct Vz5Calibration : test::Zek5CalibrationBoard<VZ5> {
  sim::SourceMeter meter;

  void make(VTree tree = VTree()) { makeProduct("vz5", std::move(tree)); }
  VZ5Calibration& cal() { return product->calibration; }
  INAFrontendIO& amplifier(std::size_t c) {
    return *dynamic_cast<INAFrontendIO*>(channel(c).frontend.findChild("1"));
  }
  void expectNormalSettings() {
    EXPECT_EQ(adc().conversion_frequency.value.get(), 30000.0);
    EXPECT_EQ(adc().sample_frequency.value.get(), 10.0);
  }
};

TEST_F(Vz5Calibration, NodeSettingsClearAllAndPanel) {
  make(VTree().set("adc/active_channels/value", "3"));
  VZ5Calibration& calibration = cal();
  EXPECT_EQ(calibration.getPath(), "/vz5/calibration");
  EXPECT_EQ(calibration.label.get(), "Device Calibration");
  EXPECT_EQ(&calibration.product, product.get());
  EXPECT_EQ(calibration.offset_sequence.start_button.label.get(), "Calibrate DC Offsets");
  for (std::size_t c = 0; c < 8; ++c) {
    ASSERT_EQ(channel(c).frontend.options().size(), 1u);
    EXPECT_EQ(channel(c).selectedFrontend(), &amplifier(c));
  }

  adc().offset_correction.value.set(3.0);
  channel(0).zero_offset.value.set(1.0);
  adc().sample_frequency.value.set(100.0);
  calibration.configureAcquisition();
  EXPECT_EQ(channel(0).zero_offset.value.get(), 0.0);
  expectNormalSettings();
  adc().conversion_frequency.value.set(50000.0);
  channel(2).zero_offset.value.set(1.0);
  calibration.resetState();
  expectNormalSettings();
  EXPECT_EQ(channel(2).zero_offset.value.get(), 0.0);

  // Clear-all: the zeros of the active channels' amplifiers; the gains stay.
  for (std::size_t c = 0; c < 8; ++c) {
    amplifier(c).voltage_offset.value.set(5.0);
    amplifier(c).voltage_gain.value.set(1.02);
  }
  calibration.clear_all_button.value.set(true);
  for (std::size_t c = 0; c < 8; ++c) {
    EXPECT_EQ(amplifier(c).voltage_offset.value.get(), c < 3 ? 0.0 : 5.0) << c;
    EXPECT_EQ(amplifier(c).voltage_gain.value.get(), 1.02) << c;
  }

  // The panel: as the NZ8's, without the hidden channels.
  channel(1).hidden.set(true);
  HTML element;
  calibration.renderCalibration(element);
  ASSERT_EQ(element.childCount(), 1u);
  const HTML& section = element.child(0);
  EXPECT_EQ(section.child(0).text(), "Analog Inputs");
  EXPECT_EQ(section.child(0).childCount(), 0u);
  EXPECT_NE(test::written(section.child(1)).find("gaps align-center justify-between"), std::string::npos);
  std::vector<std::string> paths;
  test::collect_paths(section, paths);
  auto shown = [&](const AnalogInIO& c) {
    return std::find(paths.begin(), paths.end(), c.calibrate_input_sequence.start_button.getPath()) != paths.end();
  };
  EXPECT_EQ(paths.front(), calibration.offset_sequence.start_button.getPath());
  EXPECT_TRUE(shown(channel(0)));
  EXPECT_FALSE(shown(channel(1)));
  EXPECT_TRUE(shown(channel(2)));
  EXPECT_FALSE(shown(channel(3)));
}

// Steps 3.2 to 3.5 once: the zero of every active channel's amplifier is
// the offset its simulated input shows with nothing connected.
TEST_F(Vz5Calibration, AnOffsetRunStoresTheInputOffsetsAsTheAmplifiersZeros) {
  if (test::kThreadSanitizer) GTEST_SKIP() << "runs the stream in real time, which the sanitizer cannot keep";
  const double offsets[] = {0.012, -0.034, 0.0071, 0.02};
  for (std::size_t c = 0; c < 8; ++c) setInput(c, c < 4 ? offsets[c] : 1.0);
  make(VTree().set("adc/active_channels/value", "4"));
  amplifier(5).voltage_offset.value.set(9.0);
  SequenceNode& sequence = cal().offset_sequence;
  startAcquisition();
  sequence.start();
  EXPECT_EQ(sequence.size(), 1u + 1u + 4u + 1u);
  ASSERT_TRUE(ended(sequence, 60s));
  ASSERT_EQ(sequence.state.value.get(), "complete") << (root.faults().empty() ? "" : root.faults().back());
  for (std::size_t c = 0; c < 4; ++c) {
    EXPECT_EQ(amplifier(c).voltage_offset.units.get(), "mV");
    EXPECT_NEAR(amplifier(c).voltage_offset.value.get(), offsets[c] * 1000.0, 0.5) << c;
  }
  EXPECT_EQ(amplifier(5).voltage_offset.value.get(), 9.0);
  expectNormalSettings();
  // The inputs now read 0 with the same offsets on them.
  EXPECT_TRUE(test::wait_until([&] { return std::fabs(channel(1).value.get()) < 0.001; }, 10s))
      << channel(1).value.get();
}

// A gain run of channel 1, whose converter sees the meter's voltage 1 % high:
// the gain queued as 1 sources ±5/6 of the full scale and fits to 1.01,
// after which the input reads the meter's voltage.
TEST_F(Vz5Calibration, AGainRunSourcesVoltageAndCorrectsTheAmplifiersGain) {
  if (test::kThreadSanitizer) GTEST_SKIP() << "runs the stream in real time, which the sanitizer cannot keep";
  simulated->analog().setSource("zek5/in1", std::make_shared<test::ScaledMeterSource>(meter, sim::SourceMeter::Function::voltage, 1.01));
  make(VTree()
           .set("calibration/keithley/ip/value", "127.0.0.1")
           .set("calibration/keithley/port/value", std::to_string(meter.port()))
           .set("calibration/measured_input/measurement_duration/value", "0.3"));
  amplifier(0).voltage_gain.value.set(1.5);
  startAcquisition();
  SequenceNode& sequence = channel(0).calibrate_input_sequence;
  sequence.start();
  EXPECT_EQ(amplifier(0).voltage_gain.value.get(), 1.0);
  const double full_scale = channel(0).fullScaleValue() * 5.0 / 6.0;
  ASSERT_TRUE(ended(sequence, 120s));
  ASSERT_EQ(sequence.state.value.get(), "complete") << (root.faults().empty() ? "" : root.faults().back());
  EXPECT_NEAR(amplifier(0).voltage_gain.value.get(), 1.01, 1e-4);
  const sim::SourceMeter::State state = meter.state();
  EXPECT_EQ(state.source_function, sim::SourceMeter::Function::voltage);
  EXPECT_FALSE(state.high_capacitance);
  // The levels sent: 0 and the two points.
  std::vector<double> levels;
  const std::string prefix = "smu.source.level = ";
  for (const std::string& line : meter.lines())
    if (line.rfind(prefix, 0) == 0) levels.push_back(std::stod(line.substr(prefix.size())));
  ASSERT_FALSE(levels.empty());
  EXPECT_NEAR(*std::max_element(levels.begin(), levels.end()), full_scale, 1e-9 * full_scale);
  EXPECT_NEAR(*std::min_element(levels.begin(), levels.end()), -full_scale, 1e-9 * full_scale);
  expectNormalSettings();
  EXPECT_TRUE(test::wait_until([&] { return meter.state().level == 0.0; }, 10s));
}

}  // namespace
