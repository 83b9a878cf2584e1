// The precision high-voltage supply on the simulated AM335x: its name and
// defaults, the high-voltage node on its own converter channels and gains,
// the pads and lines it sets up in its constructor (seen in the write log
// and the GPIO banks), the BNC source selection, the PGA's start-up command
// as the amplifier model decodes it, and its pages.
#include "products/JB5.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/NodeFactory.h"
#include "formats/HTML.h"
#include "sim/GpioBank.h"
#include "sim/PgaModel.h"
#include "support/ClockedTest.h"
#include "support/HtmlElements.h"
#include "support/SimulatedBoard.h"
#include "support/StopAndDestroy.h"
#include "support/TestRoot.h"

namespace {

using Write = sim::PhysicalMemory::Write;

// The board's simulated hardware comes first, then the root, then the product that is built on
// both. A test calls build() to look at the state right after the constructor, or make() to go on
// through init(). Results are read in two places: on the product's own nodes, and in the simulated
// memory with its write log and GPIO banks. The value handlers run inside set(), so the tests
// check pins and pages straight after a write, without waiting.
struct Jb5Board : test::ClockedTest {
  test::SimulatedBoard simulated;
  test::TestRoot root;
  std::unique_ptr<JB5> product;

  // The product goes first, while the root it hangs from and the simulated registers still exist.
  // The base class takes down its part last.
  void TearDown() override {
    test::stop_and_destroy(product, &root.async);
    test::ClockedTest::TearDown();
  }
  // The tree is a copy, so the parent and name set here stay out of the caller's tree. The name is
  // set after the caller's keys and therefore wins, which is why the paths in these tests begin
  // with "/jb5".
  void build(VTree tree = VTree()) {
    tree.setParent(&root);
    tree.set("name", "jb5");
    product = std::make_unique<JB5>(tree);
  }
  // Construction and start in one step. What happens between the two can be seen only by calling
  // build() and then init() on the product, as the constructor's test does.
  void make(VTree tree = VTree()) {
    build(std::move(tree));
    product->init();
  }
  // The looked-up model is dereferenced at once, so the name must be that of an existing GPIO
  // bank. The bank belongs to the simulated memory.
  sim::GpioBank& bank(const char* name) { return *simulated->memory().model<sim::GpioBank>(name); }
};

TEST_F(Jb5Board, TheProductsNameWinsAndItsDefaultsStand) {
  // Two keys that the product fixes itself and one that it doesn't: the given label and detail
  // must lose, the nested "bnc_mode/label" must get through.
  make(VTree().set("label", "Bench Supply").set("detail", "Something else").set("bnc_mode/label", "Kept"));
  EXPECT_EQ(product->label.get(), "JB5");
  EXPECT_EQ(product->detail.get(), "Precision High Voltage Supply");
  // Other keys reach the board unchanged.
  EXPECT_EQ(product->bnc_mode.label.get(), "Kept");
  for (const char* name : {"jb5", "JB5"}) EXPECT_TRUE(NodeFactory::has(name)) << name;
}

TEST_F(Jb5Board, WithoutConfigurationTheSupplyAndItsOptionsHaveTheirDefaults) {
  make();
  EXPECT_EQ(product->bnc_mode.value.get(), "monitor_voltage");
  EXPECT_EQ(product->bnc_mode.label.get(), "BNC Mode");
  EXPECT_EQ(product->bnc_mode.detail.get(), "Mode selection for BNC connector.");
  ASSERT_EQ(product->bnc_mode.options().size(), 2u);
  EXPECT_EQ(product->monitor_voltage.label.get(), "Monitor Voltage");
  EXPECT_EQ(product->monitor_current.label.get(), "Monitor Current");
  EXPECT_EQ(product->pga.label.get(), "PGA");
  // Channel 1 and gain 0 are also what the amplifier model decodes from the start-up command
  // 0x2A01 in its own test, so a change of these defaults has to be made in both.
  EXPECT_EQ(product->pga.channel.value.get(), 1);
  EXPECT_EQ(product->pga.gain.value.get(), 0);

  HighVoltage& hv = product->high_voltage;
  EXPECT_EQ(hv.label.get(), "High Voltage");
  // The converter is described by the high-voltage node but hangs from the I2C bus. Its path is
  // therefore "/jb5/i2c1/hv_das", the one the demo reads, and not one below "high_voltage".
  EXPECT_EQ(hv._das.getParent(), &product->i2c1);
  EXPECT_EQ(hv._das.address.value.get(), 16);
  EXPECT_EQ(std::string(hv._das.getName()), "hv_das");
  // A command is divided by this gain on its way to the converter pin: 500 V / 100 gives the 5 V
  // that the demo expects on the command channel.
  EXPECT_DOUBLE_EQ(hv.voltage_command_gain.value.get(), 100.0);
  EXPECT_DOUBLE_EQ(hv.monitor_voltage_internal_gain.value.get(), 125.0);
  EXPECT_FALSE(hv.monitor_voltage_external_installed.value.get());
  EXPECT_DOUBLE_EQ(hv.monitor_voltage_external_gain.value.get(), 125.0);
  EXPECT_TRUE(hv.current_limit_installed.value.get());
  EXPECT_DOUBLE_EQ(hv.current_limit_gain.value.get(), 1000.0);
  EXPECT_TRUE(hv.monitor_current_installed.value.get());
  EXPECT_DOUBLE_EQ(hv.monitor_current_gain.value.get(), 500.0);
  EXPECT_EQ(hv.monitor_voltage_internal.color.get(), "blue");
  EXPECT_EQ(hv.monitor_current.color.get(), "gold");
  // The roles on this product's converter channels, on the IO of each role.
  AD5593R& das = hv._das;
  // Array indices count from zero, node names from one: channels[5] is "channel_6" and channels[2]
  // is "channel_3" in the paths the demo reads.
  EXPECT_EQ(das.channels[5].gpo_command.label.get(), "HV Enable");
  EXPECT_EQ(das.channels[0].adc.label.get(), "External Voltage Monitor");
  EXPECT_EQ(das.channels[1].adc.label.get(), "Internal Voltage Monitor");
  EXPECT_EQ(das.channels[3].adc.label.get(), "Current Monitor");
  EXPECT_EQ(das.channels[2].dac_command.label.get(), "Voltage Command");
  EXPECT_EQ(das.channels[4].dac_command.label.get(), "Current Limit");
  EXPECT_EQ(das.channels[6].dac_command.label.get(), "Auxiliary Command");
  EXPECT_EQ(das.channels[7].adc.label.get(), "Auxiliary Monitor");
  // (That the internal monitor reads converter channel 1 shows end to end in
  // the demo, on the simulated module behind the converter.)

  // The expansion port on its four lines with its sensor on i2c2.
  EXPECT_EQ(&product->digitals.d1.channel(), &product->gpio_0[22]);
  // Addresses are compared, not values: the port's line must be the very channel object of the
  // GPIO module, so that both names act on one pin.
  EXPECT_EQ(&product->digitals.d2.channel(), &product->gpio_0[15]);
  EXPECT_EQ(&product->digitals.d3.channel(), &product->gpio_1[18]);
  EXPECT_EQ(&product->digitals.d4.channel(), &product->gpio_1[19]);
  EXPECT_EQ(product->digitals.environmental_sensor.getParent(), &product->i2c2);
  // Each pad with the digital line it must hang from and the physical address of its register.
  // Lines d1 and d3 have four pads, d2 and d4 have two. The addresses lie in the range 0x44E10800
  // to 0x44E109FF, which the constructor's test filters for.
  const std::pair<PinConfig*, std::pair<const Node*, std::uint32_t>> pads[] = {
      {&product->d1_gpio, {&product->digitals.d1, 0x44E10820}}, {&product->d1_aux1, {&product->digitals.d1, 0x44E10964}},
      {&product->d1_aux2, {&product->digitals.d1, 0x44E109A0}}, {&product->d1_aux3, {&product->digitals.d1, 0x44E10980}},
      {&product->d2_gpio, {&product->digitals.d2, 0x44E10984}}, {&product->d2_aux1, {&product->digitals.d2, 0x44E109A4}},
      {&product->d3_gpio, {&product->digitals.d3, 0x44E10848}}, {&product->d3_aux1, {&product->digitals.d3, 0x44E109B4}},
      {&product->d3_aux2, {&product->digitals.d3, 0x44E109A8}}, {&product->d3_aux3, {&product->digitals.d3, 0x44E10824}},
      {&product->d4_gpio, {&product->digitals.d4, 0x44E1084C}}, {&product->d4_aux1, {&product->digitals.d4, 0x44E10898}}};
  for (const auto& [pad, where] : pads) {
    EXPECT_EQ(pad->getParent(), where.first) << pad->getName();
    EXPECT_EQ(pad->register_offset.value.get(), where.second) << pad->getName();
  }
}

TEST_F(Jb5Board, TheConstructorSetsUpThePadsAndOnlyTheBncDrivers) {
  // Writes logged before this point are dropped, so the log read below holds what the constructor
  // wrote. It is read before init() runs, which may add writes of its own.
  simulated->memory().clearWriteLog();
  build();
  // Right after construction: the BNC drivers on, the PGA lines and the
  // expansion pins left to their own nodes.
  for (GPIOModule::Channel& line : product->bnc_lines) EXPECT_TRUE(line.output_enable.value.get());
  // These are the three lines that the amplifier model is attached to in its test. The four checks
  // after them cover the port's lines d1 to d4.
  for (unsigned line : {17u, 14u, 16u}) EXPECT_FALSE(bank("gpio3").outputEnabled(line)) << line;
  EXPECT_FALSE(bank("gpio0").outputEnabled(22));
  EXPECT_FALSE(bank("gpio0").outputEnabled(15));
  EXPECT_FALSE(bank("gpio1").outputEnabled(18));
  EXPECT_FALSE(bank("gpio1").outputEnabled(19));

  std::vector<Write> pads;
  // The log holds writes to other registers too. The upper bound is exclusive: 0x44E10A00 is the
  // first address past the pads.
  for (const Write& w : simulated->memory().writeLog())
    if (w.physical >= 0x44E10800 && w.physical < 0x44E10A00) pads.push_back(w);
  const std::vector<Write> expected = {{0x44E10958, 4, 0x72}, {0x44E1095C, 4, 0x72}, {0x44E1097C, 4, 0x73},
                                       {0x44E10978, 4, 0x73}, {0x44E1099C, 4, 15},   {0x44E10990, 4, 15},
                                       {0x44E10998, 4, 15},   {0x44E10800, 4, 15},   {0x44E10804, 4, 15},
                                       {0x44E10810, 4, 15}};
  // The search compares whole writes, so the run starts at the first pad with its expected value.
  // Pad writes before it or after the tenth are allowed, but the ten must follow each other
  // unbroken and in this order.
  const auto first = std::find(pads.begin(), pads.end(), expected.front());
  ASSERT_NE(first, pads.end());
  // The range taken from the log below would run past its end without this check.
  ASSERT_GE(static_cast<std::size_t>(pads.end() - first), expected.size());
  EXPECT_EQ(std::vector<Write>(first, first + expected.size()), expected);
  // The channels apply their drivers when they start.
  product->init();
  // The same three lines whose node values were already true after construction. Now the bank
  // itself must drive them.
  for (unsigned line : {0u, 1u, 4u}) EXPECT_TRUE(bank("gpio1").outputEnabled(line)) << line;
}

TEST_F(Jb5Board, TheBncSourceDrivesTheSelectionLines) {
  make();
  sim::GpioBank& gpio1 = bank("gpio1");
  const auto lines = [&] { return std::vector<bool>{gpio1.level(0), gpio1.level(1), gpio1.level(4)}; };
  EXPECT_EQ(lines(), (std::vector<bool>{false, false, false}));
  product->bnc_mode.value.set("monitor_current");
  EXPECT_EQ(lines(), (std::vector<bool>{true, false, false}));
  // Pressing an option has to change the selection as well as the lines, so both are checked.
  product->monitor_voltage.value.set(true);  // the option's button
  EXPECT_EQ(product->bnc_mode.value.get(), "monitor_voltage");
  EXPECT_EQ(lines(), (std::vector<bool>{false, false, false}));
  product->monitor_current.value.set(true);
  EXPECT_EQ(lines(), (std::vector<bool>{true, false, false}));
}

TEST_F(Jb5Board, ThePgaModelDecodesTheStartUpCommand) {
  sim::GpioBank& gpio3 = bank("gpio3");
  // The model must be attached before the product starts, because the start-up command is sent
  // during make() and a model attached later would not see it.
  sim::PgaModel model{{&gpio3, 17}, {&gpio3, 14}, {&gpio3, 16}};
  make();
  ASSERT_FALSE(model.commands().empty());
  // 0x2A01 decodes to channel 1 and gain 0, the node's defaults. Earlier commands are allowed,
  // since the last one decides what the amplifier is left with.
  EXPECT_EQ(model.commands().back(), 0x2A01);
  EXPECT_EQ(model.channel(), 1);
  EXPECT_EQ(model.gain(), 0);
  EXPECT_EQ(model.rejected(), 0u);
  product->pga.gain.value.set(3);
  // A new gain must reach the amplifier at once and leave the selected channel as it was.
  EXPECT_EQ(model.gain(), 3);
  EXPECT_EQ(model.channel(), 1);
}

TEST_F(Jb5Board, ThePagesShowTheMonitorsAndNoBoardPanel) {
  make();
  HTML value("div");
  product->renderValueHTML(value);
  ASSERT_GE(value.childCount(), 1u);
  const std::string first = test::written(value.child(0));
  // The position matters here: the internal voltage monitor has to be the first element of the
  // product's value display.
  EXPECT_NE(first.find("/jb5/high_voltage/monitor_voltage_internal"), std::string::npos) << first;
  EXPECT_NE(test::attr(value.child(0), "class").find("bp5-inline bp5-large"), std::string::npos);

  HTML links("div");
  product->renderLinksHTML(links);
  ASSERT_GE(links.childCount(), 1u);
  const HTML& plot = links.child(0);
  EXPECT_EQ(test::attr(plot, "path"), "/jb5/plot");
  EXPECT_EQ(test::attr(plot, "icon"), "timeline-line-chart");
  EXPECT_EQ(test::attr(plot, "label"), "Time Series Plot");
  const std::vector<const HTML*> figures = test::all(plot, "figure");
  // The figures are indexed below together with the two arrays of expected texts, so their number
  // has to be certain first.
  ASSERT_EQ(figures.size(), 2u);
  const char* axes[] = {"Voltage Monitor (V)", "Current Monitor (µA)"};
  const char* sources[] = {"/jb5/high_voltage/monitor_voltage_internal", "/jb5/high_voltage/monitor_current"};
  // Both figures share their group and scaling. They differ in the axis label and in the node they
  // plot, voltage first and current second.
  for (std::size_t i = 0; i < 2; ++i) {
    const HTML& figure = *figures[i];
    EXPECT_EQ(test::attr(figure, "group"), "jb5");
    EXPECT_EQ(test::attr(figure, "right-axis-padding"), "60");
    EXPECT_EQ(test::attr(figure, "right-axis-domain-max"), "100");
    EXPECT_EQ(test::attr(figure, "right-axis-domain-min"), "0");
    EXPECT_EQ(test::attr(figure, "bottom-axis-domain-max"), "10");
    EXPECT_EQ(test::attr(figure, "style"), "min-height: 22rem; width: inherit;");
    EXPECT_EQ(test::attr(figure, "right-axis-label-text"), axes[i]);
    const std::vector<const HTML*> data = test::all(figure, "x-data-source");
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(test::attr(*data[0], "path"), sources[i]);
  }

  HTML configuration("div");
  product->renderConfigurationHTML(configuration);
  // The supply, the group of settings and the port: nothing of the board.
  ASSERT_EQ(configuration.childCount(), 3u);
  EXPECT_EQ(configuration.child(0).tag(), "details");
  EXPECT_NE(test::written(configuration.child(0)).find("/jb5/high_voltage/command_voltage"), std::string::npos);
  EXPECT_EQ(test::attr(configuration.child(0), "open"), "true");
  const std::string group = test::written(configuration.child(1));
  EXPECT_NE(group.find("Configurations"), std::string::npos);
  EXPECT_NE(group.find("bp5-icon-cog"), std::string::npos);
  // The settings group is searched for the paths of its nodes, so their order and layout inside it
  // may change freely.
  for (const char* path : {"/jb5/bnc_mode", "/jb5/pga/channel", "/jb5/pga/gain"})
    EXPECT_NE(group.find(path), std::string::npos) << path;
  EXPECT_NE(test::written(configuration.child(2)).find("/jb5/digitals/d1"), std::string::npos);
  EXPECT_EQ(test::attr(configuration.child(2), "open"), "true");
}

}  // namespace
