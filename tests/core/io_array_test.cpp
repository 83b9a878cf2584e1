/*
 * Checks that an array of IOs is built from one template tree, and how a buffered text compares
 * with plain text. The template gives the elements their parent, attributes and event handlers,
 * while the name gets a number counted from 1.
 */
#include "core/IOArray.h"

#include <gtest/gtest.h>

#include "core/Component.h"
#include "core/DigitalIO.h"
#include "core/StringIO.h"
#include "support/ClockedTest.h"

namespace {

using IOArrayTest = test::ClockedTest;

TEST_F(IOArrayTest, ElementsAreNamedFromTheTemplateAndTakeItsAttributes) {
  Component owner(VTree().set("name", "owner"));
  int changes = 0;
  VTree led(&owner);
  led.set("name", "led_").set("label", "LED").set("value", "true");
  led.events().get(EVENT_VALUE_CHANGED).connect([&changes] { ++changes; });
  IOArray<DigitalIO, 4> leds(led);
  owner.init();
  ASSERT_EQ(leds.size(), 4u);
  for (std::size_t i = 0; i < leds.size(); ++i) {
    EXPECT_EQ(std::string(leds[i].getName()), "led_" + std::to_string(i + 1));
    EXPECT_EQ(leds[i].getParent(), &owner);
    EXPECT_EQ(leds[i].label.get(), "LED");
    EXPECT_TRUE(leds[i].value.get());
    EXPECT_EQ(leds[i].getPath(), "/led_" + std::to_string(i + 1));
  }
  // In element order among the parent's children.
  EXPECT_LT(leds[0].getIndex(), leds[3].getIndex());
  // Each element carries its own copy of the template's subscriptions.
  int before = changes;
  // Compared with a count taken just before, since building and starting the elements may already
  // have raised the event.
  leds[2].value.set(false);
  EXPECT_EQ(changes, before + 1);

  // Without a name in the template the number alone is the name.
  VTree unnamed(&owner);
  IOArray<StringIO, 2> numbers(unnamed);
  EXPECT_EQ(std::string(numbers[0].getName()), "1");
  EXPECT_EQ(std::string(numbers[1].getName()), "2");
}

TEST_F(IOArrayTest, BufferedTextEqualsOnlyWhenSetAndIdentical) {
  FieldBuffered<std::string> text;
  // A buffer that was never set differs even from the empty text.
  EXPECT_FALSE(text.equals(""));
  text.set(std::string("abc"));
  EXPECT_TRUE(text.equals("abc"));
  // A shorter and a longer text both fail, so a common beginning is not enough.
  EXPECT_FALSE(text.equals("ab"));
  EXPECT_FALSE(text.equals("abcd"));
}

}  // namespace
