// The state IO's writability and its renderings: the state tag, its iconic
// form, the summary line and the links without a plot.

#include "core/StateIO.h"

#include <gtest/gtest.h>

#include <string>

#include "formats/HTML.h"
#include "std/xtime.h"
#include "support/ClockedTest.h"
#include "support/HtmlElements.h"

namespace {

using test::attr;

class StateIOTest : public test::ClockedTest {};

std::string text_of(const HTML& element) {
  std::string out;
  element.writeElement(out, "'");
  return out;
}

TEST_F(StateIOTest, ReadOnlyUnlessConfiguredOtherwise) {
  StateIO<std::string> state(VTree().set("name", "state"));
  StateIO<bool> open(VTree().set("name", "open").set("readonly", "false"));
  state.init();
  open.init();
  EXPECT_FALSE(state.value.isWritable());
  EXPECT_TRUE(open.value.isWritable());

  // The first set of the type's default value restarts the timer too.
  StateIO<int> level(VTree().set("name", "level"));
  level.init();
  int announced = 0;
  level.state_time.get(EVENT_VALUE_CHANGED).connect([&] { ++announced; });
  level.value.set(0);
  EXPECT_EQ(announced, 1);
  level.value.set(0);
  EXPECT_EQ(announced, 1);
}

TEST_F(StateIOTest, StateTagIconicFormSummaryAndLinks) {
  StateIO<int> state(VTree().set("name", "interlock").set("label", "Interlock").set("color", "green").set("value", "2"));
  state.init();

  HTML page;
  const HTML& tag = state.renderInputHTML(page);
  EXPECT_EQ(tag.tag(), "x-state-tag");
  EXPECT_EQ(tag.text(), "");
  EXPECT_EQ(attr(tag, "color"), "green");
  EXPECT_EQ(attr(tag, "value"), "2");
  EXPECT_EQ(attr(tag, "label"), "Interlock");
  EXPECT_EQ(attr(tag, "iconic"), "<absent>");
  HTML iconic_page;
  EXPECT_EQ(attr(state.renderIconicHTML(iconic_page), "iconic"), "true");

  // The form with the read-only flag stays the plain input.
  HTML plain_page;
  EXPECT_EQ(state.renderInputHTML(plain_page, true).tag(), "x-input");

  HTML summary_page;
  const HTML& summary = state.renderSummaryHTML(summary_page);
  ASSERT_GE(summary.childCount(), 2u);
  const HTML& spacer = summary.child(summary.childCount() - 2);
  EXPECT_NE(text_of(spacer).find("grow-1"), std::string::npos);
  EXPECT_EQ(summary.child(summary.childCount() - 1).tag(), "x-state-tag");

  // A numeric state shows no time-series plot.
  HTML links;
  state.renderLinksHTML(links);
  EXPECT_EQ(text_of(links).find("Time Series Plot"), std::string::npos);
  IO<int> plain(VTree().set("name", "count"));
  plain.init();
  HTML plain_links;
  plain.renderLinksHTML(plain_links);
  EXPECT_NE(text_of(plain_links).find("Time Series Plot"), std::string::npos);
}

}  // namespace
