/*
 * Registers under "testbme280" an AM335X board that places one BME280 node beneath its i2c2 bus
 * and sets that bus's pin mux.
 */
#include "test/TestBME280.h"

#include "core/NodeFactory.h"
#include "core/member.h"
#include "test/demo_board.h"

namespace {

NodeFactory::Registration<TestBME280> TestBME280_registration("testbme280");

}  // namespace

TestBME280::TestBME280(const VTree& tree)
    : AM335X(demo_board::labelled(tree, "TestBME280", "TestBME280")),
      bme280(member::tree(&i2c2, "bme280", "BME280")) {
  pinMuxI2C2();
}

TestBME280::~TestBME280() = default;
