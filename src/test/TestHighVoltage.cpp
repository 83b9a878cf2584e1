/*
 * Registers under "highvoltage" an AM335X board with a power line on its GPIO and a high-voltage
 * node that belongs to the board but is handed i2c2.
 */
#include "test/TestHighVoltage.h"

#include "core/NodeFactory.h"
#include "core/member.h"
#include "test/demo_board.h"

namespace {

NodeFactory::Registration<TestHighVoltage> TestHighVoltage_registration("highvoltage");

}  // namespace

TestHighVoltage::TestHighVoltage(const VTree& tree)
    : AM335X(demo_board::labelled(tree, "TestHighVoltage", "Test Hight Voltage")),
      board_power(demo_board::board_power(&gpio)),
      hv(member::tree(this, "hv", "High Voltage"), i2c2) {
  pinMuxI2C2();
}

TestHighVoltage::~TestHighVoltage() = default;
