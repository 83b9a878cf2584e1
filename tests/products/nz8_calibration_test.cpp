// The NZ8 calibration on the product: its node, settings, clear-all and
// panel; the offset sequence's steps, with and without active channels; a
// gain run against the simulated source meter that walks the eight ranges;
// and the runs that fail or are stopped, which keep the calibration as it was.
#include "products/NZ8Calibration.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "CalibrationBoard.h"
#include "products/NZ8.h"
#include "sim/SourceMeter.h"
#include "support/HtmlElements.h"
#include "support/Sanitizer.h"
#include "support/WaitUntil.h"

namespace {

using namespace std::chrono_literals;

const char* const kNz8CalRanges[] = {"0", "1", "2", "3", "4", "5", "6", "7"};

// A port of 127.0.0.1 on which nothing listens.
int nz8cal_closed_port() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(
      io, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  return acceptor.local_endpoint().port();
}

sim::SourceMeter::Options nz8cal_meter_options() {
  sim::SourceMeter::Options options;
  // The amplifier's input is a virtual ground.
  options.load_ohm = 1.0;
  return options;
}

struct Nz8Calibration : test::Zek5CalibrationBoard<NZ8> {
  sim::SourceMeter meter{nz8cal_meter_options()};

  void make(VTree tree = VTree()) { makeProduct("nz8", std::move(tree)); }
  // The meter on 127.0.0.1 and short point measurements (two samples at 10 Hz).
  VTree withMeter(int port = 0) {
    return VTree()
        .set("calibration/keithley/ip/value", "127.0.0.1")
        .set("calibration/keithley/port/value", std::to_string(port ? port : meter.port()))
        .set("calibration/measured_input/measurement_duration/value", "0.2");
  }
  NZ8Calibration& cal() { return product->calibration; }
  TIAFrontendIO& frontend(std::size_t channel, const std::string& name) {
    return *dynamic_cast<TIAFrontendIO*>(this->channel(channel).frontend.findChild(name));
  }
  void expectNormalSettings() {
    EXPECT_EQ(product->range.value.get(), "4");
    EXPECT_EQ(product->adc_unit.value.get(), "na");
    EXPECT_EQ(adc().conversion_frequency.value.get(), 100000.0);
    EXPECT_EQ(adc().sample_frequency.value.get(), 10.0);
  }
};

TEST_F(Nz8Calibration, NodeSettingsClearAllAndPanel) {
  make(VTree().set("adc/active_channels/value", "2"));
  NZ8Calibration& calibration = cal();
  EXPECT_EQ(calibration.getPath(), "/nz8/calibration");
  EXPECT_EQ(calibration.label.get(), "Device Calibration");
  EXPECT_EQ(&calibration.product, product.get());
  SequenceNode& offsets = calibration.offset_sequence;
  EXPECT_EQ(std::string(offsets.getName()), "offset_sequence");
  EXPECT_EQ(offsets.label.get(), "Offset Sequence");
  EXPECT_EQ(offsets.detail.get(), "Sequence to calibrate the leakage currents across all ranges.");
  EXPECT_EQ(offsets.start_button.label.get(), "Calibrate DC Offsets");
  EXPECT_EQ(offsets.start_button.detail.get(),
            "Recalibrates all DC offset voltages across all ranges. Ensure nothing is connected to the inputs "
            "before starting.");
  EXPECT_EQ(offsets.start_button.icon.get(), "alignment-horizontal-center");
  EXPECT_TRUE(offsets.start_button.confirm.value.get());

  // The product: eight ranges, the units with the develop-only volts, and
  // every range a transimpedance front end of the first four channels.
  ASSERT_EQ(product->range.options().size(), 8u);
  EXPECT_EQ(product->range.options()[4]->getLabel(), "4: \u00b110 \u00b5A & 50 kHz BW");
  IOBase* volts = dynamic_cast<IOBase*>(product->adc_unit.findChild("v"));
  ASSERT_NE(volts, nullptr);
  EXPECT_TRUE(volts->hidden.get());
  for (const char* unit : {"pa", "na", "ua", "ma"}) EXPECT_NE(product->adc_unit.findChild(unit), nullptr) << unit;
  for (std::size_t c = 0; c < 4; ++c)
    for (const char* name : kNz8CalRanges) EXPECT_NE(dynamic_cast<TIAFrontendIO*>(channel(c).frontend.findChild(name)), nullptr);

  adc().offset_correction.value.set(3.0);
  channel(0).zero_offset.value.set(1.0);
  calibration.configureAcquisition();
  EXPECT_EQ(product->adc_unit.value.get(), "v");
  EXPECT_EQ(channel(0).units.get(), "V");
  EXPECT_EQ(adc().conversion_frequency.value.get(), 100000.0);
  EXPECT_EQ(adc().sample_frequency.value.get(), 10.0);
  EXPECT_EQ(channel(0).zero_offset.value.get(), 0.0);
  product->range.value.set("6");
  channel(1).zero_offset.value.set(1.0);
  adc().sample_frequency.value.set(50.0);
  calibration.resetState();
  expectNormalSettings();
  EXPECT_EQ(channel(1).zero_offset.value.get(), 0.0);
  EXPECT_EQ(calibration.keithley.source_value.value.get(), 0.0);

  // Clear-all: the offset correction and every range's zero of the active
  // channels; the settings and the factors stay.
  product->range.value.set("5");
  channel(0).zero_offset.value.set(2.0);
  for (std::size_t c = 0; c < 4; ++c)
    for (const char* name : kNz8CalRanges) {
      frontend(c, name).voltage_offset.value.set(0.5);
      frontend(c, name).resistance.value.set(1234.0);
    }
  // The press posts the clear onto the root's service, which runs it at once here.
  calibration.clear_all_button.value.set(true);
  EXPECT_TRUE(calibration.clear_all_button.confirm.isTrue());
  EXPECT_EQ(channel(0).zero_offset.value.get(), 0.0);
  for (std::size_t c = 0; c < 4; ++c)
    for (const char* name : kNz8CalRanges) {
      EXPECT_EQ(frontend(c, name).voltage_offset.value.get(), c < 2 ? 0.0 : 0.5) << c << name;
      EXPECT_EQ(frontend(c, name).resistance.value.get(), 1234.0) << c << name;
    }
  EXPECT_EQ(product->range.value.get(), "5");

  // The panel: "Analog Inputs" without an icon, the start-button row, then
  // the forms of the two active channels.
  HTML element;
  calibration.renderCalibration(element);
  ASSERT_EQ(element.childCount(), 1u);
  const HTML& section = element.child(0);
  EXPECT_EQ(section.tag(), "details");
  const HTML& summary = section.child(0);
  EXPECT_EQ(summary.text(), "Analog Inputs");
  EXPECT_EQ(summary.childCount(), 0u);
  ASSERT_GE(section.childCount(), 2u);
  const std::string row = test::written(section.child(1));
  EXPECT_NE(row.find("gaps align-center justify-between"), std::string::npos) << row;
  EXPECT_NE(row.find("bp5-fill"), std::string::npos) << row;
  std::vector<std::string> paths;
  test::collect_paths(section, paths);
  const std::vector<std::string> expected{offsets.start_button.getPath(),
                                          channel(0).calibrate_input_sequence.start_button.getPath(),
                                          frontend(0, "7").resistance.getPath(),
                                          channel(1).calibrate_input_sequence.start_button.getPath()};
  auto at = [&](const std::string& path) { return std::find(paths.begin(), paths.end(), path) - paths.begin(); };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    ASSERT_LT(at(expected[i]), static_cast<long>(paths.size())) << expected[i];
    if (i > 0) {
      EXPECT_LT(at(expected[i - 1]), at(expected[i])) << expected[i];
    }
  }
  EXPECT_EQ(at(channel(2).calibrate_input_sequence.start_button.getPath()), static_cast<long>(paths.size()));
}

TEST_F(Nz8Calibration, TheOffsetSequenceQueuesFiveStepsPerRangeAndAStopResets) {
  make();
  SequenceNode& sequence = cal().offset_sequence;
  sequence.start();
  // The configuration, the first wait, five steps per range, the reset.
  EXPECT_EQ(sequence.size(), 1u + 1u + 8u * 5u + 1u);
  ASSERT_TRUE(test::wait_until([&] { return product->adc_unit.value.get() == "v"; }));
  sequence.stop();
  drainGeneralContext();
  expectNormalSettings();
}

TEST_F(Nz8Calibration, WithoutActiveChannelsNoGainStepsAndTheZeroAwaitsHoldAtOnce) {
  make(VTree().set("adc/active_channels/value", "0"));
  SequenceNode& gains = channel(0).calibrate_input_sequence;
  std::size_t queued = 99;
  gains.get(static_cast<Events>(EVENT_SEQUENCE_QUEUE)).connect([&] { queued = gains.size(); });
  gains.start();
  EXPECT_EQ(queued, 0u);
  gains.stop();

  std::vector<std::string> ranges;
  product->range.value.get(EVENT_VALUE_CHANGED).connect([&] { ranges.push_back(product->range.value.get()); });
  SequenceNode& offsets = cal().offset_sequence;
  offsets.start();
  // An await that did not hold would run out after 10 s and fail the run.
  ASSERT_TRUE(ended(offsets, 60s));
  EXPECT_EQ(offsets.state.value.get(), "complete");
  EXPECT_EQ(ranges, (std::vector<std::string>{"0", "1", "2", "3", "4", "5", "6", "7", "4"}));
  expectNormalSettings();
  EXPECT_TRUE(root.faults().empty());
}

// The channels were active at initialisation and are none when the run
// goes: the awaits count them as they run.
TEST_F(Nz8Calibration, TheOffsetStepsCountTheChannelsActiveWhenTheyRun) {
  make();
  for (const char* name : kNz8CalRanges) frontend(0, name).voltage_offset.measurement_duration.value.set(60.0);
  adc().active_channels.value.set(0);
  SequenceNode& offsets = cal().offset_sequence;
  offsets.start();
  ASSERT_TRUE(ended(offsets, 60s));
  EXPECT_EQ(offsets.state.value.get(), "complete");
  for (const char* name : kNz8CalRanges) EXPECT_FALSE(frontend(0, name).voltage_offset.isRunning()) << name;
}

// A gain run of channel 1 against the simulated meter: every point of range
// k is measured on range k, in child order, and the run ends on the normal
// settings with the meter's level back at 0.
TEST_F(Nz8Calibration, AGainRunVisitsTheEightFrontEndsInOrder) {
  if (test::kThreadSanitizer) GTEST_SKIP() << "runs the stream in real time, which the sanitizer cannot keep";
  setInput(0, 2.0);
  make(withMeter());
  std::mutex mutex;
  std::vector<std::string> visits;
  std::vector<std::string> ranges;
  product->range.value.get(EVENT_VALUE_CHANGED).connect([&] {
    std::lock_guard<std::mutex> lock(mutex);
    ranges.push_back(product->range.value.get());
  });
  cal().measured_input.collecting.value.get(EVENT_VALUE_CHANGED).connect([&] {
    if (!cal().measured_input.collecting.value.get()) return;
    std::lock_guard<std::mutex> lock(mutex);
    visits.push_back(channel(0).frontend.value.get());
  });
  startAcquisition();
  SequenceNode& sequence = channel(0).calibrate_input_sequence;
  sequence.start();
  ASSERT_TRUE(ended(sequence, 180s));
  ASSERT_EQ(sequence.state.value.get(), "complete") << (root.faults().empty() ? "" : root.faults().back());
  EXPECT_EQ(cal().measured_input.observedIO(), &channel(0));
  {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::string> expected_visits;
    for (const char* name : kNz8CalRanges) expected_visits.insert(expected_visits.end(), 2, name);
    EXPECT_EQ(visits, expected_visits);
    std::vector<std::string> expected_ranges(std::begin(kNz8CalRanges), std::end(kNz8CalRanges));
    expected_ranges.push_back("4");
    EXPECT_EQ(ranges, expected_ranges);
  }
  // 2 V on the converter for either current: the resistance is 2 V over
  // the current sourced, 10 V over the nominal resistance, at most 2 mA.
  const double nominal[] = {1e8, 1e8, 1e7, 1e7, 1e6, 1e5, 1e4, 1e3};
  for (std::size_t r = 0; r < 8; ++r) {
    const double current = std::min(10.0 / nominal[r], 0.002);
    EXPECT_NEAR(frontend(0, kNz8CalRanges[r]).resistance.value.get(), 2.0 / current, 2e-3 * 2.0 / current) << r;
  }
  const sim::SourceMeter::State state = meter.state();
  EXPECT_EQ(state.source_function, sim::SourceMeter::Function::current);
  EXPECT_TRUE(state.high_capacitance);
  EXPECT_TRUE(test::wait_until([&] { return meter.state().level == 0.0; }, 10s));
  expectNormalSettings();
}

// Runs that cannot finish: nothing they measured is kept, resetState runs,
// and one fault names the calibration's sequence and the failed step.
TEST_F(Nz8Calibration, AFailedRunKeepsTheCalibrationAndResets) {
  struct Row {
    const char* name;
    bool reachable;
    bool offsets;
    std::function<void(Nz8Calibration&)> arrange;
    const char* where;
  };
  const Row rows[] = {
      {"the meter out of reach", false, false, [](Nz8Calibration&) {}, "the connection to the source meter"},
      {"a level the meter never settles on", true, false,
       [](Nz8Calibration& t) { t.meter.stickReadings(1e-9); }, "the settling of the source level"},
      {"a zero still measuring at the time-out", true, true,
       [](Nz8Calibration& t) {
         // No packets flow: a measurement of 60 s runs past the await's 10 s.
         t.frontend(0, "0").voltage_offset.measurement_duration.value.set(60.0);
       },
       "the zeros of range 0"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    make(row.reachable ? withMeter() : withMeter(nz8cal_closed_port()));
    for (std::size_t c = 0; c < 4; ++c)
      for (const char* name : kNz8CalRanges) {
        frontend(c, name).voltage_offset.value.set(0.7);
        frontend(c, name).resistance.value.set(1111.0);
      }
    row.arrange(*this);
    const std::size_t faults_before = root.faults().size();
    SequenceNode& sequence = row.offsets ? cal().offset_sequence : channel(0).calibrate_input_sequence;
    sequence.start();
    ASSERT_TRUE(ended(sequence, 60s));
    EXPECT_EQ(sequence.state.value.get(), "failed");
    EXPECT_EQ(sequence.state.color.get(), "red");
    const std::vector<std::string> faults = root.faults();
    ASSERT_EQ(faults.size(), faults_before + 1);
    EXPECT_NE(faults.back().find(sequence.getLabel() + " failed at " + row.where), std::string::npos) << faults.back();
    for (std::size_t c = 0; c < 4; ++c)
      for (const char* name : kNz8CalRanges) {
        EXPECT_EQ(frontend(c, name).voltage_offset.value.get(), 0.7) << c << name;
        EXPECT_EQ(frontend(c, name).resistance.value.get(), 1111.0) << c << name;
        EXPECT_FALSE(frontend(c, name).voltage_offset.isRunning()) << c << name;
      }
    expectNormalSettings();
    meter.unstickReadings();
  }
}

// A stop in the middle of a gain run: the factors it fitted go back and
// resetState runs at once.
TEST_F(Nz8Calibration, AStopInTheMiddleOfAGainRunPutsTheFactorsBack) {
  if (test::kThreadSanitizer) GTEST_SKIP() << "runs the stream in real time, which the sanitizer cannot keep";
  setInput(0, 2.0);
  make(withMeter());
  for (const char* name : kNz8CalRanges) frontend(0, name).resistance.value.set(1111.0);
  startAcquisition();
  SequenceNode& sequence = channel(0).calibrate_input_sequence;
  sequence.start();
  // Range "0" fitted, range "1" under way.
  ASSERT_TRUE(test::wait_until([&] { return frontend(0, "0").resistance.value.get() != 1111.0; }, 60s));
  ASSERT_TRUE(test::wait_until([&] { return product->range.value.get() == "1"; }, 30s));
  sequence.stop();
  drainGeneralContext();
  EXPECT_FALSE(sequence.running());
  for (const char* name : kNz8CalRanges) EXPECT_EQ(frontend(0, name).resistance.value.get(), 1111.0) << name;
  expectNormalSettings();
  EXPECT_TRUE(test::wait_until([&] { return meter.state().level == 0.0; }, 10s));
  EXPECT_TRUE(root.faults().empty());
}

}  // namespace
