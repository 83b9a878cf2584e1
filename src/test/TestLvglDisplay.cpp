/*
 * Registers under "lvgldisplay" an AM335X board that joins a display node, which is handed the
 * i2c2 bus, with two GPIO lines named for power and display enable.
 */
#include "test/TestLvglDisplay.h"

#include "core/NodeFactory.h"
#include "core/member.h"
#include "test/demo_board.h"

namespace {

NodeFactory::Registration<TestLvglDisplay> TestLvglDisplay_registration("lvgldisplay");

}  // namespace

TestLvglDisplay::TestLvglDisplay(const VTree& tree)
    : AM335X(demo_board::labelled(tree, "TestLvglDisplay", "Test Lvgl Display")),
      lvgl_opengles(member::tree(this, "lvgl_opengles"), i2c2),
      power_enable(demo_board::line(&gpio, "power_enable", 0x44E10898, 68)),
      display_enable(demo_board::line(&gpio, "display_enable", 0x44E1088C, 65)) {}

TestLvglDisplay::~TestLvglDisplay() = default;
