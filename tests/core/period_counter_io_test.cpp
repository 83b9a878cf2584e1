// The period counter: falling edges of a square wave fed sample by sample,
// the length test from the second complete period on, clearing while
// counting, and the limits following their IOs.

#include "core/PeriodCounterIO.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "formats/HTML.h"
#include "support/ClockedTest.h"
#include "support/HtmlElements.h"

namespace {

using test::named;

class PeriodCounterIOTest : public test::ClockedTest {
 protected:
  void SetUp() override {
    ClockedTest::SetUp();
    input.init();
    counter.init();
  }
  // A run of high samples, then a run of low ones, each one a sample of the input.
  void wave(int high, int low) {
    // 100 lies above the default threshold of 50 and 0 below it, so each call adds one falling
    // edge, at its first low sample.
    for (int i = 0; i < high; ++i) input.pushValue(100.0f);
    for (int i = 0; i < low; ++i) input.pushValue(0.0f);
  }
  unsigned errors() { return counter.error_period_count.value.get(); }

  // The counter takes a reference to the input, so the input is declared first: it is built before
  // the counter and destroyed after it.
  AnalogInIO input{VTree().set("name", "adc").set("units", "mV")};
  PeriodCounterIO counter{named("counter"), input};
};

TEST_F(PeriodCounterIOTest, SquareWaveCountsFallingEdgesWithoutErrors) {
  EXPECT_EQ(counter.period_samples.value.get(), 100u);
  EXPECT_EQ(counter.tolerance_samples.value.get(), 1u);
  EXPECT_EQ(counter.high_level_threshold.value.get(), 50.0f);
  EXPECT_EQ(counter.high_level_threshold.units.get(), "mV");
  counter.startCounter();
  // Six waves give six edges and 600 samples. Between the edges lie five periods of 100, each made
  // of the low run of one wave and the high run of the next.
  for (int i = 0; i < 6; ++i) wave(50, 50);
  EXPECT_EQ(counter.value.get(), 6u);
  EXPECT_EQ(counter.sample_count.value.get(), 600u);
  EXPECT_EQ(errors(), 0u);
}

TEST_F(PeriodCounterIOTest, LengthsWithinTheToleranceAreCorrect) {
  struct Case {
    int length;
    bool wrong;
  };
  // With 100 expected and a tolerance of 1, the lengths 99 to 101 pass; 98 and 102 are the nearest
  // wrong ones on either side.
  for (const Case& c : {Case{99, false}, Case{101, false}, Case{98, true}, Case{102, true}}) {
    SCOPED_TRACE(c.length);
    counter.startCounter();
    wave(50, 50);
    wave(50, 50);
    // Period 2: the low run of the wave before and the high run of this one.
    wave(c.length - 50, 50);
    wave(50, 50);
    // Four edges enclose three periods. Period 1 is not tested and period 3 is 100 long, so period
    // 2 alone can add an error.
    EXPECT_EQ(counter.value.get(), 4u);
    EXPECT_EQ(errors(), c.wrong ? 1u : 0u);
    if (c.wrong) {
      // The error counts keep the two parts of the wrong period: for a length of 98 that is 48
      // high and 50 low samples.
      EXPECT_EQ(counter.error_high_count.value.get(), static_cast<unsigned>(c.length - 50));
      EXPECT_EQ(counter.error_low_count.value.get(), 50u);
      EXPECT_EQ(counter.error_period_index.value.get(), 2u);
    }
    counter.stopCounter();
  }
}

TEST_F(PeriodCounterIOTest, FirstCompletePeriodIsNeverTested) {
  counter.startCounter();
  wave(30, 50);   // before the first edge: no period
  wave(70, 50);   // period 1 is 120 long
  wave(50, 50);
  // Period 2 has 50 low and 50 high samples and is correct, so an error here could only come from
  // the 120 samples of period 1.
  EXPECT_EQ(errors(), 0u);
  EXPECT_EQ(counter.value.get(), 3u);
}

TEST_F(PeriodCounterIOTest, ToleranceAbovePeriodMakesEveryTestedPeriodWrong) {
  // The tolerance of 200 exceeds the period of 100, and then even a length of exactly 100 is
  // reported as wrong.
  counter.tolerance_samples.value.set(200u);
  counter.startCounter();
  for (int i = 0; i < 5; ++i) wave(50, 50);
  EXPECT_EQ(errors(), 3u);  // periods 2, 3 and 4
  // The index names the latest wrong period, not the first one.
  EXPECT_EQ(counter.error_period_index.value.get(), 4u);
}

TEST_F(PeriodCounterIOTest, ConstantHighOnlyCountsSamples) {
  counter.startCounter();
  for (int i = 0; i < 10; ++i) input.pushValue(75.0f);  // repeats count too
  EXPECT_EQ(counter.sample_count.value.get(), 10u);
  EXPECT_EQ(counter.value.get(), 0u);
}

TEST_F(PeriodCounterIOTest, ClearWhileCountingGoesOn) {
  // Again a tolerance above the period, here just to have errors for the clearing to remove.
  counter.tolerance_samples.value.set(200u);
  counter.start_button.value.set(true);
  for (int i = 0; i < 4; ++i) wave(50, 50);
  ASSERT_GT(errors(), 0u);
  counter.clear_button.value.set(true);
  // The list needs one pointer type, so the counter itself, whose own value is the number of
  // edges, is cast to its base.
  for (IO<unsigned int>* io : {&counter.error_period_count, &counter.error_low_count, &counter.error_high_count,
                               &counter.sample_count, &counter.error_period_index, static_cast<IO<unsigned int>*>(&counter)})
    EXPECT_EQ(io->value.get(), 0u) << io->getName();
  wave(50, 50);
  EXPECT_EQ(counter.value.get(), 1u);
  EXPECT_EQ(counter.sample_count.value.get(), 100u);
  // Stopping freezes the counts without clearing them: the next wave leaves the 100 samples as
  // they were.
  counter.stop_button.value.set(true);
  wave(50, 50);
  EXPECT_EQ(counter.sample_count.value.get(), 100u);
}

TEST_F(PeriodCounterIOTest, LimitsFollowTheirIOsAndTheInputUnits) {
  counter.startCounter();
  counter.high_level_threshold.value.set(150.0f);
  wave(50, 50);  // nothing reaches 150: every sample is low
  EXPECT_EQ(counter.value.get(), 0u);
  // The threshold is changed while counting, and the very next wave is judged by the new value
  // without a restart.
  counter.high_level_threshold.value.set(50.0f);
  wave(50, 50);
  EXPECT_EQ(counter.value.get(), 1u);
  input.units.set("V");
  EXPECT_EQ(counter.high_level_threshold.units.get(), "V");
}

TEST_F(PeriodCounterIOTest, SecondStartAndDestructionLeaveOneSubscriptionOrNone) {
  // The input may already have other subscribers, so the checks compare with this number rather
  // than with zero.
  const std::size_t subscribers = input.value.get(EVENT_VALUE_CHANGED).size();
  counter.startCounter();
  counter.startCounter();
  // Five samples must count as 5; a second subscription from the repeated start would make them
  // 10.
  wave(3, 2);
  EXPECT_EQ(counter.sample_count.value.get(), 5u);
  EXPECT_EQ(input.value.get(EVENT_VALUE_CHANGED).size(), subscribers + 1);
  {
    // This counter is destroyed while still counting, so its subscription has to go with it, or
    // later samples would reach a dead object.
    PeriodCounterIO other(named("other"), input);
    other.init();
    other.startCounter();
  }
  EXPECT_EQ(input.value.get(EVENT_VALUE_CHANGED).size(), subscribers + 1);
  wave(1, 1);
  EXPECT_EQ(counter.sample_count.value.get(), 2u + 5u);
}

TEST_F(PeriodCounterIOTest, ContentHasConfigAndErrorSections) {
  HTML content;
  counter.renderContentHTML(content);
  ASSERT_EQ(content.childCount(), 2u);
  EXPECT_EQ(content.child(0).tag(), "details");
  EXPECT_EQ(content.child(0).child(0).tag(), "summary");
  const std::string text = test::written(content);
  EXPECT_NE(text.find("Config"), std::string::npos);
  EXPECT_NE(text.find("error_period_index"), std::string::npos);
  EXPECT_EQ(text.find("start_button"), std::string::npos);
}

}  // namespace
