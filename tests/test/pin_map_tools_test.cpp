// The two pin-map tools of the test fixtures, owned by a small board on the
// simulated AM335x as a product would own them: the universal test tool's
// three 16-bit expanders on "i2c1", the 128-channel tool's two 8-bit
// expanders on "i2c2" and its lines on GPIO bank 0. The levels are read
// from the expander models' pins and the bank model.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/Root.h"
#include "core/member.h"
#include "devices/AM335X.h"
#include "formats/HTML.h"
#include "sim/GpioBank.h"
#include "sim/PortExpanderChip.h"
#include "support/BareRoot.h"
#include "support/ClockedTest.h"
#include "support/DeviceRoot.h"
#include "support/HtmlElements.h"
#include "support/SimulatedBoard.h"
#include "test/Tool128Channels.h"
#include "test/ToolUniversalTest.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A board that owns both tools, each on a bus of its own (their expanders
// share addresses).
class PinMapBoard : public AM335X {
 public:
  // The AM335X base is constructed before the members, so i2c1, i2c2 and gpio_0 already exist when
  // the tools take them. Keep the tools as members of the derived class, or they would be handed
  // peripherals that are not built yet.
  explicit PinMapBoard(const VTree& tree)
      : AM335X(tree),
        universal(member::tree(this, "universal"), i2c1),
        channels(member::tree(this, "channels"), gpio_0, i2c2) {}
  ToolUniversalTest universal;
  Tool128Channels channels;
};

// The simulated hardware belongs to the fixture, while the board under test is built later by
// make(). A test can therefore read the chips' pins and the bank directly and compare them with
// what the board's IOs say.
struct PinMapTools : test::ClockedTest {
  test::DeviceRoot device_root;
  test::SimulatedBoard simulated;
  std::unique_ptr<Root> root;
  std::unique_ptr<PinMapBoard> board;
  // The constructor argument is the number of 8-pin ports: 2 gives the 16 pins of a control
  // expander, 1 the 8 pins of the chips below. The pointers are shared with the simulated bus, so
  // the fixture can read a chip that the bus is talking to.
  std::shared_ptr<sim::QuasiPortChip> control_chips[3] = {std::make_shared<sim::QuasiPortChip>(2),
                                                          std::make_shared<sim::QuasiPortChip>(2),
                                                          std::make_shared<sim::QuasiPortChip>(2)};
  std::shared_ptr<sim::QuasiPortChip> address_chip = std::make_shared<sim::QuasiPortChip>(1);
  std::shared_ptr<sim::QuasiPortChip> current_chip = std::make_shared<sim::QuasiPortChip>(1);

  void SetUp() override {
    ClockedTest::SetUp();
    root = test::bare_root();
    ASSERT_NE(root, nullptr);
    // The three chips land on one bus at 0x20, 0x21 and 0x22, in the order of control_1 to
    // control_3. They must be attached before make() starts the board, because the tests expect
    // the expanders to find their chips and report themselves connected.
    for (unsigned i = 0; i < 3; ++i) simulated->addI2CBus("/dev/i2c1").attach(0x20 + i, control_chips[i]);
    simulated->addI2CBus("/dev/i2c2").attach(0x20, address_chip);
    simulated->addI2CBus("/dev/i2c2").attach(0x22, current_chip);
  }
  void TearDown() override {
    // The board is null when a test ended before make() built it, and it is stopped only if its
    // init() got through. The board goes before the root it was built under, and both go before
    // the base class tears down its own part.
    if (board && board->isInitialized()) board->stop();
    board.reset();
    root.reset();
    ClockedTest::TearDown();
  }
  // Built and started; both buses opened and given one update step.
  void make() {
    // The name "bench" becomes the first part of the paths the tests expect, as in
    // "/bench/i2c1/control_1".
    board = std::make_unique<PinMapBoard>(test::named(root.get(), "bench"));
    board->init();
    // Three service steps must bring a bus to state 3; the fourth is the update step. The function
    // returns void because a fatal ASSERT needs that.
    for (I2CBus* bus : {&board->i2c1, &board->i2c2}) {
      for (int step = 0; step < 3; ++step) bus->service();
      ASSERT_EQ(bus->serviceState(), 3);
      bus->service();
    }
  }
  // The pointer is dereferenced unchecked, so the path must be one that SetUp() added: "/dev/i2c1"
  // or "/dev/i2c2".
  sim::I2CBus& bus(const char* path) { return *simulated->i2cBus(path); }
  // The data of the sends to an address since the last clear.
  std::vector<Bytes> sends(const char* path, std::uint32_t address) {
    // Other kinds of transfer and other addresses are passed over, and the order on the bus is
    // kept. When nothing matches the result is an empty vector, which a test uses to show that an
    // expander was left alone.
    std::vector<Bytes> out;
    for (const auto& t : bus(path).transfers())
      if (t.address == address && t.kind == sim::I2CTransfer::Kind::send) out.push_back(t.data);
    return out;
  }
  sim::GpioBank& bank() { return *simulated->memory().model<sim::GpioBank>("gpio0"); }
};

// --- the universal test tool ------------------------------------------------------------

// The expander channel of a label, and the level of its pin on the chip.
struct Line {
  // The label is looked up on the driver's side, but pin() reads the chip's side, so a level
  // counts only once it has gone over the bus. Index 13, for example, is bit 5 of the second port
  // byte (13 / 8 = 1, 13 % 8 = 5).
  PCF8575* expander;
  unsigned index;
  sim::QuasiPortChip* chip;
  bool pin() const { return ((chip->pins().at(index / 8) >> (index % 8)) & 1u) != 0; }
  DigitalIO& io() const { return expander->channels[index]; }
};

// Lets a test name a line by its label, without knowing which expander or channel carries it. The
// lookup runs afresh at every call.
struct UniversalLines {
  PinMapTools& fixture;
  Line find(const std::string& label) const {
    ToolUniversalTest& tool = fixture.board->universal;
    // The position in this array pairs an expander with its chip: control_1 has address 32 (0x20),
    // where control_chips[0] is attached. Both orders have to change together.
    PCF8575* expanders[] = {&tool.control_1, &tool.control_2, &tool.control_3};
    for (unsigned e = 0; e < 3; ++e)
      for (unsigned i = 0; i < PCF8575::kChannels; ++i)
        if (expanders[e]->channels[i].label.get() == label) return {expanders[e], i, fixture.control_chips[e].get()};
    // An unknown label throws, which fails the test, instead of quietly reading some other pin.
    throw std::out_of_range("no line labelled " + label);
  }
  bool operator()(const std::string& label) const { return find(label).pin(); }
  // The number is appended directly, so the prefix must bring its own blank where the label has
  // one: "Address " and 8 give "Address 8", while "NZ8 Select CH" and 4 give "NZ8 Select CH4".
  bool operator()(const char* prefix, unsigned n) const { return find(prefix + std::to_string(n)).pin(); }
};

TEST_F(PinMapTools, TheUniversalToolsExpandersStandUnderTheBusWithTheirLabels) {
  make();
  ToolUniversalTest& tool = board->universal;
  EXPECT_EQ(tool.detail.get(), "Map pin UI with UT");
  // A configured detail wins over the default.
  const ToolUniversalTest configured(test::named(root.get(), "configured").set("detail", "Bench fixture"), board->i2c0);
  // The second tool sits on i2c0 because the expanders stand under their bus by name; on i2c1 it
  // would bring a second control_1 to control_3. What is checked here is the entry in its
  // configuration tree.
  ASSERT_NE(configured.getVTree().find("detail"), nullptr);
  EXPECT_EQ(*configured.getVTree().find("detail"), "Bench fixture");

  const PCF8575* expanders[] = {&tool.control_1, &tool.control_2, &tool.control_3};
  for (int i = 0; i < 3; ++i) {
    // The expanders are found under the bus, not under the tool that owns them, whereas the tool's
    // own controls keep the tool's path, as the end of this test shows.
    EXPECT_EQ(expanders[i]->getPath(), "/bench/i2c1/control_" + std::to_string(i + 1));
    EXPECT_EQ(expanders[i]->address.value.get(), 32 + i);
    EXPECT_TRUE(expanders[i]->connected.value.get());
  }
  const UniversalLines lines{*this};
  // Each label names its own channel ("Address 7" is channel 8 of control_1).
  const std::pair<const char*, std::pair<const PCF8575*, unsigned>> placed[] = {
      {"Address 0", {&tool.control_1, 0}},        {"Address 7", {&tool.control_1, 7}},
      {"In Value 2", {&tool.control_1, 12}},      {"Mux 129 256 Ena", {&tool.control_1, 13}},
      {"Mux 1 128 Ena", {&tool.control_1, 14}},   {"I 256 Ena", {&tool.control_1, 15}},
      {"Out Value 0", {&tool.control_2, 2}},      {"Source Cal Sel", {&tool.control_2, 6}},
      {"VZ5 Cal Sel", {&tool.control_2, 11}},     {"Address 8", {&tool.control_2, 12}},
      {"Address 11", {&tool.control_2, 15}},      {"Source In Ena", {&tool.control_3, 0}},
      {"Source Switch", {&tool.control_3, 2}},    {"NZ8 Source Sel", {&tool.control_3, 5}},
      {"NZ8 Loop Ena", {&tool.control_3, 6}},     {"NZ8 Select CH4", {&tool.control_3, 8}},
      {"NZ8 Select CH1", {&tool.control_3, 11}},
  };
  // The expander is compared by address and the channel by index. Since find() returns the first
  // match, a label that also stood on an earlier channel would show up here as a wrong place.
  for (const auto& [label, at] : placed) {
    const Line line = lines.find(label);
    EXPECT_EQ(line.expander, at.first) << label;
    EXPECT_EQ(line.index, at.second) << label;
  }
  // Channels 9 to 12 of "control_3" start high, the other lines low.
  for (unsigned n = 1; n <= 4; ++n) EXPECT_TRUE(lines("NZ8 Select CH", n)) << n;
  // These levels come from the chips' pins, so they show that the start values were really sent,
  // not merely stored in the IOs.
  for (const char* low : {"Source In Ena", "Source Switch", "NZ8 Source Sel", "I 256 Ena", "VZ5 Source Ena"})
    EXPECT_FALSE(lines(low)) << low;
  EXPECT_EQ(tool.enable.label.get(), "Keithley Input");
  EXPECT_FALSE(tool.enable.value.get());
  EXPECT_EQ(tool.selected_channel.label.get(), "Selected Channel");
  EXPECT_EQ(tool.selected_channel.getPath(), "/bench/universal/selected_channel");
}

TEST_F(PinMapTools, TheUniversalToolMapsTheSelectedChannelOnTheAddressAndMuxLines) {
  make();
  ToolUniversalTest& tool = board->universal;
  const UniversalLines lines{*this};
  // At start channel 1 (a = 0): the lower half, every address line low.
  EXPECT_EQ(tool.selected_channel.value.get(), 1);
  // Of the two mux enables one is high and the other low, depending on the half the channel lies
  // in. The test checks the pair together after each new selection.
  EXPECT_TRUE(lines("Mux 1 128 Ena"));
  EXPECT_FALSE(lines("Mux 129 256 Ena"));
  for (unsigned n = 0; n <= 11; ++n) EXPECT_FALSE(lines("Address ", n)) << n;

  // Channel 16 (a = 15): the low bits on "Address 8" .. "Address 11".
  tool.selected_channel.value.set(16);
  // 15 is 0x0F, so its four low bits are set and "Address 4" to "Address 7", which take the upper
  // bits, stay low.
  for (unsigned n = 8; n <= 11; ++n) EXPECT_TRUE(lines("Address ", n)) << n;
  for (unsigned n = 0; n <= 7; ++n) EXPECT_FALSE(lines("Address ", n)) << n;

  // Channel 129 (a = 128): the upper half; its low bits go to "Address 0"
  // .. "Address 3", and "Address 8" .. "Address 11" keep their levels.
  tool.selected_channel.value.set(129);
  // 128 is 0x80: only bit 7 is set, so "Address 7" is the one high line among the first eight. The
  // high levels on "Address 8" to "Address 11" are left over from channel 16, which shows that the
  // unused group is not rewritten.
  EXPECT_TRUE(lines("Mux 129 256 Ena"));
  EXPECT_FALSE(lines("Mux 1 128 Ena"));
  for (unsigned n = 0; n <= 6; ++n) EXPECT_FALSE(lines("Address ", n)) << n;
  EXPECT_TRUE(lines("Address 7"));
  for (unsigned n = 8; n <= 11; ++n) EXPECT_TRUE(lines("Address ", n)) << n;

  // Channel 0 wraps to the 256th (a = 255).
  tool.selected_channel.value.set(0);
  // Taking 1 from 0 in eight bits gives 255, or 0xFF: bit 7 selects the upper half and its eight
  // address lines all go high.
  EXPECT_TRUE(lines("Mux 129 256 Ena"));
  EXPECT_FALSE(lines("Mux 1 128 Ena"));
  for (unsigned n = 0; n <= 7; ++n) EXPECT_TRUE(lines("Address ", n)) << n;

  // Back to channel 1: the lower half's group takes the bits, the upper
  // half's keeps them.
  tool.selected_channel.value.set(1);
  // "Address 4" to "Address 7" serve both halves, so they fall from the previous 1s to 0. "Address
  // 0" to "Address 3" belong to the upper half and still show the 1s of channel 256.
  EXPECT_TRUE(lines("Mux 1 128 Ena"));
  for (unsigned n = 4; n <= 11; ++n) EXPECT_FALSE(lines("Address ", n)) << n;
  for (unsigned n = 0; n <= 3; ++n) EXPECT_TRUE(lines("Address ", n)) << n;

  // mapChannel takes the channel counted from 0.
  tool.mapChannel(0x9A);
  const unsigned a = 0x9A;
  EXPECT_TRUE(lines("Mux 129 256 Ena"));
  for (unsigned n = 0; n <= 7; ++n) EXPECT_EQ(lines("Address ", n), ((a >> n) & 1u) != 0) << n;
}

TEST_F(PinMapTools, TheUniversalToolsEnableSwitchesTheSourcePathInOrder) {
  make();
  ToolUniversalTest& tool = board->universal;
  const UniversalLines lines{*this};
  // The source switch set by hand: the enable sets it back first.
  lines.find("Source Switch").io().value.set(true);
  // Without this high level the enable would have nothing to change on the switch, and "Source
  // Switch" would be missing from the recorded order.
  ASSERT_TRUE(lines("Source Switch"));
  std::vector<std::string> order;
  for (const char* label : {"Source Switch", "NZ8 Source Sel", "I 256 Ena", "Source In Ena"}) {
    // The Line returned by find() is a temporary, but io() refers to the expander's own channel,
    // so the reference stays good after it is gone.
    DigitalIO& io = lines.find(label).io();
    io.value.get(EVENT_VALUE_CHANGED).connect([&order, label] { order.push_back(label); });
  }
  // Drops the sends made by the start and by setting the switch by hand, leaving just those of the
  // enable.
  bus("/dev/i2c1").clearTransfers();
  tool.enable.value.set(true);
  EXPECT_EQ(order, (std::vector<std::string>{"Source Switch", "NZ8 Source Sel", "I 256 Ena", "Source In Ena"}));
  // Each change goes out on its expander at once, in that order.
  std::vector<std::uint32_t> addresses;
  for (const auto& t : bus("/dev/i2c1").transfers())
    if (t.kind == sim::I2CTransfer::Kind::send) addresses.push_back(t.address);
  // "Source Switch", "NZ8 Source Sel" and "Source In Ena" sit on control_3 at 0x22, "I 256 Ena" on
  // control_1 at 0x20. Four separate sends show that the changes are not gathered into one write
  // per expander.
  EXPECT_EQ(addresses, (std::vector<std::uint32_t>{0x22, 0x22, 0x20, 0x22}));
  EXPECT_FALSE(lines("Source Switch"));
  for (const char* on : {"NZ8 Source Sel", "I 256 Ena", "Source In Ena"}) EXPECT_TRUE(lines(on)) << on;

  order.clear();
  tool.enable.value.set(false);
  // The switch is already low after turning on, so setting it low again raises no change event and
  // it does not appear. The other three go off in the same order in which they came on.
  EXPECT_EQ(order, (std::vector<std::string>{"NZ8 Source Sel", "I 256 Ena", "Source In Ena"}));
  for (const char* off : {"Source Switch", "NZ8 Source Sel", "I 256 Ena", "Source In Ena"})
    EXPECT_FALSE(lines(off)) << off;
  // The mux lines are no business of the enable.
  EXPECT_TRUE(lines("Mux 1 128 Ena"));
}

TEST_F(PinMapTools, TheUniversalToolShowsItsTwoControlsInline) {
  make();
  const ToolUniversalTest& tool = board->universal;
  HTML element;
  EXPECT_EQ(&tool.renderContentHTML(element), &element);
  ASSERT_EQ(element.childCount(), 2u);
  const IOBase* shown[] = {&tool.enable, &tool.selected_channel};
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(shown[i]->getPath());
    HTML expected;
    // The expected markup is rendered from the control itself, so the test fixes the added classes
    // and the order of the two controls, not the details of the preview. The path check below ties
    // the element to its control.
    shown[i]->renderPreviewHTML(expected).addClass("bp5-inline bp5-small compact");
    EXPECT_EQ(test::written(element.child(i)), test::written(expected.child(0)));
    EXPECT_EQ(test::paths_of(element.child(i)).front(), shown[i]->getPath());
  }
}

// --- the 128-channel tool -----------------------------------------------------------------

TEST_F(PinMapTools, The128ChannelToolsMembersAndExpanders) {
  make();
  Tool128Channels& tool = board->channels;
  EXPECT_EQ(tool.detail.get(), "Map pin UI with hawdware 128 channels");
  EXPECT_EQ(tool.enabled.label.get(), "Enabled");
  EXPECT_FALSE(tool.enabled.value.get());
  EXPECT_EQ(tool.selected_channel.label.get(), "Selected Channel");
  EXPECT_EQ(tool.inverted_keithley_enable.label.get(), "Keithley Enable");
  // The inverted enables hold the wanted state, not the line level: true means on, which is a low
  // line. The Keithley path thus starts on and both current ranges start off.
  EXPECT_TRUE(tool.inverted_keithley_enable.value.get());
  EXPECT_EQ(tool.inverted_current_1u25_enable.label.get(), "1u25 Enable");
  EXPECT_FALSE(tool.inverted_current_1u25_enable.value.get());
  EXPECT_EQ(tool.inverted_current_2m5_enable.label.get(), "2m5 Enable");
  EXPECT_FALSE(tool.inverted_current_2m5_enable.value.get());

  EXPECT_EQ(tool.address_select.getPath(), "/bench/i2c2/address_select");
  EXPECT_EQ(tool.address_select.address.value.get(), 32);
  for (const DigitalIO& pin : tool.address_select.channels) EXPECT_FALSE(I2CSlave::isInputChannel(pin));
  EXPECT_EQ(tool.current_select.getPath(), "/bench/i2c2/current_select");
  EXPECT_EQ(tool.current_select.address.value.get(), 34);
  // Comparing addresses proves that the member refers to the expander's own channel and is no
  // copy. The same holds for the four GPIO lines below, so a write through the tool reaches the
  // board's line.
  EXPECT_EQ(&tool.secondary_enable, &tool.current_select.channels[3]);
  EXPECT_EQ(tool.secondary_enable.label.get(), "Secondary_Enable");
  EXPECT_FALSE(I2CSlave::isInputChannel(tool.secondary_enable));
  EXPECT_EQ(&tool.primary_enable_line, &board->gpio_0[8]);
  EXPECT_EQ(&tool.keithley_line, &board->gpio_0[9]);
  EXPECT_EQ(&tool.current_1u25_line, &board->gpio_0[22]);
  EXPECT_EQ(&tool.current_2m5_line, &board->gpio_0[23]);
}

TEST_F(PinMapTools, The128ChannelToolKeepsTheChannelInRangeAndDrivesSevenAddressLines) {
  make();
  Tool128Channels& tool = board->channels;
  // The start value 0 already drove the lines, corrected to channel 1.
  EXPECT_EQ(tool.selected_channel.value.get(), 1);
  EXPECT_EQ(address_chip->pins(), Bytes{0x80});  // address 0; channel "8" released
  struct Case {
    unsigned char set;
    unsigned char kept;
    std::uint8_t address;
  };
  // The kept channel less 1 goes on the lines: 5 gives address 4 and pins 0x84, and 200 is held at
  // 128, which gives 127 and pins 0xFF. 0 is raised to 1, and 128 and 129 test both sides of the
  // upper limit.
  const Case cases[] = {{5, 5, 4}, {200, 128, 127}, {0, 1, 0}, {128, 128, 127}, {129, 128, 127}, {77, 77, 76}};
  for (const Case& c : cases) {
    // The cast makes the trace print a number; an unsigned char would be printed as a character.
    SCOPED_TRACE(static_cast<int>(c.set));
    tool.selected_channel.value.set(c.set);
    // The correction is written back to the same IO, so a reader sees the channel in use and not
    // the one asked for.
    EXPECT_EQ(tool.selected_channel.value.get(), c.kept);
    EXPECT_EQ(address_chip->pins(), Bytes{static_cast<std::uint8_t>(0x80 | c.address)});
    for (unsigned n = 0; n < 7; ++n)
      EXPECT_EQ(tool.address_select.channels[n].value.get(), ((c.address >> n) & 1u) != 0) << n;
    // The eighth channel is no address line. It stays unset through every case, and its released
    // pin is the 0x80 in each expected byte.
    EXPECT_TRUE(tool.address_select.channels[7].value.isUnset());
  }
}

TEST_F(PinMapTools, EnabledTurnsTheFourLinesIntoOutputsAndGivesTheirEnablesBack) {
  make();
  Tool128Channels& tool = board->channels;
  const unsigned lines[] = {8, 9, 22, 23};
  // Before: line 9 an output (set elsewhere), the others inputs.
  tool.keithley_line.output_enable.value.set(true);
  const bool before[] = {false, true, false, false};
  for (std::size_t i = 0; i < 4; ++i) ASSERT_EQ(bank().outputEnabled(lines[i]), before[i]) << lines[i];

  tool.enabled.value.set(true);
  for (unsigned line : lines) EXPECT_TRUE(bank().outputEnabled(line)) << line;
  // Turning on applied the inverted enables: Keithley on (line 9 low), the
  // two current ranges off (lines 22 and 23 high).
  EXPECT_FALSE(bank().level(9));
  // The level is the inverse of the enable: both current ranges are false, so their lines are
  // driven high.
  EXPECT_TRUE(bank().level(22));
  EXPECT_TRUE(bank().level(23));

  // The inverted enables change in between: the commands follow at once.
  tool.inverted_current_1u25_enable.value.set(true);
  EXPECT_FALSE(bank().level(22));
  tool.inverted_keithley_enable.value.set(false);
  EXPECT_TRUE(bank().level(9));

  tool.enabled.value.set(false);
  // The direction is checked twice, in the bank model and in the IO's own value, so the two cannot
  // drift apart unnoticed.
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(bank().outputEnabled(lines[i]), before[i]) << lines[i];
  for (std::size_t i = 0; i < 4; ++i)
    EXPECT_EQ(board->gpio_0[lines[i]].output_enable.value.get(), before[i]) << lines[i];
  // The commands keep their last levels.
  EXPECT_TRUE(tool.keithley_line.command.value.get());
  // Turning off gives back the directions but not the commands: the 1u25 enable was set to true in
  // between, so its command stays false, while the untouched 2m5 enable leaves its command true.
  EXPECT_FALSE(tool.current_1u25_line.command.value.get());
  EXPECT_TRUE(tool.current_2m5_line.command.value.get());

  // A second round saves what the first gave back.
  tool.current_2m5_line.output_enable.value.set(true);
  tool.enabled.value.set(true);
  tool.enabled.value.set(false);
  EXPECT_TRUE(bank().outputEnabled(23));
  EXPECT_FALSE(bank().outputEnabled(8));
  EXPECT_TRUE(bank().outputEnabled(9));
}

TEST_F(PinMapTools, AnInvertedEnableDrivesItsCommandAlsoWhileNotEnabled) {
  make();
  Tool128Channels& tool = board->channels;
  ASSERT_FALSE(tool.enabled.value.get());
  struct Case {
    // A reference, so that setting the case's IO acts on the tool's own member.
    DigitalIO& inverted;
    unsigned line;
  };
  const Case cases[] = {{tool.inverted_keithley_enable, 9},
                        {tool.inverted_current_1u25_enable, 22},
                        {tool.inverted_current_2m5_enable, 23}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Only a change acts: each round starts from the other level.
    const bool initial = c.inverted.value.get();
    // The Keithley enable starts true and goes false, true, false; the two current ranges start
    // false and go true, false, true. Every step is a real change, and both levels are covered for
    // each line.
    for (bool on : {!initial, initial, !initial}) {
      c.inverted.value.set(on);
      // The command is the inverse; the line stays an input.
      EXPECT_EQ(board->gpio_0[c.line].command.value.get(), !on);
      // The bank's output data is read here instead of the level, because the line is not driven
      // while it is an input. The bit is ready for the moment the output is enabled.
      EXPECT_EQ((bank().dataOut() >> c.line) & 1u, on ? 0u : 1u);
      EXPECT_FALSE(bank().outputEnabled(c.line));
    }
  }
}

TEST_F(PinMapTools, ApplyingTheInvertedEnablesSendsTheCurrentSelectPortAgainUnchanged) {
  make();
  Tool128Channels& tool = board->channels;
  // Never set, the secondary enable stays released.
  bus("/dev/i2c2").clearTransfers();
  // The port is sent although no value changed. With nothing set, all eight pins are released and
  // the byte is 0xFF.
  tool.applyInvertedEnables();
  EXPECT_EQ(sends("/dev/i2c2", 0x22), std::vector<Bytes>{{0xFF}});
  EXPECT_TRUE(tool.secondary_enable.value.isUnset());

  tool.secondary_enable.value.set(false);
  // Setting channel 3 low clears bit 3: 0xFF less 0x08 is 0xF7. The time stamp is kept to show
  // later that the same value was written again, and the clock has to move on in between for the
  // new stamp to be greater.
  const std::uint64_t stamp = tool.secondary_enable.value.timestamp();
  tick();
  // Removes the send caused by setting the value, so that the one found next comes from applying
  // the enables.
  bus("/dev/i2c2").clearTransfers();
  tool.applyInvertedEnables();
  EXPECT_EQ(sends("/dev/i2c2", 0x22), std::vector<Bytes>{{0xF7}});
  EXPECT_FALSE(tool.secondary_enable.value.get());
  EXPECT_GT(tool.secondary_enable.value.timestamp(), stamp);
  EXPECT_EQ(current_chip->latch(), Bytes{0xF7});
  // The address expander is not touched.
  EXPECT_TRUE(sends("/dev/i2c2", 0x20).empty());
}

TEST_F(PinMapTools, The128ChannelToolShowsItsTwoFieldsets) {
  make();
  const Tool128Channels& tool = board->channels;
  HTML element;
  EXPECT_EQ(&tool.renderContentHTML(element), &element);
  ASSERT_EQ(element.childCount(), 1u);
  const HTML& row = element.child(0);
  EXPECT_EQ(test::attr(row, "class"), "row grow-1 align-between justify-center");
  EXPECT_EQ(test::attr(row, "style"), "width: 100%; height: 100%;");
  ASSERT_EQ(row.childCount(), 2u);
  // The fieldsets are searched for in the whole row; the address comparison in the loop then
  // proves that they are the very elements inside the two columns, in the same order.
  const std::vector<const HTML*> fieldsets = test::all(row, "fieldset");
  ASSERT_EQ(fieldsets.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const HTML& column = row.child(i);
    EXPECT_EQ(test::attr(column, "class"), "column gaps");
    EXPECT_EQ(test::attr(column, "style"), "margin: 0.1em");
    ASSERT_EQ(column.childCount(), 1u);
    EXPECT_EQ(test::attr(column.child(0), "class"), "row gaps justify-center");
    ASSERT_EQ(column.child(0).childCount(), 1u);
    EXPECT_EQ(&column.child(0).child(0), fieldsets[i]);
  }

  const HTML& address = *fieldsets[0];
  ASSERT_EQ(address.childCount(), 3u);
  EXPECT_EQ(address.child(0).tag(), "legend");
  EXPECT_EQ(address.child(0).text(), "Address Select (1-128)");
  const IOBase* previews[] = {&tool.enabled, &tool.selected_channel};
  // Child 0 is the legend, so the two controls follow at 1 and 2.
  for (std::size_t i = 0; i < 2; ++i) {
    HTML expected;
    previews[i]->renderPreviewHTML(expected).addClass("bp5-inline bp5-small compact");
    EXPECT_EQ(test::written(address.child(i + 1)), test::written(expected.child(0)));
  }

  const HTML& current = *fieldsets[1];
  ASSERT_EQ(current.childCount(), 6u);
  EXPECT_EQ(current.child(0).text(), "Current Select");
  // The captions are those of the page and may differ from the IO's own label: "1.25µA" stands for
  // the IO labelled "1u25 Enable". The primary entry shows the command of its GPIO line directly,
  // so it is not inverted like the last three.
  const std::pair<const DigitalIO*, const char*> groups[] = {{&tool.primary_enable_line.command, "Primary Enable"},
                                                             {&tool.secondary_enable, "Secondary Enable"},
                                                             {&tool.inverted_current_1u25_enable, "1.25µA"},
                                                             {&tool.inverted_current_2m5_enable, "2.5mA"},
                                                             {&tool.inverted_keithley_enable, "Keithley Enable"}};
  for (std::size_t i = 0; i < 5; ++i) {
    const HTML& group = current.child(i + 1);
    SCOPED_TRACE(groups[i].second);
    EXPECT_EQ(test::attr(group, "path"), groups[i].first->getPath());
    EXPECT_EQ(test::attr(group, "label"), groups[i].second);
    // The class is searched for a part, since the group may carry further classes of its own.
    const std::string classes = test::attr(group, "class");
    EXPECT_NE(classes.find("bp5-inline compact"), std::string::npos) << classes;
  }
}

}  // namespace
