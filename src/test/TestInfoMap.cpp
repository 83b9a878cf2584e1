/*
 * Registers under "infomap" an AM335X board that holds a board power line on its GPIO and a
 * control point table, both created as members in the constructor.
 */
#include "test/TestInfoMap.h"

#include "core/NodeFactory.h"
#include "core/member.h"
#include "test/demo_board.h"

namespace {

NodeFactory::Registration<TestInfoMap> TestInfoMap_registration("infomap");

}  // namespace

TestInfoMap::TestInfoMap(const VTree& tree)
    : AM335X(demo_board::labelled(tree, "TestInfoMap", "Test InfoMap")),
      board_power(demo_board::board_power(&gpio)),
      control_point_table(
          member::tree(this, "control_point_table", "Control Point Table", "Table Treatment").set("icon", "update")) {}

TestInfoMap::~TestInfoMap() = default;
