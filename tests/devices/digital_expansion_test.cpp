/*
 * Checks a digital expansion port, built from four GPIO channels and an I2C bus node, against a
 * simulated board. One test sets a pin and reads the level back from the simulated GPIO bank, then
 * renders the port's page and inspects the elements. The other follows the environmental sensor,
 * which is a member of the port but registers as a child of the bus. Both build the whole tree
 * before calling root.init().
 */
#include "devices/DigitalExpansion.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "formats/HTML.h"
#include "sim/GpioBank.h"
#include "support/ClockedTest.h"
#include "support/HtmlElements.h"
#include "support/SimulatedBoard.h"
#include "support/TestRoot.h"

namespace {

using ExpansionTest = test::ClockedTest;

TEST_F(ExpansionTest, PinsAndPage) {
  test::SimulatedBoard board;
  test::TestRoot root;
  GPIOModule bank(VTree(&root).set("name", "gpio_0").set("register_offset/value", 0x44E07000));
  Node bus(VTree(&root).set("name", "i2c2"));
  // The mode of D1 is placed in the tree before the port is built, so the pin is an output by the
  // time its value is set. Channel 22 is passed first and becomes D1, hence the check of level 22.
  DigitalExpansion port(VTree(&root).set("name", "digital_expansion").set("d1/mode/value", "output"), bank.channels[22],
                        bank.channels[23], bank.channels[18], bank.channels[19], bus);
  root.init();
  EXPECT_EQ(port.getLabel(), "Digital Expansion Port");
  EXPECT_EQ(port.icon.get(), "many-to-one");
  EXPECT_EQ(port.detail.get(), "Digital expansion and control port.");
  int n = 1;
  for (const HardDigitalIO* pin : {&port.d1, &port.d2, &port.d3, &port.d4}) {
    const std::string number = std::to_string(n++);
    EXPECT_EQ(pin->getPath(), "/digital_expansion/d" + number);
    EXPECT_EQ(pin->getLabel(), "D" + number);
    EXPECT_EQ(pin->symbol.get(), "d" + number);
    EXPECT_EQ(pin->detail.get(), "Bidirectional pin " + number + " of the 9-pin digital expansion port.");
  }
  // D1 as a general output drives its line.
  port.d1.value.set(true);
  EXPECT_TRUE(board->memory().model<sim::GpioBank>("gpio0")->level(22));

  HTML content;
  port.renderContentHTML(content);
  ASSERT_GE(content.childCount(), 1u);
  const HTML& row = content.child(0);
  EXPECT_EQ(test::attr(row, "class"), "row gaps");
  ASSERT_EQ(row.childCount(), 2u);
  EXPECT_EQ(test::attr(row.child(0), "class"), "column gaps width-half-fill");
  const std::string left = test::written(row.child(0)), right = test::written(row.child(1));
  EXPECT_NE(left.find("/digital_expansion/d1"), std::string::npos);
  // Odd pins go in the left column and even pins in the right. A smaller position in the written
  // text means the pin comes earlier.
  EXPECT_LT(left.find("/digital_expansion/d1"), left.find("/digital_expansion/d3"));
  EXPECT_NE(right.find("/digital_expansion/d2"), std::string::npos);
  EXPECT_LT(right.find("/digital_expansion/d2"), right.find("/digital_expansion/d4"));
  // The sensor's details below the row, in the content itself.
  ASSERT_EQ(content.childCount(), 2u);
  EXPECT_NE(test::written(content.child(1)).find("/i2c2/environmental_sensor"), std::string::npos);
}

TEST_F(ExpansionTest, TheSensorSitsUnderItsBusAndGoesWithThePort) {
  test::SimulatedBoard board;
  test::TestRoot root;
  GPIOModule bank(VTree(&root).set("name", "gpio_0").set("register_offset/value", 0x44E07000));
  Node bus(VTree(&root).set("name", "i2c2"));
  // Held by pointer so that the port can be destroyed while the bus and the root still live.
  auto port = std::make_unique<DigitalExpansion>(VTree(&root).set("name", "digital_expansion"), bank.channels[22],
                                                 bank.channels[23], bank.channels[18], bank.channels[19], bus);
  root.init();
  EXPECT_EQ(port->environmental_sensor.getPath(), "/i2c2/environmental_sensor");
  EXPECT_EQ(port->environmental_sensor.getLabel(), "Environmental Sensor");
  EXPECT_EQ(bus.findChild("environmental_sensor"), &port->environmental_sensor);
  EXPECT_EQ(port->findChild("environmental_sensor"), nullptr);
  // The sensor must leave the bus's children as it dies with the port, or the bus would keep a
  // pointer to a destroyed node.
  port.reset();
  EXPECT_EQ(bus.findChild("environmental_sensor"), nullptr);
}

}  // namespace
