// The incrementor and the steering control: steps within limits, the button
// layouts, and targets written only while they are writable.

#include "core/Incrementor.h"

#include <gtest/gtest.h>

#include <string>

#include "core/SteeringControl.h"
#include "formats/HTML.h"
#include "std/xtime.h"
#include "support/ClockedTest.h"
#include "support/HtmlElements.h"

namespace {

using test::written;

class SteppingTest : public test::ClockedTest {};

struct Target {
  AnalogIO io;
  int changes = 0;
  explicit Target(const char* name, const char* value)
      : io(VTree().set("name", name).set("readonly", "false").set("value", value)) {
    io.init();
    io.get(EVENT_VALUE_CHANGED).connect([this] { ++changes; });
  }
};

TEST_F(SteppingTest, IncrementorStepsWithinLimits) {
  Target target("gain", "0");
  Incrementor steps(VTree().set("name", "steps"), target.io);
  steps.init();
  EXPECT_TRUE(steps.hidden.get());
  EXPECT_TRUE(steps.smooth_increment_button.hold.value.get());
  EXPECT_FALSE(steps.increment_button.hold.value.get());

  steps.increment_button.value.set(true);
  steps.increment_button.value.set(true);
  EXPECT_EQ(target.io.value.get(), 2.0);
  steps.decrement_button.value.set(true);
  EXPECT_EQ(target.io.value.get(), 1.0);

  steps.max_value.value.set(2.5);
  steps.increment_button.value.set(true);
  steps.increment_button.value.set(true);
  EXPECT_EQ(target.io.value.get(), 2.5);
  const int before = target.changes;
  steps.increment_button.value.set(true);
  EXPECT_EQ(target.changes, before);

  steps.min_value.value.set(2);
  steps.decrement(5);
  EXPECT_EQ(target.io.value.get(), 2.0);

  steps.step_size.value.set(0);
  const int at_zero = target.changes;
  steps.apply(3);
  EXPECT_EQ(target.changes, at_zero);
}

TEST_F(SteppingTest, IncrementorSmoothStepsFollowHeldButtons) {
  Target target("gain", "0");
  Incrementor steps(VTree().set("name", "steps"), target.io);
  steps.init();
  steps.smoothStep(0.5);
  EXPECT_EQ(target.io.value.get(), 0.0);
  steps.smooth_increment_button.value.set(true);
  steps.smoothStep(0.5);
  EXPECT_EQ(target.io.value.get(), 0.5);
  steps.smooth_increment_button.value.set(false);
  steps.smooth_decrement_button.value.set(true);
  steps.smoothStep(0.5);
  steps.smoothStep(0.5);
  EXPECT_EQ(target.io.value.get(), -0.5);
}

TEST_F(SteppingTest, ReadOnlyTargetIsNotWritten) {
  Target target("gain", "4");
  target.io.readonly.set(true);
  target.io.updateWritable();
  ASSERT_FALSE(target.io.isWritable());
  Incrementor steps(VTree().set("name", "steps"), target.io);
  steps.init();
  steps.increment_button.value.set(true);
  Target other("y", "0");
  SteeringControl pad(VTree().set("name", "pad"), target.io, other.io);
  pad.init();
  pad.right_button.value.set(true);
  pad.up_button.value.set(true);
  pad.steer(1);
  EXPECT_EQ(target.io.value.get(), 4.0);
  EXPECT_EQ(other.io.value.get(), 1.0);
}

TEST_F(SteppingTest, IncrementorRowShowsMinusBeforePlus) {
  Target target("gain", "0");
  Incrementor steps(VTree().set("name", "steps"), target.io);
  steps.init();
  HTML root("div");
  HTML& row = steps.renderPreviewHTML(root);
  ASSERT_EQ(row.childCount(), 2u);
  EXPECT_EQ(*row.child(0).attribute("icon"), "minus");
  EXPECT_EQ(*row.child(1).attribute("icon"), "plus");
  EXPECT_NE(written(row).find("class=\"row gaps align-center justify-center\""), std::string::npos) << written(row);
  EXPECT_NE(written(row.child(0)).find("bp5-small bp5-minimal grow-1"), std::string::npos) << written(row);
}

TEST_F(SteppingTest, SteeringMovesHeldDirections) {
  Target x("x", "0"), y("y", "0");
  SteeringControl pad(VTree().set("name", "pad"), x.io, y.io);
  pad.init();
  pad.up_right_button.value.set(true);
  pad.steer(0.5);
  EXPECT_EQ(x.io.value.get(), 0.5);
  EXPECT_EQ(y.io.value.get(), 0.5);
  pad.up_right_button.value.set(false);
  pad.steer(0.5);
  EXPECT_EQ(x.io.value.get(), 0.5);

  pad.center_button.value.set(true);
  pad.steer(1);
  EXPECT_EQ(x.io.value.get(), 0.5);
  EXPECT_EQ(y.io.value.get(), 0.5);

  pad.down_left_button.value.set(true);
  pad.steer(0.5);
  EXPECT_EQ(x.io.value.get(), 0.0);
  EXPECT_EQ(y.io.value.get(), 0.0);
}

TEST_F(SteppingTest, SteeringLimits) {
  Target x("x", "0.2"), y("y", "0");
  SteeringControl pad(VTree().set("name", "pad"), x.io, y.io);
  pad.init();
  pad.min_value.value.set(0);
  pad.left_button.value.set(true);
  pad.steer(1);
  EXPECT_EQ(x.io.value.get(), 0.0);
  const int changes = x.changes;
  pad.steer(1);
  EXPECT_EQ(x.changes, changes);

  pad.min_value.value.set(5);
  pad.max_value.value.set(3);
  pad.stepX(1);
  pad.stepY(-10);
  pad.stepYReverse(-20);
  EXPECT_EQ(x.io.value.get(), 3.0);
  EXPECT_EQ(y.io.value.get(), 3.0);
}

TEST_F(SteppingTest, SteeringPadOrder) {
  Target x("x", "0"), y("y", "0");
  SteeringControl pad(VTree().set("name", "pad"), x.io, y.io);
  pad.init();
  const char* expected[3][3] = {{"Up Left", "Up", "Up Right"}, {"Left", "Center", "Right"},
                                {"Down Left", "Down", "Down Right"}};
  for (bool preview : {true, false}) {
    HTML root("div");
    HTML& grid = preview ? pad.renderPreviewHTML(root) : pad.renderInlineHTML(root);
    EXPECT_EQ(*grid.attribute("class"), "column gaps");
    ASSERT_EQ(grid.childCount(), 3u);
    for (std::size_t r = 0; r < 3; ++r) {
      const HTML& row = grid.child(r);
      EXPECT_EQ(*row.attribute("class"), "row gaps align-center justify-between justify-center");
      ASSERT_EQ(row.childCount(), 3u);
      for (std::size_t c = 0; c < 3; ++c) {
        EXPECT_EQ(*row.child(c).attribute("label"), expected[r][c]);
        const std::string classes = *row.child(c).attribute("class");
        EXPECT_NE(classes.find(preview ? "bp5-minimal" : "bp5-minimal bp5-small"), std::string::npos) << classes;
      }
    }
  }
}

}  // namespace
