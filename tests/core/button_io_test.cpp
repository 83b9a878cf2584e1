// The button IO beyond its press cycle: its registration, its documentation
// and its button on the local display.

#include "core/ButtonIO.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/InterlockIO.h"
#include "core/NodeFactory.h"
#include "core/PermissionManager.h"
#include "formats/HTML.h"
#include "formats/markdown.h"
#include "graphics/LVO.h"
#include "graphics/LvFixture.h"
#include "graphics/lv_sim.h"
#include "std/xtime.h"
#include "support/CapturedOutput.h"
#include "support/ClockedTest.h"
#include "support/HtmlElements.h"
#include "support/TestRoot.h"

namespace {

using test::attr;
using test::named;

class ButtonIOTest : public test::Clocked<test::LvFixture> {};

TEST_F(ButtonIOTest, RegisteredWithDefaultsAndItsElement) {
  std::unique_ptr<Node> made(NodeFactory::create("button_io", VTree().set("name", "go")));
  ASSERT_NE(dynamic_cast<ButtonIO*>(made.get()), nullptr);
  std::unique_ptr<Node> by_class(NodeFactory::create("ButtonIO", VTree().set("name", "go2")));
  ASSERT_NE(dynamic_cast<ButtonIO*>(by_class.get()), nullptr);

  Node top(VTree().set("name", "top"));
  ButtonIO go(named(&top, "go").set("confirm/value", "true"));
  std::vector<int> events;
  go.get(EVENT_IO_RELEASED).connect([&] { events.push_back(22); });
  top.init();
  // The default "false" is a first set: one release without a press.
  EXPECT_EQ(events, std::vector<int>{22});
  EXPECT_EQ(go.icon.get(), "");
  EXPECT_TRUE(go.delay.hidden.get());
  EXPECT_EQ(go.delay.units.get(), "ms");
  EXPECT_FALSE(go.hold.value.get());

  HTML page;
  const HTML& button = go.renderInputHTML(page);
  EXPECT_EQ(button.tag(), "x-button");
  EXPECT_EQ(attr(button, "hold"), "false");
  EXPECT_EQ(attr(button, "confirm"), "true");
  EXPECT_EQ(attr(button, "delay"), "200");
  EXPECT_EQ(attr(button, "spinning"), "false");
  EXPECT_EQ(attr(button, "path"), "/go");
  HTML inline_page;
  EXPECT_EQ(attr(go.renderInlineHTML(inline_page), "minimal"), "true");
}

TEST_F(ButtonIOTest, DocumentationAndHttpExample) {
  Node top(VTree().set("name", "top"));
  ButtonIO go(named(&top, "go"));
  top.init();
  markdown::Document doc;
  go.describeClass(doc);
  EXPECT_NE(doc.str().find("The `ButtonIO` allows the user to trigger an event by pressing the button in the GUI. "),
            std::string::npos);
  markdown::clear(doc);
  go.describeType(doc);
  EXPECT_NE(doc.str().find("The `ButtonIO` triggers an event on a low (false) to high (true) transition."),
            std::string::npos);
  markdown::clear(doc);
  go.describeExamples(doc);
  const std::string expected =
      "# Python HTTP Example\n\nThe following Python code demonstrates how to trigger the `ButtonIO` using the "
      "requests library.\n\n```python\nimport requests\nimport json\n\nurl = \"" +
      go.getURL() +
      "/value.json\"\n\n# Trigger the button with a true.\nprint(requests.put(url, json.dumps(true)).json())\n\n"
      "# Reset with a false (optional).\nprint(requests.put(url, json.dumps(false)).json())\n```\n\n";
  EXPECT_EQ(doc.str(), expected);
}

TEST_F(ButtonIOTest, DisplayButtonPressesOnlyAWritableIO) {
  test::TestRoot root;
  InterlockIO lock(named(&root.permissions().develop.write_permit, "mode_lock"));
  ButtonIO start(named(&root, "start").set("label", "Start").set("icon", "play"));
  ButtonIO hold(named(&root, "hold").set("hold/value", "true"));
  ButtonIO guarded(named(&root, "guarded").set("permissions", "develop"));
  int presses = 0;
  start.get(EVENT_IO_PRESSED).connect([&] { ++presses; });
  root.init();

  LVO screen;
  screen.object();
  LVO& start_button = start.renderButtonLVO(screen);
  ASSERT_EQ(start_button.getChildren().size(), 2u);  // icon and label
  const LVO& label = start_button.getChildren().back();
  EXPECT_STREQ(label.getText(), "Start");
  EXPECT_EQ(lv_obj_get_style_text_color(label.get(), LV_PART_MAIN), lv_color_white());
  EXPECT_EQ(lv_obj_get_style_text_font(label.get(), LV_PART_MAIN), &lv_font_montserrat_24);
  EXPECT_EQ(lv_obj_get_style_text_font(start_button.getChildren().front().get(), LV_PART_MAIN),
            &lv_font_montserrat_20);

  tick();
  lv_sim_click(start_button.get());
  EXPECT_EQ(presses, 1);
  EXPECT_FALSE(start.value.get());

  // The default icon is the empty one. Two clicks press and release a hold button.
  LVO& hold_button = hold.renderButtonLVO(screen);
  ASSERT_EQ(hold_button.getChildren().size(), 2u);
  EXPECT_STREQ(hold_button.getChildren().front().getText(), "");
  tick();
  lv_sim_click(hold_button.get());
  EXPECT_TRUE(hold.value.get());
  tick();
  lv_sim_click(hold_button.get());
  EXPECT_FALSE(hold.value.get());

  // Read-only, without the write permit or owned by a node at the moment
  // of the click: nothing, and the write gate's reason in the log.
  test::CapturedOutput output;
  start.readonly.set(true);
  tick();
  lv_sim_click(start_button.get());
  EXPECT_EQ(presses, 1);
  LVO& guarded_button = guarded.renderButtonLVO(screen);
  int guarded_presses = 0;
  guarded.get(EVENT_IO_PRESSED).connect([&] { ++guarded_presses; });
  lock.setConditionState(1);
  tick();
  lv_sim_click(guarded_button.get());
  EXPECT_EQ(guarded_presses, 0);
  hold.claimFor(start);
  tick();
  lv_sim_click(hold_button.get());
  EXPECT_FALSE(hold.value.get());
  const std::string log = output.text();
  EXPECT_NE(log.find("Error: /start/value refused: read-only (the local display)"), std::string::npos) << log;
  EXPECT_NE(log.find("Error: /guarded/value refused: closed by its policy \"develop\" by "), std::string::npos) << log;
  EXPECT_NE(log.find("Error: /hold/value refused: owned by /start (the local display)"), std::string::npos) << log;
  lock.setConditionState(0);
  tick();
  lv_sim_click(guarded_button.get());
  EXPECT_EQ(guarded_presses, 1);
  EXPECT_FALSE(guarded.value.get());
}

}  // namespace
