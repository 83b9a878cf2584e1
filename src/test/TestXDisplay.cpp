/*
 * Registers, under the key "testxdisplay", an AM335X node that adds board power built on its gpio
 * and a display test that is handed the node itself.
 */
#include "test/TestXDisplay.h"

#include "core/NodeFactory.h"
#include "core/member.h"
#include "test/demo_board.h"

namespace {

NodeFactory::Registration<TestXDisplay> TestXDisplay_registration("testxdisplay");

}  // namespace

TestXDisplay::TestXDisplay(const VTree& tree)
    : AM335X(demo_board::labelled(tree, "TestXDisplay", "TestXDisplay show ")),
      board_power(demo_board::board_power(&gpio)),
      xdisplay(member::tree(this, "xdisplay", "Display testing"), *this) {}

TestXDisplay::~TestXDisplay() = default;
