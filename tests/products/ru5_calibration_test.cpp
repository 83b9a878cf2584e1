/*
 * Drives the RU5's calibration node on the simulated board and checks what its switches, sequences
 * and reset leave behind in the product. Settings are changed through the value nodes, then read
 * back from the front ends, the units, the clock and the ADC. The sequence tests do not run a
 * calibration to its end: they start one, look at its queue or its first effects, and stop it. A
 * stopped sequence restores its state in the root's general context, so ru5cal_drain must come
 * between stop and the checks.
 */
#include "products/RU5Calibration.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/post.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "Ru5Board.h"
#include "support/HtmlElements.h"
#include "support/WaitUntil.h"

namespace {

using test::Ru5Board;
using namespace std::chrono_literals;

// Waits until what was posted to the root's general context so far has run
// (a stopped run's restore among it).
void ru5cal_drain(test::TestRoot& root) {
  // The handler shares ownership of the flag, so the flag stays valid even if the wait gives up
  // before the handler has run.
  auto done = std::make_shared<std::atomic<bool>>(false);
  boost::asio::post(*root.generalContext(), [done] { done->store(true); });
  EXPECT_TRUE(test::wait_until([&] { return done->load(); }));
}

// Names come back in option order. With shown_only the options whose hidden flag is set are left
// out, so one select can be compared both as the user sees it and in full.
std::vector<std::string> ru5_option_names(const SelectIO& select, bool shown_only) {
  std::vector<std::string> names;
  for (const IOBase* option : select.options())
    if (!shown_only || !option->hidden.get()) names.push_back(option->getName());
  return names;
}

TEST_F(Ru5Board, TheRangeSelectsTheFrontEndsAndTheAmplifierLine) {
  make();
  using Names = std::vector<std::string>;
  EXPECT_EQ(ru5_option_names(product->range, false), (Names{"0", "1", "2", "3"}));
  EXPECT_EQ(product->range.getSelectedLabel(), "28kG");
  EXPECT_EQ(product->range.store.get(), "config");
  EXPECT_EQ(product->range.permissions.get(), "protected");
  // The volt option exists but is hidden; the calibration selects it by value, which needs no
  // visible entry.
  EXPECT_EQ(ru5_option_names(product->probe_field_units, true), (Names{"g", "kg", "mt", "t"}));
  EXPECT_EQ(ru5_option_names(product->probe_field_units, false), (Names{"g", "kg", "mt", "t", "v"}));
  EXPECT_EQ(ru5_option_names(product->probe_temperature_units, true), (Names{"f", "c", "k"}));
  EXPECT_EQ(product->probe_field_units.value.get(), "g");
  EXPECT_EQ(product->probe_temperature_units.value.get(), "c");
  EXPECT_EQ(product->probe_temperature_units.options()[0]->label.get(), "\u00b0F");
  for (std::size_t i = 0; i < 4; ++i)
    EXPECT_DOUBLE_EQ(product->field_frontends[i]->voltage_gain.value.get(), i >= 2 ? 10.0 : 1.0) << i;
  EXPECT_TRUE(product->temperature_frontend.voltage_offset.hidden.get());

  struct Case {
    const char* range;
    bool amplified;
  };
  // The order flips the amplifier line at each step: from the default "0" it goes on, off, on,
  // off. A line that got stuck would fail at the next case.
  for (const Case& c : {Case{"2", true}, Case{"1", false}, Case{"3", true}, Case{"0", false}}) {
    SCOPED_TRACE(c.range);
    product->range.value.set(c.range);
    EXPECT_EQ(product->field.frontend.getSelectedName(), c.range);
    // The temperature input has its own front end, which a change of the field range must leave
    // selected.
    EXPECT_EQ(product->temperature.frontend.getSelectedName(), "0");
    EXPECT_EQ(product->range_gain_line.command.value.get(), c.amplified);
    EXPECT_EQ(inbox().control()->ready, 1) << "the ADC runs again";
  }
}

TEST_F(Ru5Board, CalibrationSwitchesSettingsAndClearAll) {
  make();
  RU5Calibration& calibration = product->calibration;
  EXPECT_EQ(calibration.getPath(), "/ru5/calibration");
  EXPECT_EQ(calibration.offset_sequence.label.get(), "Offset Sequence");
  EXPECT_EQ(calibration.offset_sequence.start_button.label.get(), "Calibrate DC Offsets");
  EXPECT_EQ(calibration.offset_sequence.start_button.icon.get(), "alignment-horizontal-center");
  EXPECT_TRUE(calibration.offset_sequence.start_button.confirm.value.get());

  // Each switch change is a change of the node.
  int changes = 0;
  calibration.get(EVENT_VALUE_CHANGED).connect([&changes] { ++changes; });
  for (DigitalIO* correction :
       {&calibration.voltage_correction, &calibration.probe_correction, &calibration.temperature_correction})
    EXPECT_TRUE(correction->value.get());
  // Off and on again are two real changes, hence the count of 2. The reads above add nothing to
  // it.
  calibration.probe_correction.value.set(false);
  calibration.probe_correction.value.set(true);
  EXPECT_EQ(changes, 2);

  // Measurements for the calibration are taken in plain volts, so both unit selects go to "v", and
  // the ADC slows down to 10 samples per second.
  calibration.prepareMeasurement();
  EXPECT_EQ(product->probe_field_units.value.get(), "v");
  EXPECT_EQ(product->probe_temperature_units.value.get(), "v");
  EXPECT_DOUBLE_EQ(adc().sample_frequency.value.get(), 10.0);
  // Moves the range and the clock away from their defaults, so that resetState has something to
  // put back. The sample frequency stays at the 10 Hz of the preparation.
  product->range.value.set("3");
  product->conversion_clock.clock.value.set("5000");
  calibration.resetState();
  EXPECT_EQ(product->range.value.get(), "0");
  EXPECT_EQ(product->probe_field_units.value.get(), "g");
  EXPECT_EQ(product->probe_temperature_units.value.get(), "c");
  EXPECT_EQ(product->conversion_clock.clock.value.get(), "150000");
  EXPECT_DOUBLE_EQ(adc().sample_frequency.value.get(), 10.0);

  // Clear-all: nominal gains and no zeros; the switches stay as they are.
  calibration.voltage_correction.value.set(false);
  // 3.0 and 0.25 match neither a nominal gain nor a cleared zero, so a front end that
  // clearCalibration missed would show up below.
  for (auto& frontend : product->field_frontends) {
    frontend->voltage_gain.value.set(3.0);
    frontend->voltage_offset.value.set(0.25);
  }
  product->temperature_frontend.voltage_gain.value.set(2.0);
  calibration.clearCalibration();
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_DOUBLE_EQ(product->field_frontends[i]->voltage_gain.value.get(), i >= 2 ? 10.0 : 1.0) << i;
    EXPECT_DOUBLE_EQ(product->field_frontends[i]->voltage_offset.value.get(), 0.0) << i;
  }
  EXPECT_DOUBLE_EQ(product->temperature_frontend.voltage_gain.value.get(), 1.0);
  EXPECT_FALSE(calibration.voltage_correction.value.get());
}

TEST_F(Ru5Board, TheCalibrationPanelLeavesHiddenInputsOut) {
  make();
  const std::string field_button = product->field.calibrate_input_sequence.start_button.getPath();
  const std::string temperature_button = product->temperature.calibrate_input_sequence.start_button.getPath();
  // Each call renders into a fresh element and collects the paths found in it, so the second list
  // reflects the hidden flag as it is at that moment.
  auto paths = [&] {
    HTML element;
    product->calibration.renderCalibration(element);
    std::vector<std::string> out;
    test::collect_paths(element, out);
    EXPECT_NE(test::written(element).find("Analog Inputs"), std::string::npos);
    return out;
  };
  auto has = [](const std::vector<std::string>& list, const std::string& path) {
    return std::find(list.begin(), list.end(), path) != list.end();
  };
  std::vector<std::string> shown = paths();
  EXPECT_TRUE(has(shown, product->calibration.offset_sequence.start_button.getPath()));
  EXPECT_TRUE(has(shown, field_button));
  EXPECT_TRUE(has(shown, temperature_button));
  EXPECT_TRUE(has(shown, product->field_frontends[3]->voltage_gain.getPath()));
  // Hiding the temperature input must take its button off the panel and leave the field's in
  // place.
  product->temperature.hidden.set(true);
  shown = paths();
  EXPECT_TRUE(has(shown, field_button));
  EXPECT_FALSE(has(shown, temperature_button));
}

TEST_F(Ru5Board, TheTemperatureSequenceCalibratesTheSelectedFrontEndOnly) {
  // An option of the temperature input's front ends that is no front end.
  std::unique_ptr<ButtonIO> plain;
  // The extra option is built in the callback given to make, because its parent, the temperature
  // input's front end select, belongs to the product and has to exist first.
  make(VTree(), [&] { plain = std::make_unique<ButtonIO>(VTree(&product->temperature.frontend).set("name", "none")); });
  SequenceNode& sequence = product->temperature.calibrate_input_sequence;
  // Gives the number of entries that start puts into the sequence. The size is read before stop,
  // and the drain lets the restore finish so that the next call begins from a settled state.
  auto queued = [&] {
    sequence.start();
    const std::size_t size = sequence.size();
    sequence.stop();
    ru5cal_drain(root);
    return size;
  };
  // Prepare, the meter's ten voltage steps (four of them its connection),
  // the gain of 1, 1000 ms, two points of six entries and the fit, the
  // reset; the input's hiding keeps it off the panel only.
  product->temperature.hidden.set(true);
  // 27 entries in all; the 13 are two points of six entries plus one for the fit.
  EXPECT_EQ(queued(), 1u + 10u + 2u + 13u + 1u);
  // Without a selected INA front end: prepare, connect and reset.
  product->temperature.frontend.value.set("none");
  ASSERT_EQ(product->temperature.selectedFrontend(), nullptr);
  // 12 entries: with no front end to calibrate, the gain, the delay, the points and the fit drop
  // out.
  EXPECT_EQ(queued(), 1u + 10u + 1u);
  EXPECT_EQ(product->temperature_frontend.voltage_gain.value.get(), 1.0);
}

TEST_F(Ru5Board, AStoppedOffsetRunPutsBackItsGainsAndZerosAndResets) {
  make();
  INAFrontendIO& amplified = *product->field_frontends[2];
  // 10.2 is not the nominal 10, nor is 0.3 a cleared zero. The checks after the stop can thus tell
  // values that were put back from values that were merely reset.
  amplified.voltage_gain.value.set(10.2);
  amplified.voltage_offset.value.set(0.3);
  product->range.value.set("1");
  // Stopped during the zero measurement of range "0", which no packet ends.
  ZeroIO& zero = product->field_frontends[0]->voltage_offset;
  zero.value.set(0.4);
  // A minute is far longer than the 10 s wait below, so the measurement is still running when the
  // sequence is stopped.
  zero.measurement_duration.value.set(60.0);
  SequenceNode& sequence = product->calibration.offset_sequence;
  sequence.start();
  // The first task measures with every gain at 1.
  ASSERT_TRUE(test::wait_until([&] { return amplified.voltage_gain.value.get() == 1.0; }));
  EXPECT_EQ(product->probe_field_units.value.get(), "v");
  ASSERT_TRUE(test::wait_until([&] { return zero.isRunning(); }, 10s));
  sequence.stop();
  ru5cal_drain(root);
  EXPECT_DOUBLE_EQ(amplified.voltage_gain.value.get(), 10.2);
  EXPECT_EQ(product->probe_field_units.value.get(), "g");
  EXPECT_DOUBLE_EQ(amplified.voltage_offset.value.get(), 0.3);
  EXPECT_FALSE(zero.isRunning());
  // The interrupted measurement must not leave a partial result: the zero keeps the 0.4 it had
  // before the run.
  EXPECT_DOUBLE_EQ(zero.value.get(), 0.4);
  EXPECT_DOUBLE_EQ(product->field_frontends[0]->voltage_gain.value.get(), 1.0);
  // Unlike the gains and zeros, the range is not put back to the "1" set above; the reset takes it
  // to "0".
  EXPECT_EQ(product->range.value.get(), "0");
  EXPECT_FALSE(sequence.running());
}

}  // namespace
