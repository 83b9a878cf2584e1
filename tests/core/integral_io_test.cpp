// The integral IO: its reset button, its rate and its input; the button's
// press cycle that the reset relies on.

#include "core/IntegralIO.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/NodeFactory.h"
#include "formats/HTML.h"
#include "std/xtime.h"
#include "support/ClockedTest.h"
#include "support/HtmlElements.h"

namespace {

using test::attr;
using test::named;

// One second in: steps of the clock, back as well as forward, stay clear of zero.
class IntegralIOTest : public test::ClockedTest {
 protected:
  IntegralIOTest() : ClockedTest(1'000'000'000) {}
};

TEST_F(IntegralIOTest, ChildrenAndNoElementName) {
  IntegralIO dose(VTree().set("name", "dose").set("units", "Gy"));
  dose.init();
  EXPECT_EQ(dose.reset_button.getLabel(), "Reset");
  EXPECT_EQ(dose.reset_button.detail.get(), "Resets the accumulated value back to zero.");
  EXPECT_EQ(dose.reset_button.icon.get(), "refresh");
  EXPECT_TRUE(dose.reset_button.confirm.value.get());
  EXPECT_TRUE(dose.rate.readonly.get());
  EXPECT_EQ(dose.rate.units.get(), "Gy/s");
  EXPECT_EQ(NodeFactory::create("integral_io", named("x")), nullptr);

  IntegralIO bare(named("progress"));
  bare.init();
  EXPECT_TRUE(bare.rate.units.isUnset());
}

TEST_F(IntegralIOTest, RateFromTheLastTwoChanges) {
  IntegralIO dose(VTree().set("name", "dose").set("units", "Gy"));
  dose.init();
  dose.value.set(10.0);
  EXPECT_TRUE(dose.rate.isUnset());  // one change: no rate yet
  xtime::cached_ns += 500'000'000;
  dose.value.set(12.0);
  EXPECT_DOUBLE_EQ(dose.rate.value.get(), 4.0);
  xtime::cached_ns += 250'000'000;
  dose.value.set(11.0);
  EXPECT_DOUBLE_EQ(dose.rate.value.get(), -4.0);
  dose.value.set(13.0);  // same time stamp: no span
  EXPECT_EQ(dose.rate.value.get(), 0.0);
  xtime::cached_ns -= 100'000'000;
  dose.value.set(20.0);  // the clock went back
  EXPECT_EQ(dose.rate.value.get(), 0.0);
}

TEST_F(IntegralIOTest, ResetButtonZeroesAndTheRateFollowsTheDrop) {
  IntegralIO dose(named("dose"));
  dose.init();
  dose.value.set(6.0);
  xtime::cached_ns += 2'000'000'000;
  std::vector<std::string> events;
  dose.reset_button.get(EVENT_IO_PRESSED).connect([&] { events.push_back("pressed"); });
  dose.reset_button.get(EVENT_IO_RELEASED).connect([&] { events.push_back("released"); });
  dose.reset_button.value.set(true);
  EXPECT_EQ(dose.value.get(), 0.0);
  EXPECT_DOUBLE_EQ(dose.rate.value.get(), -3.0);
  EXPECT_FALSE(dose.reset_button.value.get());  // momentary
  EXPECT_EQ(events, (std::vector<std::string>{"pressed", "released"}));

  // A reset of a value already 0 is no change.
  int announced = 0;
  dose.get(EVENT_VALUE_CHANGED).connect([&] { ++announced; });
  dose.reset();
  EXPECT_EQ(announced, 0);
}

TEST_F(IntegralIOTest, InputGroupsTheValueWithTheResetButton) {
  Node top(named("top"));
  IntegralIO dose(VTree(&top).set("name", "dose").set("readonly", "true"));
  dose.init();
  HTML page;
  HTML& group = dose.renderInlineHTML(page);
  EXPECT_EQ(group.tag(), "div");
  EXPECT_EQ(attr(group, "class"), "bp5-control-group");
  ASSERT_EQ(group.childCount(), 2u);
  EXPECT_EQ(group.child(0).tag(), "x-input");
  EXPECT_EQ(attr(group.child(0), "readonly"), "true");
  const HTML& button = group.child(1);
  EXPECT_EQ(button.tag(), "x-button");
  EXPECT_EQ(attr(button, "minimal"), "true");
  EXPECT_EQ(attr(button, "confirm"), "true");
  EXPECT_EQ(attr(button, "path"), "/dose/reset_button");

  IntegralIO hidden(VTree().set("name", "p").set("reset_button/hidden", "true"));
  hidden.init();
  HTML other;
  EXPECT_EQ(hidden.renderInlineHTML(other).childCount(), 1u);
}

TEST_F(IntegralIOTest, ButtonPressCycle) {
  ButtonIO button(named("start"));
  button.init();
  EXPECT_FALSE(button.value.get());
  std::vector<std::string> events;
  button.get(EVENT_IO_PRESSED).connect([&] { events.push_back("pressed"); });
  button.get(EVENT_IO_RELEASED).connect([&] { events.push_back("released"); });

  button.value.set(true);
  EXPECT_FALSE(button.value.get());
  EXPECT_EQ(events, (std::vector<std::string>{"pressed", "released"}));

  // Held: pressed only, until released by a set to false.
  events.clear();
  button.hold.value.set(true);
  button.value.set(true);
  EXPECT_TRUE(button.value.get());
  EXPECT_EQ(events, (std::vector<std::string>{"pressed"}));
  button.value.set(false);
  EXPECT_EQ(events, (std::vector<std::string>{"pressed", "released"}));

  // A handler that releases the button itself: one release, no second reset.
  ButtonIO self(named("self"));
  self.init();
  int releases = 0;
  self.get(EVENT_IO_PRESSED).connect([&] { self.value.set(false); });
  self.get(EVENT_IO_RELEASED).connect([&] { ++releases; });
  self.value.set(true);
  EXPECT_FALSE(self.value.get());
  EXPECT_EQ(releases, 1);

  // A failing handler does not reach the writer; the button still falls back.
  ButtonIO failing(named("failing"));
  failing.init();
  failing.get(EVENT_IO_PRESSED).connect([] { throw std::runtime_error("broken"); });
  EXPECT_NO_THROW(failing.value.set(true));
  EXPECT_FALSE(failing.value.get());

  HTML page;
  const HTML& element = button.renderPreviewHTML(page);
  EXPECT_EQ(element.tag(), "x-button");
  EXPECT_EQ(attr(element, "hold"), "true");
  EXPECT_EQ(attr(element, "confirm"), "false");
  EXPECT_EQ(attr(element, "delay"), "200");
  EXPECT_EQ(attr(element, "spinning"), "false");
  EXPECT_EQ(attr(element, "minimal"), "<absent>");
}

}  // namespace
