// The progress IO: percentages, the smoothed speed, the time remaining and
// its clock text, the reset and the rendering.

#include "core/ProgressIO.h"

#include <gtest/gtest.h>

#include <string>

#include "formats/HTML.h"
#include "std/xtime.h"
#include "support/ClockedTest.h"

namespace {

// One second in: steps of the clock, back as well as forward, stay clear of zero.
class ProgressIOTest : public test::ClockedTest {
 protected:
  // The start time in nanoseconds is handed to the base fixture; from here the tests move the
  // clock by hand.
  ProgressIOTest() : ClockedTest(1'000'000'000) {}
};

TEST_F(ProgressIOTest, Percentages) {
  struct Case {
    double fraction;
    double percent_float;
    int percent_int;
  };
  // Fractions are clamped to 0 to 100 %. The float is rounded up to hundredths, so 33.3333 becomes
  // 33.34, while the integer goes to the nearest: 12.5 gives 13 and 33.34 gives 33.
  const Case cases[] = {{0.5, 50.0, 50}, {1.2, 100.0, 100}, {0.125, 12.5, 13}, {0.333333, 33.34, 33}, {-0.1, 0.0, 0}};
  ProgressIO progress(VTree().set("name", "progress"));
  progress.init();
  EXPECT_TRUE(progress.readonly.get());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fraction);
    // Time has to pass between changes, as the node also derives a speed from each of them.
    xtime::cached_ns += 1'000'000'000;
    progress.value.set(c.fraction);
    EXPECT_NEAR(progress.percent_float.value.get(), c.percent_float, 1e-9);
    EXPECT_EQ(progress.percent_int.value.get(), c.percent_int);
  }
}

TEST_F(ProgressIOTest, SpeedAndTimeRemaining) {
  ProgressIO progress(VTree().set("name", "progress"));
  progress.init();
  progress.value.set(0.1);
  EXPECT_EQ(progress.progress_rate.value.get(), 0.0);  // one change: no rate yet
  EXPECT_EQ(progress.time_remaining.value.get(), 0.0);
  EXPECT_EQ(progress.time_remaining_string.value.get(), "00:00:00");

  xtime::cached_ns += 1'000'000'000;
  progress.value.set(0.2);  // 10 % per second, taken unchanged the first time
  EXPECT_NEAR(progress.progress_rate.value.get(), 10.0, 1e-9);
  // 80 % are left at 10 % per second, which takes 8 seconds.
  EXPECT_NEAR(progress.time_remaining.value.get(), 8.0, 1e-9);
  EXPECT_EQ(progress.time_remaining_string.value.get(), "00:00:08");

  xtime::cached_ns += 500'000'000;
  progress.value.set(0.3);  // 20 % per second measured, smoothed with a = 0.2 x 0.7
  // The new speed moves only 14 % of the way from the old one to the measured one: 10 + 10 * 0.14
  // = 11.4.
  const double smoothed = 10.0 + (20.0 - 10.0) * 0.14;
  EXPECT_NEAR(progress.progress_rate.value.get(), smoothed, 1e-9);
  // The estimate uses the smoothed speed: 70 / 11.4 is about 6.14 seconds, where the raw speed
  // would give 3.5.
  EXPECT_NEAR(progress.time_remaining.value.get(), 70.0 / smoothed, 1e-9);

  xtime::cached_ns += 1'000'000'000;
  progress.value.set(1.2);
  EXPECT_GT(progress.progress_rate.value.get(), 0.0);
  // 1.2 counts as 100 %, so nothing remains; without the clamp the time would turn negative.
  EXPECT_EQ(progress.time_remaining.value.get(), 0.0);
  EXPECT_EQ(progress.time_remaining_string.value.get(), "00:00:00");
}

TEST_F(ProgressIOTest, ClockTextOfTheTimeRemaining) {
  ProgressIO progress(VTree().set("name", "progress"));
  progress.init();
  // 3725.5 s is 1 h, 2 min and 5.5 s, and milliseconds appear only when there is a fraction. The
  // hours wrap after a day: 90000 s is 25 h and reads 01.
  const std::pair<double, const char*> cases[] = {{3725.5, "01:02:05.500"}, {90000.0, "01:00:00"}, {59.0, "00:00:59"}};
  for (const auto& [seconds, text] : cases) {
    // The text follows the time node itself, so setting the time directly is enough to test the
    // format.
    progress.time_remaining.value.set(seconds);
    EXPECT_EQ(progress.time_remaining_string.value.get(), text);
  }
}

TEST_F(ProgressIOTest, ResetZeroesEverything) {
  ProgressIO progress(VTree().set("name", "progress"));
  progress.init();
  progress.value.set(0.2);
  xtime::cached_ns += 1'000'000'000;
  progress.value.set(0.4);
  // Makes sure there is something to clear, or the zeros below would prove nothing.
  ASSERT_GT(progress.time_remaining.value.get(), 0.0);
  xtime::cached_ns += 1'000'000'000;
  // The button acts when its value is set, so the results can be read right after.
  progress.reset_button.value.set(true);
  EXPECT_EQ(progress.value.get(), 0.0);
  EXPECT_EQ(progress.percent_float.value.get(), 0.0);
  EXPECT_EQ(progress.percent_int.value.get(), 0);
  EXPECT_EQ(progress.progress_rate.value.get(), 0.0);
  EXPECT_EQ(progress.time_remaining.value.get(), 0.0);
  EXPECT_EQ(progress.time_remaining_string.value.get(), "00:00:00");

  // After the reset the first speed is taken unchanged again.
  xtime::cached_ns += 1'000'000'000;
  progress.value.set(0.05);
  xtime::cached_ns += 1'000'000'000;
  progress.value.set(0.1);
  // Before the reset the speed was 20 % per second. Had it survived, smoothing would pull this
  // result above the 5 % measured now.
  EXPECT_NEAR(progress.progress_rate.value.get(), 5.0, 1e-9);
}

TEST_F(ProgressIOTest, RendersTheProgressElement) {
  ProgressIO progress(VTree().set("name", "progress").set("label", "Session"));
  progress.init();
  HTML page;
  const HTML& element = progress.renderInlineHTML(page);
  EXPECT_EQ(element.tag(), "x-progress");
  ASSERT_NE(element.attribute("label"), nullptr);
  EXPECT_EQ(*element.attribute("label"), "Session");
  HTML preview;
  // The preview shows the same element as the inline form.
  EXPECT_EQ(progress.renderPreviewHTML(preview).tag(), "x-progress");
}

}  // namespace
