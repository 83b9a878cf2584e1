// Triggers: arming, firing once, the enable switch, the edge condition on a
// selected float source, and the threshold's units following that source.

#include "core/EdgeTriggerNode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/AnalogIO.h"
#include "formats/HTML.h"
#include "support/ClockedTest.h"
#include "support/HtmlElements.h"

namespace {

using test::attr;
using test::named;

// The fixture gives each test two float channels of its own with different units, so that a change
// of source shows up in the threshold's units.
class TriggerNodeTest : public test::ClockedTest {
 protected:
  void SetUp() override {
    ClockedTest::SetUp();
    channel_a.init();
    channel_b.init();
  }
  IO<float> channel_a{VTree().set("name", "a").set("units", "V")};
  IO<float> channel_b{VTree().set("name", "b").set("units", "A")};
};

TEST_F(TriggerNodeTest, ArmedTriggerFiresOnceWhileEnabled) {
  TriggerNode trigger(named("trigger"));
  trigger.init();
  EXPECT_EQ(trigger.icon.get(), "pulse");
  EXPECT_EQ(trigger.enabled.store.get(), "config");
  EXPECT_EQ(trigger.enabled.permissions.get(), "protected");
  EXPECT_FALSE(trigger.takeTrigger());  // not armed: never
  trigger.arm();
  EXPECT_TRUE(trigger.isArmed());
  EXPECT_TRUE(trigger.takeTrigger());
  EXPECT_TRUE(trigger.isDisarmed());
  EXPECT_FALSE(trigger.takeTrigger());

  // Armed, then disabled: the base stops firing and stays armed.
  trigger.arm();
  trigger.enabled.value.set(false);
  EXPECT_FALSE(trigger.takeTrigger());
  EXPECT_TRUE(trigger.isArmed());
  // The trigger is still armed from before the switch went off, so it is disarmed first. Otherwise
  // the next line could not show that arming is refused.
  trigger.disarm();
  trigger.arm();  // disabled: nothing
  EXPECT_TRUE(trigger.isDisarmed());
  EXPECT_TRUE(trigger.isDisabled());
}

TEST_F(TriggerNodeTest, RisingEdgeFiresAboveTheThreshold) {
  EdgeTriggerNode trigger(named("trigger"));
  // The option is added before init, which settles on the first option when no source has been
  // chosen. sourcePointer would otherwise be null, as in WithoutSourceAnArmedTriggerFiresAtOnce.
  trigger.source.addOption(channel_a);
  trigger.init();
  ASSERT_EQ(trigger.sourcePointer(), &channel_a);
  EXPECT_EQ(trigger.mode.value.get(), "rising");
  EXPECT_EQ(trigger.threshold.value.get(), 0.1f);
  channel_a.value.set(0.05f);
  trigger.arm();
  // 0.05 is below the threshold of 0.1. The refused poll leaves the trigger armed, so 0.2 fires it
  // below without a second arm().
  EXPECT_FALSE(trigger.takeTrigger());
  channel_a.value.set(0.2f);
  EXPECT_TRUE(trigger.takeTrigger());
  // The channel still reads 0.2, above the threshold. Only the disarming done by the shot before
  // holds this one back.
  EXPECT_FALSE(trigger.takeTrigger());
  // Already above when armed: the first poll fires.
  channel_a.value.set(5.0f);
  trigger.arm();
  EXPECT_TRUE(trigger.takeTrigger());
}

TEST_F(TriggerNodeTest, EqualOrNotANumberNeverFires) {
  EdgeTriggerNode trigger(named("trigger"));
  trigger.source.addOption(channel_a);
  trigger.init();
  // One arming serves the whole test: the four refused polls in the loop must not use it up, or
  // the last check would fail.
  trigger.arm();
  for (const char* mode : {"rising", "falling"}) {
    trigger.mode.value.set(mode);
    // 0.1f is exactly the default threshold, so both modes must compare strictly. The NaN below is
    // refused because every ordered comparison with NaN is false.
    channel_a.value.set(0.1f);
    EXPECT_FALSE(trigger.takeTrigger()) << mode;
    channel_a.value.set(std::nanf(""));
    EXPECT_FALSE(trigger.takeTrigger()) << mode;
  }
  // The loop leaves the mode at "falling", and -1.0 is below 0.1.
  channel_a.value.set(-1.0f);
  EXPECT_TRUE(trigger.takeTrigger());  // falling, below
}

TEST_F(TriggerNodeTest, WithoutSourceAnArmedTriggerFiresAtOnce) {
  EdgeTriggerNode trigger(named("trigger"));
  trigger.init();
  EXPECT_EQ(trigger.sourcePointer(), nullptr);
  trigger.arm();
  EXPECT_TRUE(trigger.takeTrigger());
}

TEST_F(TriggerNodeTest, DisabledEdgeTrigger) {
  EdgeTriggerNode trigger(named("trigger"));
  trigger.source.addOption(channel_a);
  trigger.init();
  channel_a.value.set(1.0f);
  trigger.arm();
  // The switch goes off after arming, with the source at 1.0 and so above the threshold. A plain
  // TriggerNode refuses to fire in this state, but the edge trigger fires.
  trigger.enabled.value.set(false);
  // Its condition does not look at the switch.
  EXPECT_TRUE(trigger.takeTrigger());
  // The shot has disarmed the trigger, and arming is still refused while the switch is off.
  trigger.arm();
  EXPECT_TRUE(trigger.isDisarmed());
  EXPECT_TRUE(trigger.isDisabled());
}

TEST_F(TriggerNodeTest, ThresholdUnitsFollowTheSelectedSource) {
  AnalogIO wide(VTree().set("name", "wide").set("units", "W"));
  wide.init();
  EdgeTriggerNode trigger(named("trigger"));
  trigger.source.addOption(channel_a);
  trigger.source.addOption(channel_b);
  trigger.source.addOption(wide);
  trigger.init();
  // With three options and no choice made, the first one is the source, and init has already
  // copied its units.
  EXPECT_EQ(trigger.threshold.units.get(), "V");
  trigger.source.value.set("b");
  // Setting the option's name switches the source during the set call: the pointer and the units
  // are both new on return.
  EXPECT_EQ(trigger.sourcePointer(), &channel_b);
  EXPECT_EQ(trigger.threshold.units.get(), "A");
  channel_a.units.set("mV");  // the old source no longer reaches the threshold
  EXPECT_EQ(trigger.threshold.units.get(), "A");
  channel_b.units.set("mA");
  EXPECT_EQ(trigger.threshold.units.get(), "mA");
  // A double IO is no float source: the trigger keeps the one it has.
  trigger.source.value.set("wide");
  EXPECT_EQ(trigger.sourcePointer(), &channel_b);
}

TEST_F(TriggerNodeTest, DestroyedTriggerLeavesTheSourceUnits) {
  // The channel may have subscribers of its own, so the test compares with this count instead of
  // with zero.
  const std::size_t subscribers = channel_a.units.get(EVENT_VALUE_CHANGED).size();
  {
    EdgeTriggerNode trigger(named("trigger"));
    trigger.source.addOption(channel_a);
    trigger.init();
    EXPECT_EQ(channel_a.units.get(EVENT_VALUE_CHANGED).size(), subscribers + 1);
  }
  EXPECT_EQ(channel_a.units.get(EVENT_VALUE_CHANGED).size(), subscribers);
  // This announces a change after the trigger is gone. A subscription left behind would call into
  // a destroyed object here.
  channel_a.units.set("kV");
}

TEST_F(TriggerNodeTest, Renderings) {
  EdgeTriggerNode trigger(named("trigger"));
  trigger.init();
  HTML details;
  HTML& summary = trigger.renderSummaryHTML(details, "Start Trigger");
  const std::size_t n = summary.childCount();
  // The children are counted from the end, so elements added in front do not matter. The check has
  // to stop the test, because n is unsigned and n - 3 would wrap round for a shorter summary.
  ASSERT_GE(n, 3u);
  EXPECT_EQ(attr(summary.child(n - 3), "class"), "grow-1");
  EXPECT_NE(test::written(summary.child(n - 2)).find("Trigger Threshold"), std::string::npos);
  EXPECT_NE(attr(summary.child(n - 1), "class").find("bp5-large"), std::string::npos);
  HTML content;
  trigger.renderContentHTML(content);
  EXPECT_EQ(content.childCount(), 2u);
  TriggerNode plain(named("plain"));
  HTML empty;
  // The plain trigger returns the element it was given and adds nothing to it, while the edge
  // trigger adds two children.
  EXPECT_EQ(&plain.renderContentHTML(empty), &empty);
  EXPECT_EQ(empty.childCount(), 0u);
}

}  // namespace
