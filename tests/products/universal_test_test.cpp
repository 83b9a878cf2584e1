// The universal test fixture on the simulated AM335x: its expanders, controls
// and start levels, the routing rules read from the expander models'
// latches (so through the driver and the bus), the remote use through the
// Qnet path to this controller's own IO server, and its pages.
#include "products/UniversalTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/IOServer.h"
#include "core/NodeFactory.h"
#include "core/QNetClient.h"
#include "formats/HTML.h"
#include "sim/I2CBus.h"
#include "sim/PortExpanderChip.h"
#include "std/network.h"
#include "support/ClockedTest.h"
#include "support/DeviceRoot.h"
#include "support/HtmlElements.h"
#include "support/SimulatedBoard.h"
#include "support/StopAndDestroy.h"
#include "support/TestRoot.h"
#include "support/WaitUntil.h"

namespace {

using Write = sim::PhysicalMemory::Write;

// Fixture that joins the product model to three simulated expander chips on the simulated board's
// I2C bus. Tests change properties on the product and read results from the chip latches, so an
// expectation on a line covers the rule, the driver and the bus transfer together. The members are
// destroyed in reverse order, so the chips and the root outlive the product.
struct UniversalTestBoard : test::ClockedTest {
  test::DeviceRoot device;
  test::SimulatedBoard simulated;
  test::TestRoot root;
  // The helpers read latch bytes 0 and 1 of each chip, which gives 16 channels per expander.
  std::array<std::shared_ptr<sim::QuasiPortChip>, 3> chips = {std::make_shared<sim::QuasiPortChip>(2),
                                                              std::make_shared<sim::QuasiPortChip>(2),
                                                              std::make_shared<sim::QuasiPortChip>(2)};
  std::unique_ptr<UniversalTest> product;

  void SetUp() override {
    // The base set-up comes first, and the chips join the bus before a test builds the product, so
    // its first transfer already finds them. They sit at addresses 32, 33 and 34, the ones the
    // first test expects of control_1 to control_3.
    test::ClockedTest::SetUp();
    for (int i = 0; i < 3; ++i) simulated->i2cBus("/dev/i2c2")->attach(32 + i, chips[i]);
  }
  void TearDown() override {
    // The product goes while the root, its async part and the clocked base are still up; swapping
    // the two calls would stop it after the base was torn down.
    test::stop_and_destroy(product, &root.async);
    test::ClockedTest::TearDown();
  }
  // Constructs the product without initialising it, so that a test can run the init stages one at
  // a time. The name set here is also the first part of the paths used by the Qnet and page tests,
  // "/universal_test/...".
  void build() {
    VTree tree;
    tree.setParent(&root);
    tree.set("name", "universal_test");
    product = std::make_unique<UniversalTest>(tree);
  }
  // Brings the product to the state most tests start from, with the start levels already in the
  // chips. After this the tests read a line straight after setting a value, with no further
  // service call, so a rule has to reach the latch within the set itself.
  void make() {
    build();
    product->init();
    // The bus opens; each step then writes every expander.
    for (int step = 0; step < 4; ++step) product->i2c2.service();
  }
  // The expander channel that carries the label, as (expander 0 to 2, channel index).
  std::pair<int, std::size_t> find(const std::string& label) {
    // The search runs in expander order and returns the first match, so a label used twice would
    // resolve to the lower expander and channel.
    PCF8575* expanders[] = {&product->control_1, &product->control_2, &product->control_3};
    for (int e = 0; e < 3; ++e)
      for (std::size_t i = 0; i < 16; ++i)
        if (expanders[e]->channels[i].label.get() == label) return {e, i};
    // ADD_FAILURE marks the test as failed but does not stop it. The caller goes on with channel 0
    // of the first expander, so later messages about that line can be misleading.
    ADD_FAILURE() << "no line labelled " << label;
    return {0, 0};
  }
  // The level of the labelled line on the chip: its latched bit.
  bool line(const std::string& label) {
    const auto [e, i] = find(label);
    return pin(e, i);
  }
  // Channel 13 of an expander, for example, is byte 13 / 8 = 1, bit 13 % 8 = 5. A set bit is a
  // high line. Taking an index instead of a label also reaches channels that have none.
  bool pin(int expander, std::size_t index) { return (chips[expander]->latch()[index / 8] >> (index % 8)) & 1u; }
  // Flattens the latches in chip order into one copy, so two snapshots can be compared to show
  // that no line of any expander moved.
  std::vector<std::uint8_t> latches() {
    std::vector<std::uint8_t> all;
    for (const auto& chip : chips)
      for (std::uint8_t byte : chip->latch()) all.push_back(byte);
    return all;
  }
  // "Address <first>" to "Address <last>" as one expectation each.
  void expectAddress(unsigned first, unsigned last, bool level, const std::string& context) {
    // Both ends are included, and each line is its own non-fatal expectation, so one run reports
    // every wrong address line.
    for (unsigned n = first; n <= last; ++n)
      EXPECT_EQ(line("Address " + std::to_string(n)), level) << context << ", Address " << n;
  }
};

// Runs the init stages separately instead of through make(), because the pad writes have to be
// picked out of the memory log between the stages and the bus steps.
TEST_F(UniversalTestBoard, ExpandersControlsAndStartLevels) {
  build();
  product->init0();
  // The display on GPIO 1 draws its first screen meanwhile, millions of
  // line writes: the log is taken as soon as the start rules ran, with room
  // enough that a loaded machine does not push the pad writes out of it.
  simulated->memory().setWriteLogCapacity(1u << 20);
  simulated->memory().clearWriteLog();
  product->init1();
  product->init2();
  product->init3();
  const std::vector<Write> start_writes = simulated->memory().writeLog();
  // The same four steps as in make(). The line checks below read the chips, so they need the
  // expanders written first.
  for (int step = 0; step < 4; ++step) product->i2c2.service();

  EXPECT_EQ(product->label.get(), "UniversalTest");
  EXPECT_EQ(product->detail.get(), "UniversalTest");
  for (const char* name : {"universal_test", "UniversalTest"}) EXPECT_TRUE(NodeFactory::has(name)) << name;
  PCF8575* expanders[] = {&product->control_1, &product->control_2, &product->control_3};
  for (int e = 0; e < 3; ++e) {
    EXPECT_EQ(expanders[e]->getParent(), &product->i2c2);
    EXPECT_EQ(expanders[e]->address.value.get(), 32 + e);
    for (const DigitalIO& channel : expanders[e]->channels) EXPECT_FALSE(channel.readonly.get());
  }
  // The explicit std::size_t gives the expected pair the same type as the one find() returns.
  EXPECT_EQ(find("Mux 129 256 Ena"), std::make_pair(0, std::size_t{13}));
  EXPECT_EQ(find("Address 8"), std::make_pair(1, std::size_t{12}));
  EXPECT_EQ(find("NZ8 Select CH1"), std::make_pair(2, std::size_t{11}));
  // Comparing addresses shows that the named member is the channel itself and not a copy, so
  // setting it drives the line.
  EXPECT_EQ(&product->probe_select, &product->control_2.channels[8]);

  // The controls in their order, with their defaults.
  std::vector<std::string> names;
  // Keeps the children that come after the source selection, in their order under the product.
  product->forEachChild<Node>([&](Node* child) {
    if (child->getIndex() > product->source.getIndex()) names.push_back(child->getName());
  });
  const std::vector<std::string> expected = {"current_source", "voltage_source", "nz8_enable",   "adc_1",
                                             "adc_2",          "adc_3",          "adc_4",        "vz5_enable",
                                             "vz5_dac_channel", "zek6_channel",  "zek6_enable",  "rz6_probe_enable",
                                             "rz6_probe_source", "xdisplay"};
  // Compares only the leading names, so further children may follow the listed ones. The min keeps
  // the range inside the vector when there are fewer; the comparison then fails instead of reading
  // past the end.
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + std::min(names.size(), expected.size())), expected);
  EXPECT_EQ(product->source.getSelectedLabel(), "None");
  EXPECT_EQ(product->source.options().size(), 4u);
  EXPECT_EQ(product->current_source.getSelectedLabel(), "None");
  EXPECT_EQ(product->current_2.getLabel(), "1.25uA");
  EXPECT_EQ(product->voltage_1.getLabel(), "-10V");
  EXPECT_EQ(product->rz6_probe_source.getSelectedLabel(), "GND");
  EXPECT_EQ(product->vz5_dac_channel.value.get(), 1);
  EXPECT_EQ(product->zek6_channel.value.get(), 1);
  EXPECT_EQ(product->zek6_enable.getLabel(), "ZEK6 Enable");
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(product->adc[i].label.get(), "Channel " + std::to_string(i + 1));
    EXPECT_FALSE(product->adc[i].value.get());
  }
  EXPECT_TRUE(product->xdisplay.hidden.get());

  // The start rules: no source, level code 0.
  EXPECT_FALSE(line("Source In Ena"));
  for (const char* level : {"In Value 0", "In Value 1", "In Value 2"}) EXPECT_FALSE(line(level)) << level;
  // Constructor defaults, and the lines that no rule set yet: released, high.
  for (const char* high : {"VZ5 Source Ena", "VZ5 Dac Sel", "NZ8 Select CH1", "NZ8 Select CH4", "Address 0",
                           "Address 11", "Probe Select", "Mux 1 128 Ena", "Source Switch"})
    EXPECT_TRUE(line(high)) << high;
  // "Address 0" read high above although its value was never set: the level is the released state
  // of the line, not a stored true.
  EXPECT_TRUE(product->address[0]->value.isUnset());
  EXPECT_TRUE(pin(0, 8)) << "an unlabelled channel";
  EXPECT_TRUE(pin(2, 15)) << "an unlabelled channel";

  // The bus pads, once the start rules ran.
  std::vector<Write> pads;
  for (const Write& w : start_writes)
    if (w.physical == 0x44E1097C || w.physical == 0x44E10978) pads.push_back(w);
  // Has to be fatal: with fewer than two entries, the unsigned pads.size() - 2 below would wrap
  // round and index far outside the vector.
  ASSERT_GE(pads.size(), 2u);
  // Only the last two writes to these pads are fixed, in this order; earlier writes to them are
  // allowed.
  EXPECT_EQ(pads[pads.size() - 2], (Write{0x44E1097C, 4, 0x73}));
  EXPECT_EQ(pads.back(), (Write{0x44E10978, 4, 0x73}));
}

// Follows the channel number to the lines. The rule works on channel - 1: bit 7 picks the
// multiplexer half, bits 4 to 7 go to "Address 4" to "Address 7", and bits 0 to 3 go to the group
// of the chosen half.
TEST_F(UniversalTestBoard, TheZek6ChannelDrivesMuxAndAddressLines) {
  make();
  // Changing the channel while the target is off changes no line.
  const std::vector<std::uint8_t> before = latches();
  product->zek6_channel.value.set(77);
  EXPECT_EQ(latches(), before);
  EXPECT_EQ(product->zek6_channel.value.get(), 77);

  // Back to channel 1 while the target is still off, so that enabling it routes a known channel.
  product->zek6_channel.value.set(1);
  product->zek6_enable.value.set(true);
  EXPECT_TRUE(line("I 256 Ena"));
  EXPECT_TRUE(line("NZ8 Source Sel"));

  struct Case {
    unsigned written, kept;
  };
  // Numbers outside 1 to 256 are pulled to the nearest end: 0 becomes 1 and 300 becomes 256. The
  // order matters, since the checks after the loop rely on channel 1 coming directly after 200.
  for (const Case c : {Case{0, 1}, Case{300, 256}, Case{128, 128}, Case{129, 129}, Case{200, 200}, Case{1, 1}}) {
    product->zek6_channel.value.set(static_cast<unsigned short>(c.written));
    const std::string context = "channel " + std::to_string(c.written);
    ASSERT_EQ(product->zek6_channel.value.get(), c.kept) << context;
    // Channel 200 gives 199, 0b11000111. Bit 7 selects the upper half, "Address 4" to "Address 7"
    // read 0, 0, 1, 1, and the low bits 0b0111 put "Address 0" to "Address 2" high and "Address 3"
    // low.
    const unsigned u = c.kept - 1;
    const bool high_half = (u >> 7) & 1u;
    EXPECT_EQ(line("Mux 129 256 Ena"), high_half) << context;
    EXPECT_EQ(line("Mux 1 128 Ena"), !high_half) << context;
    for (unsigned n = 4; n < 8; ++n) EXPECT_EQ(line("Address " + std::to_string(n)), ((u >> n) & 1u) != 0) << context;
    // The upper half takes its low four bits on "Address 0" to "Address 3", the lower half on
    // "Address 8" to "Address 11". The group not in use is not rewritten, which the checks after
    // the loop depend on.
    const unsigned group = high_half ? 0 : 8;
    for (unsigned n = 0; n < 4; ++n)
      EXPECT_EQ(line("Address " + std::to_string(group + n)), ((u >> n) & 1u) != 0) << context << " bit " << n;
  }
  // Channel 1 after 200: its group is all low, the other keeps channel
  // 200's low bits (0b111 on "Address 0" to "Address 2").
  expectAddress(8, 11, false, "channel 1");
  expectAddress(0, 2, true, "kept from channel 200");
  EXPECT_FALSE(line("Address 3"));

  // Channel 128 sets the low group, then 129 the high one; the low group stays.
  product->zek6_channel.value.set(128);
  // 128 - 1 is 0b01111111: the lower half, with all four low bits set.
  expectAddress(8, 11, true, "channel 128");
  EXPECT_TRUE(line("Mux 1 128 Ena"));
  product->zek6_channel.value.set(129);
  // 129 - 1 is 0b10000000, so bit 7 alone is set: the low group clears and "Address 7" stays high.
  expectAddress(0, 3, false, "channel 129");
  EXPECT_TRUE(line("Address 7"));
  EXPECT_TRUE(line("Mux 129 256 Ena"));
  EXPECT_FALSE(line("Mux 1 128 Ena"));
  expectAddress(8, 11, true, "the group of channel 128 after 129");

  // Switching the target off leaves the lines as they are.
  const std::vector<std::uint8_t> routed = latches();
  product->zek6_enable.value.set(false);
  // Channel 5 lies in the other half, so a rule still running would swap the two multiplexer lines
  // and the snapshots would differ.
  product->zek6_channel.value.set(5);
  EXPECT_EQ(latches(), routed);
}

// Enables the four targets in turn. Each switch clears the enable of the target before it, and the
// steps build on one another, so the lines expected at one point depend on what earlier targets
// left or released.
TEST_F(UniversalTestBoard, TheTargetsExcludeOneAnother) {
  make();
  product->zek6_enable.value.set(true);
  product->vz5_enable.value.set(true);
  EXPECT_FALSE(product->zek6_enable.value.get());
  EXPECT_TRUE(line("I 256 Ena")) << "the ZEK6 target's lines keep their state";
  EXPECT_FALSE(line("VZ5 Dac Sel"));
  EXPECT_FALSE(line("VZ5 Cal Sel"));
  EXPECT_FALSE(line("VZ5 Source Ena"));
  EXPECT_TRUE(line("Source Cal Sel"));
  EXPECT_TRUE(line("Source Cal Ena"));
  EXPECT_TRUE(line("VZ5 Source Sel"));
  EXPECT_FALSE(line("Probe Source Sel"));

  // The DAC channel's code on the "Out Value" lines, 0 off the table.
  const auto code = [this] {
    return unsigned(line("Out Value 0")) | unsigned(line("Out Value 1")) << 1 | unsigned(line("Out Value 2")) << 2;
  };
  EXPECT_EQ(code(), 4u) << "channel 1, the default";
  // Indexed by channel - 1. The codes do not follow the channel order: channel 2 gives 7 and
  // channel 5 gives 1.
  const unsigned codes[] = {4, 7, 6, 5, 1, 3, 2, 0};
  for (unsigned channel = 1; channel <= 8; ++channel) {
    product->vz5_dac_channel.value.set(static_cast<unsigned char>(channel));
    EXPECT_EQ(code(), codes[channel - 1]) << channel;
  }
  // Channel 8 left the code at 0, so channel 2 first raises it to 7; channel 9 must then really
  // write the 0.
  product->vz5_dac_channel.value.set(2);
  product->vz5_dac_channel.value.set(9);
  EXPECT_EQ(code(), 0u);
  EXPECT_TRUE(line("Source Cal Ena"));

  // NZ8: its ADC channel clears the others and writes its code.
  product->nz8_enable.value.set(true);
  EXPECT_FALSE(product->vz5_enable.value.get());
  EXPECT_TRUE(line("VZ5 Dac Sel")) << "the VZ5's rule releases its lines when it is switched off";
  EXPECT_TRUE(line("NZ8 Loop Ena"));
  EXPECT_FALSE(line("Source Cal Sel"));
  // The select line of a chosen ADC channel is low, and it goes high again when another channel
  // takes over. The same "Out Value" lines now carry the ADC code: 6 for the first channel, 4 for
  // the third, 3 for the fourth.
  product->adc[0].value.set(true);
  EXPECT_FALSE(line("NZ8 Select CH1"));
  EXPECT_EQ(code(), 6u);
  product->adc[2].value.set(true);
  EXPECT_FALSE(product->adc[0].value.get());
  EXPECT_FALSE(product->adc[1].value.get());
  EXPECT_FALSE(product->adc[3].value.get());
  EXPECT_EQ(code(), 4u);
  EXPECT_FALSE(line("NZ8 Select CH3"));
  EXPECT_TRUE(line("NZ8 Select CH1"));
  EXPECT_FALSE(line("Source In Ena")) << "no source selected";
  product->source.value.set("external");
  product->adc[3].value.set(true);
  EXPECT_EQ(code(), 3u);
  EXPECT_TRUE(line("Source In Ena"));

  // The RZ6 probe takes over from the NZ8, which clears its channels.
  product->rz6_probe_enable.value.set(true);
  EXPECT_FALSE(product->nz8_enable.value.get());
  for (const DigitalIO& channel : product->adc) EXPECT_FALSE(channel.value.get());
  EXPECT_FALSE(line("NZ8 Loop Ena"));
  EXPECT_TRUE(line("Probe Source Sel"));
  EXPECT_FALSE(line("Probe Select")) << "GND";
  product->rz6_probe_source.value.set("external_source");
  EXPECT_TRUE(line("Probe Select"));
  product->zek6_enable.value.set(true);
  EXPECT_FALSE(product->rz6_probe_enable.value.get());
  // The line is still high from "external_source", so following this change would show as a low
  // level.
  product->rz6_probe_source.value.set("gnd");
  EXPECT_TRUE(line("Probe Select")) << "the probe source is followed only while the probe is enabled";
}

TEST_F(UniversalTestBoard, SourceAndLevelSelections) {
  make();
  // The current and voltage selections share these three lines, with "In Value 0" as the lowest
  // bit. No source is selected during the level checks, so the level follows its selections
  // regardless of the source.
  const auto level = [this] {
    return unsigned(line("In Value 0")) | unsigned(line("In Value 1")) << 1 | unsigned(line("In Value 2")) << 2;
  };
  product->current_source.value.set("current_1");
  EXPECT_EQ(level(), 2u);
  product->voltage_source.value.set("voltage_2");
  EXPECT_EQ(level(), 3u) << "the selection changed last sets the lines";
  product->current_source.value.set("current_3");
  EXPECT_EQ(level(), 4u);
  product->voltage_source.value.set("voltage_0");
  EXPECT_EQ(level(), 0u);

  product->source.value.set("internal_voltage");
  EXPECT_TRUE(line("Source Switch"));
  EXPECT_TRUE(line("Internal Sel"));
  EXPECT_TRUE(line("Source In Ena"));
  product->source.value.set("internal_current");
  EXPECT_TRUE(line("Source Switch"));
  EXPECT_FALSE(line("Internal Sel"));
  // Comes after "internal_current", which left "Source Switch" high and "Internal Sel" low; those
  // levels show that "none" changes the input enable alone.
  product->source.value.set("none");
  EXPECT_FALSE(line("Source In Ena"));
  EXPECT_TRUE(line("Source Switch")) << "the switch lines stay as they were";
  EXPECT_FALSE(line("Internal Sel"));
  product->source.value.set("external");
  EXPECT_FALSE(line("Source Switch"));
  EXPECT_TRUE(line("Source In Ena"));
  // A name of no option comes back to the first option.
  product->source.value.set("bogus");
  // "external" had the input enabled, so the low line below shows that the rules also ran for the
  // corrected value.
  EXPECT_EQ(product->source.value.get(), "none");
  EXPECT_FALSE(line("Source In Ena"));
}

TEST_F(UniversalTestBoard, RemoteCalibrationsReachTheRulesThroughTheIOServer) {
  IOServer io_server(test::named(&root, "io_server"));
  // With this machine's own host name, the client's path leads back to the IO server created
  // above, so one process plays both sides.
  const std::string host = network::get_hostname();
  QNetClient client(test::named(&root, "qnet_client").set("hostname/value", host));
  make();
  io_server.init();
  client.init();
  // Waits for the server to be attached before the first request, since init() returning does not
  // yet mean that it is.
  ASSERT_TRUE(test::wait_until([&] { return io_server.isAttached(); }));

  std::string text;
  ASSERT_TRUE(client.readValueJSON("/universal_test/zek6_enable", text));
  EXPECT_EQ(text, "false");
  EXPECT_TRUE(client.writeValueJSON("/universal_test/source", "\"external\""));
  EXPECT_TRUE(client.writeValueJSON("/universal_test/zek6_enable", "true"));
  // The write reports success although the rule stores another number. A remote caller learns the
  // kept channel, 256, only by reading it back.
  EXPECT_TRUE(client.writeValueJSON("/universal_test/zek6_channel", "300"));
  EXPECT_EQ(product->source.value.get(), "external");
  EXPECT_TRUE(line("Source In Ena"));
  EXPECT_FALSE(line("Source Switch"));
  ASSERT_TRUE(client.readValueJSON("/universal_test/zek6_channel", text));
  EXPECT_EQ(text, "256");
  EXPECT_TRUE(line("Mux 129 256 Ena"));
  // 256 - 1 is 255, all eight bits set, so the upper group and the shared lines "Address 4" to
  // "Address 7" are all high.
  expectAddress(0, 7, true, "channel 256");
  // 2 - 1 is 1: the lower half, with only bit 0 set, which is "Address 8".
  EXPECT_TRUE(client.writeValueJSON("/universal_test/zek6_channel", "2"));
  EXPECT_FALSE(line("Mux 129 256 Ena"));
  EXPECT_TRUE(line("Address 8"));
  EXPECT_FALSE(line("Address 9"));
  // A text that is no number reads as 0, as every integer does; the rule
  // then corrects it to channel 1, so the write lands and the lines follow.
  EXPECT_TRUE(client.writeValueJSON("/universal_test/zek6_channel", "\"many\""));
  ASSERT_TRUE(client.readValueJSON("/universal_test/zek6_channel", text));
  EXPECT_EQ(text, "1");
  EXPECT_TRUE(line("Mux 1 128 Ena"));
  EXPECT_FALSE(line("Mux 129 256 Ena"));
  expectAddress(8, 11, false, "channel 1");
  // The client stops before the server it talks to, and both stop before TearDown destroys the
  // product they reach.
  client.stop();
  io_server.stop();
}

TEST_F(UniversalTestBoard, ThePagesShowTheFourTargetsAndTheSources) {
  make();
  HTML links("div");
  product->renderLinksHTML(links);
  // Fatal, because child(0) below needs an element to return.
  ASSERT_GE(links.childCount(), 1u);
  const HTML& control = links.child(0);
  EXPECT_EQ(test::attr(control, "path"), "/universal_test/plot");
  EXPECT_EQ(test::attr(control, "icon"), "timeline-bar-chart");
  EXPECT_EQ(test::attr(control, "label"), "Control");
  std::vector<std::string> legends;
  for (const HTML* legend : test::all(control, "legend")) legends.push_back(legend->text());
  EXPECT_EQ(legends, (std::vector<std::string>{"NZ8", "VZ5", "ZEK6", "RZ6 Probe"}));
  const std::vector<std::string> paths = test::paths_of(control);
  // A sample across the four targets, looked up by membership, so neither the order of the
  // controls nor extra ones matter here.
  const std::vector<std::string> shown = {
      "/universal_test/nz8_enable",      "/universal_test/adc_1",           "/universal_test/adc_4",
      "/universal_test/vz5_dac_channel", "/universal_test/zek6_channel",    "/universal_test/rz6_probe_source"};
  for (const std::string& path : shown)
    EXPECT_NE(std::find(paths.begin(), paths.end(), path), paths.end()) << path;

  HTML content("div");
  product->renderContentHTML(content);
  const HTML& tabs = content.child(0);
  EXPECT_EQ(tabs.tag(), "x-tabs");
  EXPECT_EQ(test::attr(tabs.child(0), "label"), "Configuration");
  EXPECT_EQ(test::attr(tabs.child(0), "path"), "/universal_test");
  const std::string page = test::written(content);
  // Compares positions in the written page, so the source selection has to come before the current
  // levels, and those before the voltage levels.
  EXPECT_LT(page.find("/universal_test/source"), page.find("/universal_test/current_source"));
  EXPECT_LT(page.find("/universal_test/current_source"), page.find("/universal_test/voltage_source"));
}

}  // namespace
