// The 128-channel test current source board on the simulated AM335x: its
// children, the pads it writes at construction, the output drivers it
// switches on when bank 0 is mapped, and its address and current-select
// outputs against the port expander models on "i2c2" and the GPIO bank
// model.
#include "products/EV370Test.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/NodeFactory.h"
#include "core/Root.h"
#include "formats/HTML.h"
#include "sim/GpioBank.h"
#include "sim/PortExpanderChip.h"
#include "support/BareRoot.h"
#include "support/ClockedTest.h"
#include "support/DeviceRoot.h"
#include "support/SimulatedBoard.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Physical base of GPIO bank 0; register offsets such as GPIO_OE are added to it to pick that
// register's stores out of the write log.
constexpr std::uint64_t kBank0 = 0x44E07000;

// Fixture that joins the product to simulated hardware: two expander chips on one I2C bus and the
// GPIO bank model. Tests change values on the product and then read the chips' latches and the
// bank's levels, so they check what reaches the pins and not just what the nodes hold.
struct Ev370TestBoard : test::ClockedTest {
  test::DeviceRoot device_root;
  test::SimulatedBoard board;
  std::unique_ptr<Root> root;
  std::unique_ptr<EV370Test> product;
  std::shared_ptr<sim::QuasiPortChip> address_chip = std::make_shared<sim::QuasiPortChip>(1);
  std::shared_ptr<sim::QuasiPortChip> current_chip = std::make_shared<sim::QuasiPortChip>(1);

  void SetUp() override {
    ClockedTest::SetUp();
    root = test::bare_root();
    ASSERT_NE(root, nullptr);
    // 0x20 and 0x22 are the 32 and 34 the product's two expander nodes carry as addresses. If
    // either side changes alone, that expander no longer answers.
    board->addI2CBus("/dev/i2c2").attach(0x20, address_chip);
    board->addI2CBus("/dev/i2c2").attach(0x22, current_chip);
  }
  void TearDown() override {
    // A product that failed part way through make() is not stopped, as it was never initialized.
    // It is destroyed before the root because it is the root's child.
    if (product && product->isInitialized()) product->stop();
    product.reset();
    root.reset();
    ClockedTest::TearDown();
  }
  // Built and started, then the bus opened and given one update step.
  void make(VTree tree = VTree()) {
    // The parent and name are set on whatever tree the test passes in, so the paths are always
    // under "/ev370_test", and the four init passes then run in their fixed order.
    tree.setParent(root.get());
    tree.set("name", "ev370_test");
    product = std::make_unique<EV370Test>(tree);
    product->init0();
    product->init1();
    product->init2();
    product->init3();
    // Three steps bring the bus to state 3, and the fourth is its first update. Later writes to an
    // expander pin reach the chip without a further step, which is why the tests read the ports
    // directly after setting a value.
    for (int step = 0; step < 3; ++step) product->i2c2.service();
    ASSERT_EQ(product->i2c2.serviceState(), 3);
    product->i2c2.service();
  }
  std::uint8_t addressPort() const { return address_chip->latch().at(0); }
  std::uint8_t currentPort() const { return current_chip->latch().at(0); }
  bool line(unsigned n) { return board->memory().model<sim::GpioBank>("gpio0")->level(n); }
  // The program's stores into one register range, in order.
  std::vector<std::pair<std::uint64_t, std::uint32_t>> writes(std::uint64_t from, std::uint64_t to) {
    std::vector<std::pair<std::uint64_t, std::uint32_t>> out;
    // The range is half open: `to` itself is left out, so from + 4 selects exactly one 32-bit
    // register.
    for (const auto& write : board->memory().writeLog())
      if (write.physical >= from && write.physical < to) out.emplace_back(write.physical, write.value);
    return out;
  }
};

TEST_F(Ev370TestBoard, ItsChildrenAndTheLabelAndDetailWrittenOverTheConfiguration) {
  EXPECT_TRUE(NodeFactory::has("ev370_test"));
  EXPECT_TRUE(NodeFactory::has("EV370Test"));
  make(VTree().set("label", "Mine").set("detail", "Bench board"));
  EXPECT_EQ(product->label.get(), "EV370-TEST");
  EXPECT_EQ(product->detail.get(), "128-Channel Test Current Rev 2.");

  EXPECT_EQ(product->selected_channel.getPath(), "/ev370_test/selected_channel");
  EXPECT_EQ(product->selected_channel.label.get(), "Selected Channel");
  EXPECT_EQ(product->selected_channel.store.get(), "config");

  EXPECT_EQ(product->address_select.getPath(), "/ev370_test/i2c2/address_select");
  EXPECT_EQ(product->address_select.address.value.get(), 32);
  for (const DigitalIO& pin : product->address_select.channels) EXPECT_FALSE(I2CSlave::isInputChannel(pin));
  EXPECT_EQ(product->current_select.getPath(), "/ev370_test/i2c2/current_select");
  EXPECT_EQ(product->current_select.address.value.get(), 34);
  // Index 3 is the pin named "4": channels are stored from 0 but named from 1.
  EXPECT_EQ(&product->secondary_enable_pin, &product->current_select.channels[3]);
  EXPECT_EQ(std::string(product->secondary_enable_pin.getName()), "4");
  EXPECT_EQ(product->secondary_enable_pin.label.get(), "Secondary_Enable");
  EXPECT_FALSE(I2CSlave::isInputChannel(product->secondary_enable_pin));
  EXPECT_TRUE(product->address_select.connected.value.get());
  EXPECT_TRUE(product->current_select.connected.value.get());

  // The node's own children in construction order after the board's.
  const std::vector<Node*> children = product->childrenByIndex<Node>();
  auto at = std::find(children.begin(), children.end(), &product->selected_channel);
  ASSERT_NE(at, children.end());
  // The selected channel and the five commands are the last six children. A child added after them
  // breaks this count, and one added in between breaks the positions checked below.
  ASSERT_EQ(children.end() - at, 6);
  for (std::size_t i = 0; i < 5; ++i) {
    const DigitalIO& command = product->command_gpio[i];
    EXPECT_EQ(at[1 + i], &command);
    EXPECT_EQ(command.getName(), "command_gpio" + std::to_string(i + 1));
    EXPECT_EQ(command.store.get(), "config");
    // Without configuration the commands are set to false rather than left unset, so the outputs
    // have a defined state from the start.
    EXPECT_FALSE(command.value.isUnset());
    EXPECT_FALSE(command.value.get());
  }
  // The outputs the commands drive.
  EXPECT_EQ(&product->primary_enable_line, &product->gpio_0[8]);
  EXPECT_EQ(&product->keithley_line, &product->gpio_0[9]);
  EXPECT_EQ(&product->range_1_25ua_line, &product->gpio_0[22]);
  EXPECT_EQ(&product->range_2_5ma_line, &product->gpio_0[23]);
}

TEST_F(Ev370TestBoard, ConstructionWritesTheI2C2AndLinePadsInOrder) {
  board->memory().clearWriteLog();
  VTree tree(root.get());
  tree.set("name", "ev370_test");
  // Built apart from the fixture's `product` and never initialized, so the pad writes seen here
  // can come from the constructor alone, and TearDown() has nothing to stop.
  EV370Test built(tree);
  const std::vector<std::pair<std::uint64_t, std::uint32_t>> expected = {
      {0x44E1097C, 0x73}, {0x44E10978, 0x73}, {0x44E108D0, 0x2F},
      {0x44E108D4, 0x2F}, {0x44E10820, 0x2F}, {0x44E10824, 0x2F}};
  // The whole list is compared, unlike a search for a run: an extra pad write, a missing one or a
  // changed order fails.
  EXPECT_EQ(writes(AM335X::kControlModule, AM335X::kControlModule + 0x2000), expected);
  EXPECT_FALSE(built.isInitialized());
}

TEST_F(Ev370TestBoard, TheSelectedChannelDrivesTheAddressPinsAndIsKeptInRange) {
  make();
  // Without a stored value the first setting corrects 0 to channel 1.
  EXPECT_EQ(product->selected_channel.value.get(), 1);
  // Channel 1 is address 0, so the seven address pins are low. The undriven eighth pin stays high,
  // which gives 0x80.
  EXPECT_EQ(addressPort(), 0x80);

  struct Case {
    const char* written;
    unsigned kept;
    std::uint8_t port;  // pin 8 never driven: released high
  };
  // The port is (channel - 1) with bit 7 set: 77 gives 76 = 0x4C, and with 0x80 that is 0xCC. 200
  // follows channel 1 and 0 follows 128, so each corrected value must really move the pins and
  // cannot pass on a port left over from the case before.
  const Case cases[] = {{"128", 128, 0xFF}, {"5", 5, 0x84}, {"1", 1, 0x80}, {"200", 128, 0xFF},
                        {"0", 1, 0x80},     {"77", 77, 0xCC}, {"2", 2, 0x81}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    product->selected_channel.value.setFromText(c.written);
    EXPECT_EQ(product->selected_channel.value.get(), c.kept);
    EXPECT_EQ(addressPort(), c.port);
    EXPECT_EQ(address_chip->pins().at(0), c.port);
    // Pin 1 carries the lowest bit. For channel 5 the address is 4 = binary 100, so pin 3 alone is
    // true.
    for (unsigned pin = 0; pin < 7; ++pin)
      EXPECT_EQ(product->address_select.channels[pin].value.get(), (((c.kept - 1) >> pin) & 1) != 0) << pin + 1;
    EXPECT_TRUE(product->address_select.channels[7].value.isUnset());
  }
}

TEST_F(Ev370TestBoard, TheCommandsDriveTheCurrentSelectOutputs) {
  make();
  // All off: Primary low; Keithley and the ranges (active low) high; the
  // expander pin 4 latched low.
  EXPECT_FALSE(line(8));
  EXPECT_TRUE(line(9));
  EXPECT_TRUE(line(22));
  EXPECT_TRUE(line(23));
  // 0xF7 is every bit high except bit 3, the expander's pin 4. The other seven are not driven and
  // stay released high.
  EXPECT_EQ(currentPort(), 0xF7);

  struct Case {
    std::size_t command;  // 0 .. 4 for command_gpio1 .. 5
    unsigned line;
    bool inverted;
  };
  for (const Case& c : {Case{0, 8, false}, Case{1, 9, true}, Case{2, 22, true}, Case{3, 23, true}}) {
    SCOPED_TRACE(c.line);
    product->command_gpio[c.command].value.set(true);
    EXPECT_EQ(line(c.line), !c.inverted);
    product->command_gpio[c.command].value.set(false);
    EXPECT_EQ(line(c.line), c.inverted);
  }
  product->command_gpio[4].value.set(true);
  EXPECT_TRUE(product->secondary_enable_pin.value.get());
  EXPECT_EQ(currentPort(), 0xFF);
  product->command_gpio[4].value.set(false);
  EXPECT_EQ(currentPort(), 0xF7);
  EXPECT_EQ(addressPort(), 0x80);  // the other expander untouched
}

TEST_F(Ev370TestBoard, StoredSettingsDriveTheOutputsFromTheStartAndTheDriversGoOnInOrder) {
  board->memory().clearWriteLog();
  make(VTree()
           .set("selected_channel/value", "5")
           .set("command_gpio1/value", "true")
           .set("command_gpio2/value", "true")
           .set("command_gpio5/value", "true"));
  EXPECT_EQ(product->selected_channel.value.get(), 5);
  // Channel 5 gives 4 with bit 7 set, 0x84, though no test code has written the channel since the
  // start: the stored value alone has driven the pins.
  EXPECT_EQ(addressPort(), 0x84);
  EXPECT_EQ(currentPort(), 0xFF);
  EXPECT_TRUE(line(8));
  EXPECT_FALSE(line(9));
  // Commands 3 and 4 have no stored value, so they are off, and off is high for these active low
  // lines.
  EXPECT_TRUE(line(22));
  EXPECT_TRUE(line(23));
  auto* bank = board->memory().model<sim::GpioBank>("gpio0");
  for (unsigned n : {8u, 9u, 22u, 23u}) EXPECT_TRUE(bank->outputEnabled(n)) << n;

  // The last four stores of GPIO_OE (active low) each turn one more line
  // on: 8, 9, 22, 23.
  const auto oe = writes(kBank0 + GPIOModule::GPIO_OE, kBank0 + GPIOModule::GPIO_OE + 4);
  ASSERT_GE(oe.size(), 4u);
  // The store before the last four is the starting point. If there is none, all ones is used,
  // meaning that no output is enabled yet.
  std::uint32_t before = oe.size() > 4 ? oe[oe.size() - 5].second : 0xFFFFFFFFu;
  const unsigned order[] = {8, 9, 22, 23};
  for (std::size_t i = 0; i < 4; ++i) {
    const std::uint32_t now = oe[oe.size() - 4 + i].second;
    // The expression keeps the bits that went from 1 to 0 in this store. From 0xFFFFFFFF to
    // 0xFFFFFEFF it gives 0x100 = 1 << 8, so equality with a single bit shows that one line, and
    // no other, was enabled.
    EXPECT_EQ(before & ~now, 1u << order[i]) << i;
    before = now;
  }
}

TEST_F(Ev370TestBoard, ThePageShowsTheAddressAndTheFiveCommands) {
  make();
  HTML page;
  // The method hands back the element it was given, so calls can be chained.
  EXPECT_EQ(&product->renderContentHTML(page), &page);
  ASSERT_EQ(page.childCount(), 1u);
  const HTML& row = page.child(0);
  EXPECT_EQ(*row.attribute("class"), "row grow-1 align-between justify-center");
  EXPECT_EQ(*row.attribute("style"), "width: 100%; height: 100%;");
  ASSERT_EQ(row.childCount(), 2u);
  const char* const legends[] = {"Address Select (1-128)", "Current Select"};
  std::vector<const HTML*> fieldsets;
  for (std::size_t i = 0; i < 2; ++i) {
    const HTML& column = row.child(i);
    EXPECT_EQ(*column.attribute("class"), "column gaps");
    EXPECT_EQ(*column.attribute("style"), "margin: 0.1em");
    // The counts are asserted before child() and the attributes are used, so a changed layout ends
    // the test with a message instead of reaching for an element that is not there.
    ASSERT_EQ(column.childCount(), 1u);
    EXPECT_EQ(*column.child(0).attribute("class"), "row gaps justify-center");
    ASSERT_EQ(column.child(0).childCount(), 1u);
    const HTML& fieldset = column.child(0).child(0);
    EXPECT_EQ(fieldset.tag(), "fieldset");
    EXPECT_EQ(fieldset.attribute("class") ? *fieldset.attribute("class") : "", "");
    ASSERT_GE(fieldset.childCount(), 2u);
    EXPECT_EQ(fieldset.child(0).tag(), "legend");
    EXPECT_EQ(fieldset.child(0).text(), legends[i]);
    fieldsets.push_back(&fieldset);
  }
  ASSERT_EQ(fieldsets[0]->childCount(), 2u);
  std::string address;
  fieldsets[0]->child(1).write(address, "\"");
  EXPECT_NE(address.find("/ev370_test/selected_channel"), std::string::npos) << address;
  EXPECT_NE(fieldsets[0]->child(1).attribute("class")->find("bp5-inline bp5-small compact"), std::string::npos);

  // One form group per command, in the page's order, each with its label.
  const std::pair<const char*, const char*> groups[] = {{"command_gpio1", "Primary Enable"},
                                                        {"command_gpio5", "Secondary Enable"},
                                                        {"command_gpio3", "1.25µA"},
                                                        {"command_gpio4", "2.5mA"},
                                                        {"command_gpio2", "Keithley"}};
  // Six children are the legend and five groups, hence the 1 + i below.
  ASSERT_EQ(fieldsets[1]->childCount(), 6u);
  for (std::size_t i = 0; i < 5; ++i) {
    const HTML& group = fieldsets[1]->child(1 + i);
    SCOPED_TRACE(groups[i].second);
    EXPECT_NE(group.attribute("class")->find("bp5-inline compact"), std::string::npos);
    // Path and label are checked as a pair, because the page's order (1, 5, 3, 4, 2) differs from
    // the command numbers. A swapped label would otherwise have the user switch the wrong output.
    EXPECT_EQ(*group.attribute("path"), std::string("/ev370_test/") + groups[i].first);
    EXPECT_EQ(*group.attribute("label"), groups[i].second);
  }
}

}  // namespace
