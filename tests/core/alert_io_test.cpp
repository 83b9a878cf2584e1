// The alert IO: posted alerts on the root's context, their order of
// announcement, and the element the browser draws the pop-up from.

#include "core/AlertIO.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/NodeFactory.h"
#include "formats/HTML.h"
#include "std/xtime.h"
#include "support/TestRoot.h"
#include "support/ClockedTest.h"

namespace {

// One second in: steps of the clock, back as well as forward, stay clear of zero.
class AlertIOTest : public test::ClockedTest {
 protected:
  AlertIOTest() : ClockedTest(1'000'000'000) {}
};

using test::named;

TEST_F(AlertIOTest, PostAlertAnnouncesTheMessageThenTheValue) {
  test::TestRoot root;
  AlertIO alert(named(&root, "alert"));
  root.init();
  EXPECT_FALSE(alert.value.get());
  EXPECT_EQ(alert.icon.get(), "warning-sign");
  EXPECT_EQ(alert.header_alert.value.get(), "Warning");
  EXPECT_EQ(alert.message_alert.value.get(), "Message");

  std::vector<std::string> events;
  alert.message_alert.get(EVENT_VALUE_CHANGED).connect([&] { events.push_back("message"); });
  alert.get(EVENT_VALUE_CHANGED).connect([&] { events.push_back("value"); });

  alert.postAlert("Beam off");
  EXPECT_EQ(alert.message_alert.value.get(), "Beam off");
  EXPECT_TRUE(alert.value.get());
  EXPECT_EQ(events, (std::vector<std::string>{"message", "value"}));

  alert.postAlert("Beam off");  // pending, same text: nothing
  EXPECT_EQ(events.size(), 2u);

  alert.postAlert("Door open");  // pending, new text: only the message
  EXPECT_EQ(events, (std::vector<std::string>{"message", "value", "message"}));

  alert.value.set(false);  // acknowledged
  events.clear();
  alert.postAlert("Door open");
  EXPECT_TRUE(alert.value.get());
  EXPECT_EQ(events, (std::vector<std::string>{"value"}));
}

TEST_F(AlertIOTest, ElementAndRegistration) {
  test::TestRoot root;
  AlertIO alert(named(&root, "alert"));
  root.init();
  HTML page;
  alert.renderInputHTML(page);
  ASSERT_EQ(page.childCount(), 1u);
  const HTML& element = page.child(0);
  EXPECT_EQ(element.tag(), "x-alert");
  ASSERT_NE(element.attribute("header"), nullptr);
  EXPECT_EQ(*element.attribute("header"), "Warning");
  ASSERT_NE(element.attribute("message"), nullptr);
  EXPECT_EQ(*element.attribute("message"), "Message");
  ASSERT_NE(element.attribute("path"), nullptr);
  EXPECT_EQ(*element.attribute("path"), "/alert");

  for (const char* name : {"alert_io", "AlertIO"}) {
    std::unique_ptr<Node> node(NodeFactory::create(name, VTree().set("name", "x").set("header_alert/value", "Notice")));
    ASSERT_NE(node, nullptr);
    auto* created = dynamic_cast<AlertIO*>(node.get());
    ASSERT_NE(created, nullptr);
    created->init();
    EXPECT_EQ(created->header_alert.value.get(), "Notice");
  }
}

}  // namespace
