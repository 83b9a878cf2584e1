// The NW5 calibration on the product: its node and settings, clear-all, the
// panel, and runs of its offset and gain sequences whose meter is out of
// reach or whose zero measurements are steered by the test.
#include "products/NW5Calibration.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <string>
#include <vector>

#include "Nw5CalibrationBoard.h"
#include "support/HtmlElements.h"
#include "support/WaitUntil.h"

namespace {

using namespace std::chrono_literals;
using test::Nw5CalibrationBoard;

// A port of 127.0.0.1 on which nothing listens.
int nw5cal_closed_port() {
  boost::asio::io_context io;
  // Binding to port 0 lets the system pick a free port. The acceptor closes when the function
  // returns, so the number handed back belongs to a port that has just been given up, and a
  // connection to it finds no listener.
  boost::asio::ip::tcp::acceptor acceptor(
      io, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  return acceptor.local_endpoint().port();
}

// The gain run's connection to the source meter then fails, without a simulated meter having to be
// started.
VTree nw5cal_unreachable_meter() {
  return VTree()
      .set("calibration/keithley/ip/value", "127.0.0.1")
      .set("calibration/keithley/port/value", std::to_string(nw5cal_closed_port()));
}

const char* const kNw5CalRanges[] = {"0", "1", "2", "3", "4", "5", "6", "7"};

// Checks the fixed texts first, then the pair prepareMeasurement() and resetState(), which move
// the range, unit and averaging count together, then clearCalibration(), which must leave those
// three settings alone.
TEST_F(Nw5CalibrationBoard, NodeSettingsClearAllAndPanel) {
  make();
  NW5Calibration& calibration = cal();
  EXPECT_EQ(calibration.getPath(), "/nw5/calibration");
  EXPECT_EQ(calibration.label.get(), "High Current Calibration");
  EXPECT_TRUE(calibration.hidden.get());
  SequenceNode& offsets = calibration.offset_sequence;
  EXPECT_EQ(offsets.label.get(), "Offset Sequence");
  EXPECT_EQ(offsets.detail.get(), "Sequence to calibrate the leakage currents across all ranges.");
  EXPECT_EQ(offsets.start_button.label.get(), "Calibrate DC Offsets");
  EXPECT_EQ(offsets.start_button.detail.get(),
            "Recalibrates all DC offset voltages across all ranges. Ensure nothing is connected to the inputs "
            "before starting.");
  EXPECT_EQ(offsets.start_button.icon.get(), "alignment-horizontal-center");
  EXPECT_TRUE(offsets.start_button.confirm.value.get());

  calibration.prepareMeasurement();
  EXPECT_EQ(adc().range.value.get(), "0");
  EXPECT_EQ(adc().adc_unit.value.get(), "v");
  EXPECT_EQ(adc().averaging_count.value.get(), 50000u);
  EXPECT_EQ(input().units.get(), "V");
  // Preparing has already set range "0", so another range is chosen here. Otherwise the check
  // after resetState() would pass even if the reset left the range untouched.
  adc().range.value.set("6");
  calibration.resetState();
  EXPECT_EQ(adc().range.value.get(), "0");
  EXPECT_EQ(adc().adc_unit.value.get(), "na");
  EXPECT_EQ(adc().averaging_count.value.get(), 10000u);
  EXPECT_EQ(calibration.keithley.source_value.value.get(), 0.0);

  // Clear-all: the input's zero and every range's zero; the settings stay.
  adc().range.value.set("5");
  // Values that neither prepareMeasurement() nor resetState() sets: "ua" is neither "v" nor "na",
  // and 123 is neither 50000 nor 10000. A clear-all that passed through either of them would show
  // in the checks below.
  adc().adc_unit.value.set("ua");
  adc().averaging_count.value.set(123u);
  input().zero_offset.value.set(4.0);
  for (const char* name : kNw5CalRanges) frontend(name).voltage_offset.value.set(0.5);
  calibration.clearCalibration();
  EXPECT_EQ(input().zero_offset.value.get(), 0.0);
  for (const char* name : kNw5CalRanges) EXPECT_EQ(frontend(name).voltage_offset.value.get(), 0.0) << name;
  EXPECT_EQ(adc().range.value.get(), "5");
  EXPECT_EQ(adc().adc_unit.value.get(), "ua");
  EXPECT_EQ(adc().averaging_count.value.get(), 123u);

  HTML element;
  calibration.renderCalibration(element);
  const std::string html = test::written(element);
  EXPECT_NE(html.find("Primary Calibration"), std::string::npos);
  EXPECT_NE(html.find("prescription"), std::string::npos);
  std::vector<std::string> paths;
  test::collect_paths(element, paths);
  // One path from each part of the panel: the offset run's button, the gain run's button and the
  // last range's resistance.
  for (const std::string& path :
       {offsets.start_button.getPath(), input().calibrate_input_sequence.start_button.getPath(),
        frontend("7").resistance.getPath()})
    EXPECT_NE(std::find(paths.begin(), paths.end(), path), paths.end()) << path;
}

TEST_F(Nw5CalibrationBoard, TheOffsetSequenceWalksTheEightRanges) {
  make();
  SequenceNode& sequence = cal().offset_sequence;
  sequence.start();
  // The count is taken after start(): 2 steps before the ranges, 5 for each of the 8 ranges and 1
  // at the end, 43 in all. A step added to the walk of a range changes the total by 8.
  EXPECT_EQ(sequence.size(), 2u + 8u * 5u + 1u);
  sequence.stop();
  // Work that the stop leaves on the general context has to run before the unit is read; without
  // the drain the check could come too early.
  drainGeneralContext();
  EXPECT_EQ(adc().adc_unit.value.get(), "na");
}

TEST_F(Nw5CalibrationBoard, WithoutAnAttachedFrontEndTheZeroAwaitsPassAtOnce) {
  make(VTree(), true);
  // Every range change leaves the input without a front end.
  adc().range.value.get(EVENT_VALUE_CHANGED).connect([this] { input().frontend.value.set("none"); });
  // A value other than 0, because a measurement starts by setting its offset to 0. If 0.25 is
  // still there at the end, no zero was measured.
  for (const char* name : kNw5CalRanges) frontend(name).voltage_offset.value.set(0.25);
  std::vector<std::string> ranges;
  // Connected after the handler that sets the front end to "none", and dependent on that order:
  // when this one runs, the selection must already be gone.
  adc().range.value.get(EVENT_VALUE_CHANGED).connect([&] {
    EXPECT_EQ(input().selectedFrontend(), nullptr);
    ranges.push_back(adc().range.value.get());
  });
  SequenceNode& sequence = cal().offset_sequence;
  sequence.start();
  // An await that did not pass would run out after 10 s and fail the run.
  ASSERT_TRUE(test::wait_until([&] { return !sequence.running(); }, 60s));
  EXPECT_EQ(sequence.state.value.get(), "complete");
  // Eight entries come from the walk and the ninth, "0", from the reset at the end. The list is
  // read only once the run has ended, since the handler appends to it while the run goes on.
  EXPECT_EQ(ranges, (std::vector<std::string>{"0", "1", "2", "3", "4", "5", "6", "7", "0"}));
  for (const char* name : kNw5CalRanges) {
    EXPECT_EQ(frontend(name).voltage_offset.value.get(), 0.25) << name;
    EXPECT_FALSE(frontend(name).voltage_offset.isRunning()) << name;
  }
  EXPECT_EQ(adc().adc_unit.value.get(), "na");
  EXPECT_EQ(adc().averaging_count.value.get(), 10000u);
}

TEST_F(Nw5CalibrationBoard, OverlappingRunsEndOnTheNormalSettings) {
  make(nw5cal_unreachable_meter(), true);
  // With no front end the offset run's awaits pass at once, so its length comes from its other
  // steps and it outlasts the gain run's failed connection.
  adc().range.value.get(EVENT_VALUE_CHANGED).connect([this] { input().frontend.value.set("none"); });
  SequenceNode& gains = input().calibrate_input_sequence;
  SequenceNode& offsets = cal().offset_sequence;
  gains.start();
  offsets.start();
  // Both runs use the same averaging count and unit, so this shows only that the measuring
  // settings are in force, not which run set them.
  EXPECT_TRUE(test::wait_until([&] { return adc().averaging_count.value.get() == 50000u; }));
  EXPECT_EQ(adc().adc_unit.value.get(), "v");
  // The gain run fails at the meter's connection (5 s) and resets while the
  // offset run (about 8.5 s) still walks the ranges; the offset run resets last.
  ASSERT_TRUE(test::wait_until([&] { return !gains.running(); }, 30s));
  EXPECT_EQ(gains.state.value.get(), "failed");
  // The test depends on the offset run outlasting the gain run, about 8.5 s against 5 s. A shorter
  // walk or a longer connection timeout would break this line first.
  EXPECT_TRUE(offsets.running());
  // The settings are shared and not counted per run: the gain run's reset takes the unit back to
  // "na" although the offset run is still going.
  EXPECT_EQ(adc().adc_unit.value.get(), "na");
  ASSERT_TRUE(test::wait_until([&] { return !offsets.running(); }, 30s));
  EXPECT_EQ(offsets.state.value.get(), "complete");
  EXPECT_EQ(adc().range.value.get(), "0");
  EXPECT_EQ(adc().adc_unit.value.get(), "na");
  EXPECT_EQ(adc().averaging_count.value.get(), 10000u);
}

TEST_F(Nw5CalibrationBoard, AZeroThatNeverEndsFailsTheOffsetRunWithTheZerosAsBefore) {
  make();
  TIAFrontendIO& first = frontend("0");
  // No packets flow: a measurement of 60 s runs past the await's 10 s.
  first.voltage_offset.measurement_duration.value.set(60.0);
  // All eight offsets get the same value, so the check at the end covers both the range whose
  // measurement was cut off and the ranges after it.
  for (const char* name : kNw5CalRanges) frontend(name).voltage_offset.value.set(0.7);
  SequenceNode& sequence = cal().offset_sequence;
  sequence.start();
  ASSERT_TRUE(test::wait_until([&] { return first.voltage_offset.isRunning(); }, 10s));
  // A measurement starts from 0.
  EXPECT_TRUE(test::wait_until([&] { return first.voltage_offset.value.get() == 0.0; }));
  // 30 s leaves room for the await's 10 s to run out and for the reset that follows.
  ASSERT_TRUE(test::wait_until([&] { return !sequence.running(); }, 30s));
  EXPECT_EQ(sequence.state.value.get(), "failed");
  EXPECT_FALSE(first.voltage_offset.isRunning());
  // Range "0" was seen at 0 during its measurement, so its 0.7 has been put back. The failed run
  // must not leave a half-measured zero behind.
  for (const char* name : kNw5CalRanges) EXPECT_EQ(frontend(name).voltage_offset.value.get(), 0.7) << name;
  EXPECT_EQ(adc().range.value.get(), "0");
  EXPECT_EQ(adc().adc_unit.value.get(), "na");
  EXPECT_EQ(adc().averaging_count.value.get(), 10000u);
}

TEST_F(Nw5CalibrationBoard, AStoppedRunStopsItsZeroAndResets) {
  make(nw5cal_unreachable_meter());
  TIAFrontendIO& first = frontend("0");
  first.voltage_offset.measurement_duration.value.set(60.0);
  first.voltage_offset.value.set(0.7);
  SequenceNode& offsets = cal().offset_sequence;
  offsets.start();
  // Stopping earlier could end the run before the measurement had begun, and the restored offset
  // would then prove nothing.
  ASSERT_TRUE(test::wait_until([&] { return first.voltage_offset.isRunning(); }, 10s));
  offsets.stop();
  drainGeneralContext();
  EXPECT_EQ(adc().adc_unit.value.get(), "na");
  EXPECT_FALSE(first.voltage_offset.isRunning());
  // The measurement was cut off, so the value from before the run returns instead of the 0 it
  // started from.
  EXPECT_EQ(first.voltage_offset.value.get(), 0.7);
  EXPECT_EQ(adc().averaging_count.value.get(), 10000u);

  // The gain sequence stopped in its calibration settings.
  SequenceNode& gains = input().calibrate_input_sequence;
  // Range "3" makes the run's own change to "0" visible in the check before the stop.
  adc().range.value.set("3");
  gains.start();
  // Once the measured input observes this input, the run has taken up its calibration settings, so
  // the stop falls within them.
  ASSERT_TRUE(test::wait_until([&] { return cal().measured_input.observedIO() == &input(); }));
  EXPECT_EQ(adc().range.value.get(), "0");
  EXPECT_EQ(adc().adc_unit.value.get(), "v");
  gains.stop();
  drainGeneralContext();
  EXPECT_EQ(adc().adc_unit.value.get(), "na");
  // The reset goes to range "0", not back to the "3" chosen before the run.
  EXPECT_EQ(adc().range.value.get(), "0");
  EXPECT_EQ(adc().averaging_count.value.get(), 10000u);
  EXPECT_FALSE(gains.running());
}

}  // namespace
