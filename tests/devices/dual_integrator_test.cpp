// The dual-integrator channels: the hand-collected gain points, the timed
// average of the raw code, the channel's charge and current, its gain ratio
// and calibration reset, and the lean 256-channel form.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/Biquad.h"
#include "devices/AverageIO.h"
#include "devices/CollectionData.h"
#include "devices/DualIntegrator256Channel.h"
#include "devices/DualIntegratorChannel.h"
#include "formats/HTML.h"
#include "support/CapturedOutput.h"
#include "support/ClockedTest.h"
#include "support/DeferringRoot.h"
#include "support/HtmlElements.h"
#include "support/TestRoot.h"

namespace {

using test::named;

class DualIntegratorTest : public test::ClockedTest {
 protected:
  // Buttons act when their value is set to true, so this stands in for a click and runs the
  // button's handlers before it returns.
  static void press(ButtonIO& button) { button.value.set(true); }
  // Timeouts are collected here instead of being run, so a test decides with runTimeouts() when an
  // averaging period ends.
  test::DeferringRoot root;
};

// --- CollectionData -----------------------------------------------------------

TEST_F(DualIntegratorTest, CollectCopiesTheMeasuredValueOnlyOnceOneIsBound) {
  CollectionData collection{named(&root, "gain")};
  AnalogIO measured{named(&root, "measured")};
  root.init();
  measured.value.set(12.5);
  CollectionData::Points& point = collection.points[1];
  EXPECT_EQ(point.getName(), std::string("2"));
  // A value entered beforehand shows that collecting with nothing bound leaves the point as it
  // was, rather than clearing it.
  point.measured_data.value.set(3.0);
  press(point.collect_button);
  EXPECT_EQ(point.measured_data.value.get(), 3.0);

  collection.setMeasured(&measured);
  press(point.collect_button);
  EXPECT_EQ(point.measured_data.value.get(), 12.5);
  // Collecting is per point: pressing the button of the second point must not fill the first.
  EXPECT_TRUE(collection.points[0].measured_data.isUnset());
}

TEST_F(DualIntegratorTest, ResetClearsEveryPointBeforeItsOneEventAndMeasureChangesNothing) {
  CollectionData collection{named(&root, "gain")};
  root.init();
  collection.points[0].input_data.value.set(2.0);
  collection.points[4].measured_data.value.set(9.0);
  int measures = 0;
  // Measure only raises its event. The values are left to whoever is connected, so the set input
  // stays 2.0 and untouched points stay unset.
  collection.get(CollectionData::EVENT_MEASURE).connect([&] { ++measures; });
  press(collection.measured_button);
  EXPECT_EQ(measures, 1);
  EXPECT_EQ(collection.points[0].input_data.value.get(), 2.0);
  EXPECT_TRUE(collection.points[1].input_data.isUnset());

  int resets = 0;
  bool cleared_first = false;
  collection.get(CollectionData::EVENT_RESET).connect([&] {
    ++resets;
    // The check runs inside the handler, because listeners of the reset event may read the points
    // at once and must find them already cleared.
    cleared_first = true;
    // Cleared means set to 0.0, not returned to unset. Points that were never touched are
    // therefore also required to hold a zero after the reset.
    for (const CollectionData::Points& point : collection.points)
      cleared_first = cleared_first && !point.input_data.isUnset() && point.input_data.value.get() == 0.0 &&
                      !point.measured_data.isUnset() && point.measured_data.value.get() == 0.0;
  });
  press(collection.reset_button);
  EXPECT_EQ(resets, 1);
  EXPECT_TRUE(cleared_first);
  EXPECT_EQ(measures, 1);
}

TEST_F(DualIntegratorTest, CollectionPanelShowsAPlaceholderUntilBoundAndOneRowPerPoint) {
  CollectionData collection{named(&root, "gain")};
  AnalogIO measured{named(&root, "measured")};
  root.init();
  HTML unbound("div");
  collection.renderContentHTML(unbound);
  auto inputs = test::all(unbound, "input");
  // The only input while nothing is bound is the disabled placeholder. Once a source is bound, the
  // panel shows that source instead and no input is left.
  ASSERT_EQ(inputs.size(), 1u);
  EXPECT_EQ(test::attr(*inputs[0], "style"), "width: 8em;");
  EXPECT_NE(test::attr(*inputs[0], "disabled"), "<absent>");
  EXPECT_EQ(test::all(unbound, "x-button").size(), 7u);  // Measure, Reset, five Collect

  collection.setMeasured(&measured);
  HTML bound("div");
  collection.renderContentHTML(bound);
  EXPECT_TRUE(test::all(bound, "input").empty());
  std::vector<std::string> paths;
  test::collect_paths(bound, paths);
  ASSERT_FALSE(paths.empty());
  // The bound source is rendered ahead of the points, so its path is the first one found in the
  // panel.
  EXPECT_EQ(paths.front(), measured.getPath());
}

// --- AverageIO<int> -----------------------------------------------------------

TEST_F(DualIntegratorTest, AveragingTakesTheIntegerMeanUntilItsTimeoutEndsIt) {
  IO<int> code{named(&root, "code")};
  AverageIO<int> average{named(&root, "average"), code};
  root.init();
  EXPECT_TRUE(average.readonly.get());
  // A value set in advance shows that an averaging without samples keeps the old result, so the
  // end of the timeout must not divide by a count of zero or store a zero.
  average.value.set(7.0);
  press(average.average_button);
  ASSERT_EQ(root.timeouts.size(), 1u);
  EXPECT_EQ(root.timeouts[0].first, 5000u);
  root.runTimeouts();
  EXPECT_EQ(average.value.get(), 7.0);  // nothing observed during the averaging

  // The subscriber count is taken before the press. Averaging listens to the code only while it
  // runs, so the count rises by one and has to fall back when the timeout fires; otherwise each
  // press would leave a listener behind.
  const std::size_t subscribers = code.get(EVENT_VALUE_CHANGED).size();
  press(average.average_button);
  EXPECT_EQ(code.get(EVENT_VALUE_CHANGED).size(), subscribers + 1);
  code.value.set(1);
  code.value.set(2);
  // The mean is updated with each sample and uses integer division: (1 + 2) / 2 gives 1, not 1.5.
  EXPECT_EQ(average.value.get(), 1.0);
  root.runTimeouts();
  // This code arrives after the timeout and must not count. Had it been taken, the mean would be
  // (1 + 2 + 40) / 3 = 14.
  code.value.set(40);
  EXPECT_EQ(average.value.get(), 1.0);
  EXPECT_EQ(code.get(EVENT_VALUE_CHANGED).size(), subscribers);

  // A second press starts from an empty sum of its own.
  press(average.average_button);
  code.value.set(10);
  // With the sum and count of the first run carried over, this would be (1 + 2 + 10) / 3 = 4
  // instead of 10.
  EXPECT_EQ(average.value.get(), 10.0);
  root.runTimeouts();
}

TEST_F(DualIntegratorTest, AveragingOfTwentyBitCodesDoesNotOverflow) {
  IO<int> code{named(&root, "code")};
  AverageIO<int> average{named(&root, "average"), code};
  root.init();
  press(average.average_button);
  // Far beyond the 4096 full-scale codes that a 32-bit sum holds.
  for (int i = 0; i < 5000; ++i) code.value.set(i % 2 == 0 ? (1 << 19) : (1 << 19) - 1);
  // The 5000 codes are half 524288 and half 524287, so their sum is 2621437500, above the 32-bit
  // signed limit of 2147483647. The exact mean of 524287.5 is cut to 524287.
  EXPECT_EQ(average.value.get(), static_cast<double>((1 << 19) - 1));
  root.runTimeouts();
}

TEST_F(DualIntegratorTest, AverageButtonsClearAndCollect) {
  IO<int> code{named(&root, "code")};
  AverageIO<int> average{named(&root, "average"), code};
  root.init();
  average.value.set(5.0);
  int collects = 0;
  average.get(AverageIO<int>::EVENT_COLLECT).connect([&] { ++collects; });
  // Collect, like Measure, is only an event: the average itself must survive it.
  press(average.collect_button);
  EXPECT_EQ(collects, 1);
  EXPECT_EQ(average.value.get(), 5.0);
  press(average.clear_button);
  EXPECT_EQ(average.value.get(), 0.0);
  // The buttons are hidden as nodes of their own, yet renderInputHTML() still draws all three of
  // them inside the average's control group.
  for (const ButtonIO* button : {&average.average_button, &average.clear_button, &average.collect_button})
    EXPECT_TRUE(button->hidden.get());

  HTML element("div");
  const HTML& group = average.renderInputHTML(element);
  EXPECT_EQ(test::attr(group, "class"), "bp5-control-group compact");
  EXPECT_EQ(test::all(group, "x-button").size(), 3u);
}

// --- DualIntegratorChannel -----------------------------------------------------

TEST_F(DualIntegratorTest, ChargeIsTheSidesSumStampedWithTheConversionTime) {
  DualIntegratorChannel channel{named(&root, "channel")};
  root.init();
  const double period = 1.0 / 3000.0;
  channel.side_a.setCharge(3.0, period, 500);
  channel.side_b.setCharge(4.0, period, 500);
  ASSERT_TRUE(channel.filter.enabled.value.get());
  // The filter is copied before updateCharge() advances it. Both then start from the same state,
  // and one step of the copy with the same input predicts the filtered current. A copy taken
  // afterwards would be one sample ahead.
  Biquad expected = channel.filter.biquad();
  channel.updateCharge(period, 77000);
  EXPECT_EQ(channel.charge.value.get(), 7.0);
  EXPECT_EQ(channel.charge.value.timestamp(), 77000u);
  EXPECT_DOUBLE_EQ(channel.current.value.get(), expected.step(7.0 / period));
  // Guards against the filter being bypassed: the unfiltered current would be 7 / (1 / 3000),
  // about 21000.
  EXPECT_NE(channel.current.value.get(), 7.0 / period);
  EXPECT_EQ(channel.current.value.timestamp(), 77000u);

  // With the filter off, the current is the plain quotient of charge and period. The new timestamp
  // shows that an update with an unchanged charge still stamps it.
  channel.filter.enabled.value.set(false);
  channel.updateCharge(period, 78000);
  EXPECT_DOUBLE_EQ(channel.current.value.get(), 7.0 / period);
  EXPECT_EQ(channel.charge.value.timestamp(), 78000u);
}

TEST_F(DualIntegratorTest, CurrentRawIsTheSumOfTheSides) {
  DualIntegratorChannel channel{named(&root, "channel")};
  root.init();
  channel.side_a.setChargeRaw(1.0, 0.5);
  channel.side_b.setChargeRaw(3.0, 0.5);
  EXPECT_EQ(channel.side_a.current_raw.value.get(), 2.0);
  channel.updateCurrentRaw();
  // Each side divides its charge by the period, 1.0 / 0.5 = 2 and 3.0 / 0.5 = 6, and the channel
  // adds the two.
  EXPECT_EQ(channel.current_raw.value.get(), 8.0);
  // The channel binds its own raw current as the source for the gain points, so their collect
  // buttons work without further setup.
  EXPECT_EQ(channel.gain.measured(), &channel.current_raw);
}

TEST_F(DualIntegratorTest, GainNumeratorFromTheCollectedPoints) {
  DualIntegratorChannel channel{named(&root, "channel")};
  root.init();
  int numerator = -1;
  // With no complete point there is no ratio to average, and the call throws instead of returning
  // false. The inner catch checks the message, then rethrows so that EXPECT_THROW still sees the
  // type.
  EXPECT_THROW(
      {
        try {
          channel.computeGainNumerator(numerator, 1000);
        } catch (const std::runtime_error& error) {
          EXPECT_STREQ(error.what(), "The size is 0");
          throw;
        }
      },
      std::runtime_error);
  auto& points = channel.gain.points;
  points[0].input_data.value.set(2.0);
  points[0].measured_data.value.set(4.0);
  // A zero input does not divide: the point counts with a ratio of 0. The mean is then (4 / 2 + 0)
  // / 2 = 1, which times the denominator 1000 gives 1000.
  points[1].input_data.value.set(0.0);
  points[1].measured_data.value.set(5.0);
  // Points are taken in order up to the first incomplete one, here points[2]. Including this one
  // would make the mean (2 + 0 + 100) / 3 = 34.
  points[3].input_data.value.set(1.0);  // beyond an incomplete point: not taken
  points[3].measured_data.value.set(100.0);
  EXPECT_TRUE(channel.computeGainNumerator(numerator, 1000));
  EXPECT_EQ(numerator, 1000);

  // A ratio that is no number, or beyond an int, gives no numerator.
  for (double measured : {std::nan(""), 1e300, -1e300, std::numeric_limits<double>::infinity()}) {
    SCOPED_TRACE(measured);
    points[0].measured_data.value.set(measured);
    // The marker shows that a refusal leaves the caller's variable alone, besides returning false
    // and logging the channel's path.
    numerator = 7;
    test::CapturedOutput out;
    EXPECT_FALSE(channel.computeGainNumerator(numerator, 1000));
    EXPECT_EQ(numerator, 7);
    EXPECT_TRUE(out.contains("Error: /channel refused the gain numerator"));
  }
  // The largest that fits is still taken (the mean of the two ratios times
  // 1000 is 250 x the first point's measurement).
  points[0].measured_data.value.set((2147483646 + 0.5) / 250);
  // The scaled mean is about 2147483646.5 and its fraction is dropped, not rounded up. The added
  // half keeps small errors of the division away from a whole number, where they could change the
  // result.
  EXPECT_TRUE(channel.computeGainNumerator(numerator, 1000));
  EXPECT_EQ(numerator, 2147483646);
}

TEST_F(DualIntegratorTest, ResetCalibrationRestoresNeutralRecords) {
  DualIntegratorChannel channel{named(&root, "channel")};
  root.init();
  // Every range of both sides gets values that differ from the neutral ones, so a range or side
  // skipped by the reset would show up below.
  for (auto* side : {&channel.side_a, &channel.side_b}) {
    for (unsigned r = 0; r < DualIntegratorChannel::kRanges; ++r) {
      side->range_[r].injection.value.set(3.0 + r);
      side->range_[r].leakage.value.set(5.0 + r);
      side->range_[r].gain_numerator.value.set(7);
      side->range_[r].gain_denominator.value.set(9);
      side->setOffsetCode(r, 3000, 42);
    }
    side->calibration_output[1].value.set(2.0);
  }
  press(channel.reset);
  for (auto* side : {&channel.side_a, &channel.side_b}) {
    for (unsigned r = 0; r < DualIntegratorChannel::kRanges; ++r) {
      EXPECT_EQ(side->range_[r].injection.value.get(), 0.0);
      EXPECT_EQ(side->range_[r].leakage.value.get(), 0.0);
      // Neutral for a gain is the ratio 1 / 1, while the additive terms, injection and leakage, go
      // back to 0.
      EXPECT_EQ(side->range_[r].gain_numerator.value.get(), 1);
      EXPECT_EQ(side->range_[r].gain_denominator.value.get(), 1);
      EXPECT_EQ(side->offsetCodeCount(r), 0u);
      // The stored copies were never written directly. They follow the range records, so the reset
      // has to reach them as well.
      EXPECT_EQ(side->stored_injection_range_[r].value.get(), 0.0);
      EXPECT_EQ(side->stored_leakage_range_[r].value.get(), 0.0);
    }
    for (const AnalogIO& coefficient : side->calibration_output.elements()) EXPECT_EQ(coefficient.value.get(), 0.0);
  }
  // Numerator and denominator are stored once per range in the channel, whereas injection and
  // leakage are stored in each side.
  for (unsigned r = 0; r < DualIntegratorChannel::kRanges; ++r) {
    EXPECT_EQ(channel.stored_numerator_range_[r].value.get(), 1.0);
    EXPECT_EQ(channel.stored_denominator_range_[r].value.get(), 1.0);
  }
}

TEST_F(DualIntegratorTest, StoredCopiesFollowLeakageAndInjection) {
  DualIntegratorChannel channel{named(&root, "channel")};
  root.init();
  // Different ranges are used for leakage and injection, so a copy that lands in the wrong range
  // or in the wrong kind is noticed.
  channel.side_b.range_[2].leakage.value.set(12.0);
  channel.side_b.range_[5].injection.value.set(-4.0);
  EXPECT_EQ(channel.side_b.stored_leakage_range_[2].value.get(), 12.0);
  EXPECT_EQ(channel.side_b.stored_injection_range_[5].value.get(), -4.0);
  EXPECT_TRUE(channel.side_b.stored_leakage_range_[5].value.get() == 0.0);
  for (const auto& point : channel.side_a.calibration_output.model.points) {
    EXPECT_EQ(point.expected.value.get(), 0.0);
    EXPECT_EQ(point.measured.value.get(), 0.0);
  }
}

TEST_F(DualIntegratorTest, ChannelLayoutNamesStoresAndBindings) {
  DualIntegratorChannel channel{named(&root, "channel")};
  root.init();
  EXPECT_EQ(channel.side_a.charge_raw.label.get(), "Charge Raw A");
  EXPECT_EQ(channel.side_b.charge_raw.label.get(), "Charge Raw B");
  // Names count from one while the arrays count from zero, so index 7 is called range 8. Stored
  // values are found under these names in the calibration store, so changing the numbering would
  // detach them.
  EXPECT_EQ(channel.stored_numerator_range_[7].getName(), std::string("stored_numerator_range_8"));
  EXPECT_EQ(channel.stored_denominator_range_[0].store.get(), "calibration");
  EXPECT_TRUE(channel.stored_denominator_range_[0].hidden.get());
  EXPECT_EQ(channel.side_a.stored_leakage_range_[3].getName(), std::string("stored_leakage_range_4"));
  EXPECT_EQ(channel.side_a.stored_leakage_range_[3].store.get(), "calibration");
  EXPECT_EQ(channel.side_a.range_[0].getName(), std::string("range_1"));
  EXPECT_TRUE(channel.side_a.active_calibration_[0].hidden.get());
  EXPECT_EQ(channel.side_a.range_[0].bit_charge.detail.get(),
            "The charge repressented by a single bit. Depends on capacitance and reference voltage.");
  EXPECT_EQ(channel.side_a.calibration_output[3].store.get(), "calibration");
  // Each side's output calibration measures that side's own offset; crossing the two would
  // calibrate one side with the other's readings.
  EXPECT_EQ(channel.side_a.calibration_output.model.measurementInput(), &channel.side_a.offset);
  EXPECT_EQ(channel.side_b.calibration_output.model.measurementInput(), &channel.side_b.offset);
  EXPECT_FALSE(channel.side_a.average_binary.readonly.get());
  EXPECT_EQ(channel.filter.sample_frequency.value.get(), 1000.0);
  EXPECT_EQ(channel.filter.filter_frequency.value.get(), 60.0);
  EXPECT_EQ(channel.filter.bandwidth_frequency.value.get(), 1.0);
  EXPECT_EQ(channel.offset.label.get(), "Offset");
}

TEST_F(DualIntegratorTest, SideCodeOperationsWaitForTheirCalibrationRecord) {
  DualIntegratorChannel::IntegratorSide side{named(&root, "side")};
  CalibrationIntegrator record{named(&root, "record")};
  root.init();
  // Without a calibration record a code cannot be converted, so both calls return with the values
  // still unset rather than storing a zero.
  side.setChargeRawFromCode(8, 2.0);
  side.setChargeFromCode(8, 2.0, 9000);
  EXPECT_TRUE(side.charge_raw.isUnset());
  EXPECT_TRUE(side.charge.isUnset());
  // Raw and measured conversions have separate bindings, and both must be set before both calls
  // take effect. One record serves for the two here.
  side.setRawCalibration(&record);
  side.setMeasuredCalibration(&record);
  side.setChargeRawFromCode(8, 2.0);
  side.setChargeFromCode(-6, 2.0, 9000);
  // An untouched record converts one to one, so code 8 gives a charge of 8 and, over a period of
  // 2.0, a current of 4. Codes may be negative: -6 gives -3.
  EXPECT_EQ(side.charge_raw.value.get(), 8.0);
  EXPECT_EQ(side.current_raw.value.get(), 4.0);
  EXPECT_EQ(side.charge.value.get(), -6.0);
  EXPECT_EQ(side.current.value.get(), -3.0);
  EXPECT_EQ(side.current.value.timestamp(), 9000u);
}

// --- DualIntegrator256Channel ---------------------------------------------------

TEST_F(DualIntegratorTest, LeanChannelSumsItsSidesAndLeavesChargeSwapUnset) {
  DualIntegrator256Channel channel{named(&root, "channel")};
  root.init();
  channel.side_a.setCharge(3.0, 0.001, 100);
  channel.side_b.setCharge(4.0, 0.001, 100);
  // Switched off so that the current can be compared with the plain quotient, 7 / 0.001 = 7000.
  channel.filter.enabled.value.set(false);
  channel.updateCharge(0.001, 123456);
  EXPECT_EQ(channel.charge.value.get(), 7.0);
  EXPECT_EQ(channel.charge.value.timestamp(), 123456u);
  EXPECT_DOUBLE_EQ(channel.current.value.get(), 7000.0);
  EXPECT_TRUE(channel.charge_swap.isUnset());

  // Neither call from a code has an effect on this side: the raw charge stays unset and the charge
  // keeps the 3.0 set above.
  channel.side_a.setChargeRawFromCode(5, 0.001);
  channel.side_a.setChargeFromCode(5, 0.001, 200);
  EXPECT_TRUE(channel.side_a.charge_raw.isUnset());
  EXPECT_EQ(channel.side_a.charge.value.get(), 3.0);
}

}  // namespace
