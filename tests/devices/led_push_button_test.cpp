#include "devices/LEDPushButton.h"

#include <gtest/gtest.h>

#include <memory>

#include "support/ClockedTest.h"
#include "support/TestRoot.h"

namespace {

using test::named;

class LEDPushButtonTest : public test::ClockedTest {
 protected:
  test::TestRoot root;
  DigitalIO input{named(&root, "input").set("value", "false")};
  DigitalIO pressed{named(&root, "pressed")};
  DigitalIO led{named(&root, "led").set("value", "false")};
};

TEST_F(LEDPushButtonTest, PressesFireThePushEventOnce) {
  for (const bool with_pressed_output : {true, false}) {
    SCOPED_TRACE(with_pressed_output);
    pressed.value.set(false);
    auto button = with_pressed_output
                      ? std::make_unique<LEDPushButton>(named(&root, "button"), input, &pressed, led)
                      : std::make_unique<LEDPushButton>(named(&root, "button"), input, led);
    button->init();
    EXPECT_TRUE(button->hidden.get());
    EXPECT_EQ(button->software_button.label.get(), "Push");
    int pushes = 0;
    auto keep = button->get(LEDPushButton::EVENT_PUSH).connect([&] { ++pushes; });

    input.value.set(true);  // held down
    tick();
    input.value.set(true);
    EXPECT_EQ(pushes, 1);
    EXPECT_EQ(pressed.value.get(), with_pressed_output);
    input.value.set(false);
    EXPECT_EQ(pushes, 1);
    EXPECT_FALSE(pressed.value.get());

    button->software_button.value.set(true);
    EXPECT_EQ(pushes, 2);
    EXPECT_FALSE(pressed.value.get());
  }
}

TEST_F(LEDPushButtonTest, BlinksEveryRoutineRunUntilStopped) {
  LEDPushButton button(named(&root, "button"), input, &pressed, led);
  button.init();
  ASSERT_EQ(root.routines.size(), 1u);
  EXPECT_EQ(root.routine_periods[0], 200);
  EXPECT_EQ(root.routine_priorities[0], 5);
  auto run = [&] { root.routines[0](); };

  run();  // steady: untouched
  EXPECT_FALSE(led.value.get());
  button.startBlinking();
  for (bool expected : {true, false, true}) {
    tick();
    run();
    EXPECT_EQ(led.value.get(), expected);
  }
  button.stopBlinking(true);
  run();
  EXPECT_TRUE(led.value.get());
  button.stopBlinking(false);
  run();
  EXPECT_FALSE(led.value.get());
  // From the level it was left at.
  button.startBlinking();
  int changes = 0;
  auto keep = button.is_blinking.get(EVENT_VALUE_CHANGED).connect([&] { ++changes; });
  button.startBlinking();
  EXPECT_EQ(changes, 0);
  tick();
  run();
  EXPECT_TRUE(led.value.get());
}

// A routine run after the button is gone does nothing.
TEST_F(LEDPushButtonTest, RoutineOutlivesTheButton) {
  auto button = std::make_unique<LEDPushButton>(named(&root, "button"), input, led);
  button->init();
  button->startBlinking();
  button.reset();
  root.routines[0]();
  EXPECT_FALSE(led.value.get());
}

}  // namespace
