// The PID controller: each term, the limits, the smoothed time step, the
// reset, and its page.

#include "core/PIDComponent.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "formats/HTML.h"
#include "support/ClockedTest.h"
#include "support/HtmlElements.h"

namespace {

using test::attr;
using test::named;

// Reaches the time base, so that a step can be given a known period.
class SteppedPID : public PIDComponent {
 public:
  using PIDComponent::PIDComponent;
  // Nanoseconds of the steady clock, the unit and time base in which the last step is set and
  // compared.
  std::uint64_t now() const {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
  }
  // The last step lies `seconds` back (or ahead, when negative).
  void lastStepAgo(double seconds) { last_step_ns_ = now() - static_cast<std::int64_t>(seconds * 1e9); }
  std::uint64_t lastStep() const { return last_step_ns_; }
};

class PIDComponentTest : public test::ClockedTest {
 protected:
  void SetUp() override {
    ClockedTest::SetUp();
    // Each test gets a new controller that has been initialised but has not yet made a step.
    pid.init();
  }
  SteppedPID pid{named("pid")};
};

TEST_F(PIDComponentTest, DefaultsGiveZero) {
  EXPECT_EQ(pid.icon.get(), "predictive-analysis");
  EXPECT_TRUE(pid.enable_integral_limits.isTrue());
  EXPECT_TRUE(pid.enable_output_limits.isTrue());
  EXPECT_EQ(pid.output_min.value.get(), -10.0);
  EXPECT_EQ(pid.integral_max.value.get(), 1.0);
  EXPECT_EQ(pid.output.format.get(), ".5f");
  EXPECT_TRUE(pid.readback.readonly.get());
  pid.setpoint.value.set(3.0);
  // The gains start at zero, so even an error of 3 - (-7) = 10 gives no output, while the readback
  // still follows each reading.
  for (double reading : {0.0, 1.5, -7.0, 3.0}) {
    EXPECT_EQ(pid.update(reading), 0.0);
    EXPECT_EQ(pid.output.value.get(), 0.0);
    EXPECT_EQ(pid.readback.value.get(), reading);
  }
  EXPECT_EQ(pid.integral.value.get(), 0.0);
}

TEST_F(PIDComponentTest, ProportionalAndFeedForward) {
  pid.kp.value.set(2.0);
  pid.setpoint.value.set(1.0);
  // 2 times the error of 1 - 0.25 gives 1.5.
  EXPECT_DOUBLE_EQ(pid.update(0.25), 1.5);
  EXPECT_DOUBLE_EQ(pid.error.value.get(), 0.75);
  // The previous error already holds the error of this step once the update is over.
  EXPECT_DOUBLE_EQ(pid.error_previous.value.get(), 0.75);
  pid.kff.value.set(0.5);
  // Feed-forward acts on the setpoint, not on the error: 1.5 + 0.5 * 1 = 2.
  EXPECT_DOUBLE_EQ(pid.update(0.25), 2.0);
  // compute leaves the readback and the output alone.
  double out = 0.0;
  // The setpoint and the reading are passed in here: 2 * (2 - 1) + 0.5 * 2 = 3.
  pid.compute(2.0, 1.0, out);
  EXPECT_DOUBLE_EQ(out, 3.0);
  EXPECT_DOUBLE_EQ(pid.readback.value.get(), 0.25);
  EXPECT_DOUBLE_EQ(pid.output.value.get(), 2.0);
}

TEST_F(PIDComponentTest, IntegralGrowsByErrorTimesPeriodAndSaturates) {
  pid.ki.value.set(1.0);
  pid.setpoint.value.set(1.0);
  double expected = 0.0;
  for (int i = 0; i < 3; ++i) {
    pid.lastStepAgo(0.5);
    pid.update(0.5);
    // The integral uses the smoothed time step and not the 0.5 s set above. The first step is
    // about 0.05 s long and so adds 0.5 * 0.05 = 0.025.
    expected += 0.5 * pid.delta_time.value.get();
    EXPECT_NEAR(pid.integral.value.get(), expected, 1e-12);
    EXPECT_NEAR(pid.output.value.get(), expected, 1e-12);
  }
  // The error of 1000 over a smoothed step of about 0.17 s would add some 170, so the integral
  // stops at its maximum of 1.
  pid.setpoint.value.set(1000.0);
  pid.lastStepAgo(0.5);
  EXPECT_EQ(pid.update(0.0), 1.0);
  EXPECT_EQ(pid.integral.value.get(), 1.0);
  // Without limits it grows on.
  pid.enable_integral_limits.value.set(false);
  pid.update(0.0);
  EXPECT_GT(pid.integral.value.get(), 1.0);
  // ki back to 0: the integral stops counting but keeps its value.
  const double kept = pid.integral.value.get();
  pid.ki.value.set(0.0);
  EXPECT_EQ(pid.update(0.0), 0.0);
  EXPECT_EQ(pid.integral.value.get(), kept);
}

TEST_F(PIDComponentTest, OutputLimits) {
  // Errors of 1 and -1 ask for 12 and -12, which the default limits cut to 10 and -10.
  pid.kp.value.set(12.0);
  pid.setpoint.value.set(1.0);
  EXPECT_EQ(pid.update(0.0), 10.0);
  EXPECT_EQ(pid.update(2.0), -10.0);
  pid.enable_output_limits.value.set(false);
  EXPECT_EQ(pid.update(0.0), 12.0);
  EXPECT_EQ(pid.output.value.get(), 12.0);
}

TEST_F(PIDComponentTest, DeltaTimeMovesATenthTowardsEachPeriod) {
  // The step starts from 0: 0 + (1 - 0) * 0.1 = 0.1, and the second update gives 0.1 + (1 - 0.1) *
  // 0.1 = 0.19. The loose tolerance covers the real time that passes between the two calls.
  pid.lastStepAgo(1.0);
  pid.update(0.0);
  EXPECT_NEAR(pid.delta_time.value.get(), 0.1, 1e-3);
  pid.lastStepAgo(1.0);
  pid.update(0.0);
  EXPECT_NEAR(pid.delta_time.value.get(), 0.19, 1e-3);
  // A step that seems to come before the last one takes 1 ms.
  const double before = pid.delta_time.value.get();
  pid.lastStepAgo(-5.0);
  pid.update(0.0);
  // The 1 ms is fixed and no measured time enters the result, so it can be compared exactly: from
  // 0.19 the step falls to about 0.171.
  EXPECT_DOUBLE_EQ(pid.delta_time.value.get(), before + (0.001 - before) * 0.1);
}

TEST_F(PIDComponentTest, DerivativeIsAFilteredSlopeOfTheError) {
  pid.kd.value.set(1.0);
  // The slope will be about 1 / 0.1 = 10, right at the default output limit, which could otherwise
  // cut it.
  pid.enable_output_limits.value.set(false);
  pid.setpoint.value.set(1.0);
  pid.lastStepAgo(1.0);
  const double out = pid.update(0.0);
  // T ~ 0.1 s, slope 1 / T, weight 10 T = 1: the derivative is the slope.
  const double period = pid.delta_time.value.get();
  EXPECT_NEAR(pid.derivative.value.get(), 1.0 / period, 1e-9);
  EXPECT_NEAR(out, 1.0 / period, 1e-9);
  // With kd 0 the filter still runs.
  pid.kd.value.set(0.0);
  // The error does not change, so the new slope is 0. T is now near 0.19 and 10 T would be 1.9;
  // the derivative only lands on 0 because the weight goes no higher than 1.
  pid.lastStepAgo(1.0);
  EXPECT_EQ(pid.update(0.0), 0.0);
  EXPECT_NEAR(pid.derivative.value.get(), 0.0, 1e-9);
}

TEST_F(PIDComponentTest, ResetClearsTheStateAndRestartsTheTimeBase) {
  pid.kp.value.set(1.0);
  pid.ki.value.set(1.0);
  pid.kd.value.set(1.0);
  pid.setpoint.value.set(2.0);
  pid.lastStepAgo(0.5);
  pid.update(1.0);
  pid.lastStepAgo(0.5);
  pid.update(0.5);
  const double delta = pid.delta_time.value.get();
  // The last step is put far back, so that a reset which left the time base alone would be
  // noticed.
  pid.lastStepAgo(100.0);
  // Read before the button is pressed, so a time base restarted by the press cannot lie earlier.
  const std::uint64_t pressed = pid.now();
  pid.reset_state_button.value.set(true);
  // The integral has a type derived from AnalogIO and is cast so that the list has a single
  // pointer type.
  for (AnalogIO* io : {&pid.error, &pid.error_previous, &pid.derivative, static_cast<AnalogIO*>(&pid.integral), &pid.output})
    EXPECT_EQ(io->value.get(), 0.0) << io->getName();
  EXPECT_GE(pid.lastStep(), pressed);
  EXPECT_EQ(pid.readback.value.get(), 0.5);
  EXPECT_EQ(pid.setpoint.value.get(), 2.0);
  // The measured time step survives the reset, as do the readback, the setpoint and the gains;
  // only the terms and the output go back to 0.
  EXPECT_EQ(pid.delta_time.value.get(), delta);
  EXPECT_EQ(pid.kp.value.get(), 1.0);
}

TEST_F(PIDComponentTest, PageShowsTheTuningLinkAndTheFieldsets) {
  HTML preview;
  pid.renderPreviewHTML(preview);
  const auto links = test::all(preview, "a");
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(links[0]->text(), "Tune PID");
  EXPECT_EQ(attr(*links[0], "style"), "display: block; text-align: center;");
  EXPECT_NE(test::written(preview).find("/setpoint"), std::string::npos);

  HTML content;
  pid.renderContentHTML(content);
  const auto figures = test::all(content, "figure");
  ASSERT_EQ(figures.size(), 2u);
  EXPECT_EQ(attr(*figures[0], "style"), "height: 24rem; width: 35rem;");
  EXPECT_EQ(attr(*figures[1], "right-axis-format"), "0.3f");
  // The first plot shows the readback and the second the error, so their order on the page matters
  // to these checks.
  EXPECT_NE(test::written(*figures[0]).find("/readback"), std::string::npos);
  EXPECT_NE(test::written(*figures[1]).find("/error"), std::string::npos);
  std::vector<std::string> legends;
  for (const HTML* legend : test::all(content, "legend")) legends.push_back(legend->text());
  // The fieldsets are compared as a whole list, so a new, renamed or moved one has to be entered
  // here too.
  EXPECT_EQ(legends, (std::vector<std::string>{"System State", "Control Constants", "Limit Settings"}));
}

}  // namespace
