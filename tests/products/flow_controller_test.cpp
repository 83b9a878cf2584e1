// The mass flow controller on plain IOs: the scaling of command and readback,
// the two modes, the flow permit and the full scale it accepts.

#include "products/FlowController.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "products/ChamberParts.h"
#include "support/CapturedOutput.h"

namespace {

// Fixture over the simulated chamber lines. The tests write a line or a setting and read what the
// controller makes of it on the other side, so a failure points to the scaling, the mode or the
// permit.
class FlowControllerTest : public test::ChamberParts {
 protected:
  // Adds the port and builds the controller before root.init() starts the tree. A tree passed in
  // replaces the default as a whole, so a test with its own settings has to repeat
  // maximum_flow_rate or run without a full scale.
  FlowController& started(VTree tree = VTree().set("maximum_flow_rate", "30")) {
    addPort();
    FlowController& mfc = makeFlow(std::move(tree));
    root.init();
    return mfc;
  }
};

TEST_F(FlowControllerTest, ChildrenAndRelabelledLines) {
  FlowController& mfc = started();
  EXPECT_EQ(mfc.label.get(), "Mass Flow Controller");
  EXPECT_EQ(mfc.icon.get(), "wind");
  EXPECT_EQ(command_out.label.get(), "Command");
  EXPECT_EQ(readback_in.label.get(), "Readback");
  EXPECT_EQ(mfc.mode.value.get(), "manual");
  ASSERT_EQ(mfc.mode.options().size(), 2u);
  EXPECT_EQ(mfc.pid.setpoint.units.get(), "psi");
  EXPECT_EQ(mfc.pid.ki.units.get(), "CCM/sPSI");
  EXPECT_EQ(mfc.pid.output_min.value.get(), 0.0);
  EXPECT_EQ(mfc.maximum_flow_rate.value.get(), 30.0);
  EXPECT_EQ(mfc.flow_permit.interlocks().size(), 2u);
  EXPECT_TRUE(mfc.flow_permit.isGranted());
}

TEST_F(FlowControllerTest, CommandAndReadbackScaleFiveVoltsToFullScale) {
  FlowController& mfc = started();
  // With a full scale of 30, a command of 15 is 15 / 30 x 5 V = 2.5 V. The readback goes the other
  // way: 1 V is 1 / 5 x 30 = 6.
  mfc.flow_command.value.set(15.0);
  EXPECT_DOUBLE_EQ(command_out.value.get(), 2.5);
  mfc.flow_command.value.set(30.0);
  EXPECT_DOUBLE_EQ(command_out.value.get(), 5.0);
  readback_in.value.set(1.0);
  EXPECT_DOUBLE_EQ(mfc.flow_rate_raw.value.get(), 6.0);
  EXPECT_DOUBLE_EQ(mfc.flow_rate.value.get(), 6.0);
  // The offset is subtracted from flow_rate alone: 5 V still reads 30 raw, and 30 - 0.5 = 29.5. It
  // is set before the readback is written, since the new readback is what the check relies on.
  mfc.flow_rate_offset.value.set(0.5);
  readback_in.value.set(5.0);
  EXPECT_DOUBLE_EQ(mfc.flow_rate_raw.value.get(), 30.0);
  EXPECT_DOUBLE_EQ(mfc.flow_rate.value.get(), 29.5);
}

TEST_F(FlowControllerTest, SetManualWritesOnlyWhatDiffers) {
  FlowController& mfc = started();
  // The first call brings every value to its manual state. The handlers are connected after it, so
  // they count only what the second, identical call writes.
  mfc.setManual(12.0);
  int notified = 0;
  for (IOBase* io : std::initializer_list<IOBase*>{&mfc.mode, &mfc.flow_command, &mfc.pid.setpoint, &command_out})
    io->get(EVENT_VALUE_CHANGED).connect([&] { ++notified; });
  mfc.setManual(12.0);
  EXPECT_EQ(notified, 0);

  // After PID operation the setpoint goes back to 0.
  mfc.setPID(0.02);
  EXPECT_EQ(mfc.mode.value.get(), "pid");
  EXPECT_EQ(mfc.pid.setpoint.value.get(), 0.02);
  mfc.setManual(0.0);
  EXPECT_EQ(mfc.mode.value.get(), "manual");
  EXPECT_EQ(mfc.pid.setpoint.value.get(), 0.0);
  EXPECT_EQ(mfc.flow_command.value.get(), 0.0);
  EXPECT_EQ(command_out.value.get(), 0.0);
}

TEST_F(FlowControllerTest, PidModeRegulatesTheChamberPressureWhilePermitted) {
  FlowController& mfc = started(VTree()
                                    .set("maximum_flow_rate", "30")
                                    .set("pid/kp", "50")
                                    .set("pid/ki", "5")
                                    .set("pid/output_max", "30")
                                    .set("pid/integral_min", "-1")
                                    .set("pid/integral_max", "30"));
  reference_in.value.set(5.0);
  // Half of the 5 V reference stands for 0 psi, so the error is the whole setpoint of 0.05 and the
  // proportional part is 50 x 0.05 = 2.5. The error is positive, so the integral can only add to
  // that.
  pressure_in.value.set(2.5);  // 0 psi in the chamber
  mfc.setPID(0.05);
  for (int i = 0; i < 3; ++i) {
    step(0.1);
    mfc.evaluate();
  }
  const double command = mfc.flow_command.value.get();
  EXPECT_GE(command, 2.5);  // at least kp x error
  EXPECT_LE(command, 30.0);
  EXPECT_DOUBLE_EQ(command_out.value.get(), command / 30.0 * 5.0);
  EXPECT_NE(mfc.pid.integral.value.get(), 0.0);

  // In manual mode the PID is held reset.
  mfc.setManual(3.0);
  // The reset is checked after an evaluation in manual mode, which clears the integral gathered
  // above but leaves the operator's command of 3 alone.
  mfc.evaluate();
  EXPECT_EQ(mfc.pid.integral.value.get(), 0.0);
  EXPECT_EQ(mfc.flow_command.value.get(), 3.0);
}

TEST_F(FlowControllerTest, AValveLineGoingOffCutsTheCommandAtOnce) {
  FlowController& mfc = started(VTree().set("maximum_flow_rate", "30").set("pid/kp", "50").set("pid/ki", "5"));
  reference_in.value.set(5.0);
  pressure_in.value.set(2.5);
  // Either line on its own has to revoke the permit. Each pass ends by switching its line on
  // again, so the next one starts with the permit granted.
  for (DigitalIO* line : {&feed_valve, &supply_valve}) {
    mfc.setPID(0.05);
    step(0.1);
    mfc.evaluate();
    // Without a voltage above 0 here, the zero expected after the cut would prove nothing.
    ASSERT_GT(command_out.value.get(), 0.0);
    // No evaluation runs between this write and the checks, so the cut has to happen within the
    // write itself.
    line->value.set(false);
    EXPECT_TRUE(mfc.flow_permit.isRevoked());
    EXPECT_EQ(command_out.value.get(), 0.0);
    EXPECT_EQ(mfc.flow_command.value.get(), 0.0);
    // Every evaluation keeps the command at 0 and zeroes the PID's state.
    for (int i = 0; i < 3; ++i) {
      // A value other than 0 is planted before each evaluation, so the 0 read afterwards shows
      // that the evaluation cleared it.
      mfc.pid.integral.value.set(1.0);
      step(0.1);
      mfc.evaluate();
      EXPECT_EQ(mfc.flow_command.value.get(), 0.0);
      EXPECT_EQ(command_out.value.get(), 0.0);
      EXPECT_EQ(mfc.pid.integral.value.get(), 0.0);
      EXPECT_EQ(mfc.pid.output.value.get(), 0.0);
    }
    // A write while revoked is taken back at once.
    mfc.flow_command.value.set(10.0);
    EXPECT_EQ(mfc.flow_command.value.get(), 0.0);
    EXPECT_EQ(command_out.value.get(), 0.0);
    line->value.set(true);
    EXPECT_TRUE(mfc.flow_permit.isGranted());
  }
}

TEST_F(FlowControllerTest, TheFullScaleIsAFiniteFlowAboveZero) {
  FlowController& mfc = started();
  for (double bad : {0.0, -5.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    // A fresh capture for each bad value lets the count of one message apply to that write alone.
    test::CapturedOutput output;
    mfc.maximum_flow_rate.value.set(bad);
    const auto messages = output.messages();
    ASSERT_EQ(messages.size(), 1u) << bad;
    EXPECT_EQ(messages[0].rfind("Error: ", 0), 0u) << messages[0];
    EXPECT_EQ(mfc.maximum_flow_rate.value.get(), 30.0) << bad;
  }
  // A valid full scale is still accepted after the refusals and is used at once: 15 / 60 x 5 V =
  // 1.25 V.
  mfc.maximum_flow_rate.value.set(60.0);
  mfc.flow_command.value.set(15.0);
  EXPECT_DOUBLE_EQ(command_out.value.get(), 1.25);
}

TEST_F(FlowControllerTest, WithoutAFullScaleTheCommandIsZeroVolts) {
  // The empty tree leaves the full scale without a value. Both directions must then give 0 instead
  // of dividing by or multiplying with something undefined.
  FlowController& mfc = started(VTree());
  mfc.flow_command.value.set(10.0);
  EXPECT_EQ(command_out.value.get(), 0.0);
  EXPECT_TRUE(std::isfinite(command_out.value.get()));
  readback_in.value.set(2.0);
  EXPECT_EQ(mfc.flow_rate.value.get(), 0.0);
}

}  // namespace
