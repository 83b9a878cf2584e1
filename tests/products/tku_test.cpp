// The accelerator control interface on the simulated AM335x, its six
// expanders as chip models on "/dev/i2c2" and its display on "/dev/i2c1":
// its children and pin settings, the pads and lines it writes when built,
// the room command, the decoded rooms, the supervision states and their
// interlocks, inputs never read, the beam stops, its renderings, and the
// simulated accelerator on its lines.
#include "products/TKU.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/NodeFactory.h"
#include "core/Root.h"
#include "formats/HTML.h"
#include "sim/Accelerator.h"
#include "sim/GpioBank.h"
#include "sim/PortExpanderChip.h"
#include "sim/US2066Chip.h"
#include "support/BareRoot.h"
#include "support/DeviceRoot.h"
#include "support/HtmlElements.h"
#include "support/SimulatedBoard.h"
#include "support/StopAndDestroy.h"
#include "support/TimerClock.h"

namespace {

// The expanders by name, with their addresses, in construction order.
constexpr std::array<std::pair<const char*, unsigned>, 6> kTkuExpanders = {{{"transceiver_commands", 0x25},
                                                                          {"beam_stop_pos", 0x21},
                                                                          {"beam_stop", 0x22},
                                                                          {"faults", 0x24},
                                                                          {"oled_ctl", 0x26},
                                                                          {"switches", 0x27}}};
// The values index `chips`, `kTkuExpanders` and `tku_expander()` alike, so the three must keep
// this same order; a chip moved in one of them would have its levels set on another expander's
// pins.
enum TkuChip { kTransceivers, kPositions, kCommands, kFaults, kOledCtl, kSwitches };

// Fixture with the simulated board, a bare root and the chip models. SetUp() attaches the models,
// then a test calls make() for a started product or build() for one that is only constructed.
// Inputs are changed on the models with level(), levels() or setInput(), and reach the product
// when step() or readLines() is called.
struct TkuBoard : test::TimerClockedTest {
  test::DeviceRoot device;
  test::SimulatedBoard simulated;
  std::unique_ptr<Root> root;
  std::unique_ptr<TKU> product;
  std::array<std::shared_ptr<sim::QuasiPortChip>, 6> chips;
  // Kept here as well as on the bus, so that a test can read the rows the display shows.
  std::shared_ptr<sim::US2066Chip> oled = std::make_shared<sim::US2066Chip>();

  // The chips are on their buses before any product exists, so a test can set levels or silence a
  // chip before the first transfer.
  void SetUp() override {
    TimerClockedTest::SetUp();
    root = test::bare_root();
    ASSERT_NE(root, nullptr);
    for (std::size_t i = 0; i < chips.size(); ++i) {
      // The prefix names the chip's pins on the simulated analog side: pin 1 of "beam_stop" is
      // "tku/beam_stop/in0", the name the accelerator test drives.
      chips[i] = std::make_shared<sim::QuasiPortChip>(1, &simulated->analog(),
                                                      std::string("tku/") + kTkuExpanders[i].first);
      simulated->addI2CBus("/dev/i2c2").attach(kTkuExpanders[i].second, chips[i]);
    }
    simulated->addI2CBus("/dev/i2c1").attach(61, oled);
  }
  // The product goes before the root, because its tree has the root as parent; the base class is
  // torn down last, in the reverse order of SetUp().
  void TearDown() override {
    test::stop_and_destroy(product);
    root.reset();
    TimerClockedTest::TearDown();
  }
  // Constructs the product under the root without running a start pass, so the caller sees it with
  // nothing read and owns the result. The tree is taken by value: settings such as a label are
  // kept, while the name is set to "tku" here and fixes the paths the tests compare.
  std::unique_ptr<TKU> build(VTree tree = VTree()) {
    tree.setParent(root.get());
    tree.set("name", "tku");
    return std::make_unique<TKU>(tree);
  }
  // Built and started, the bus opened but no expander read yet.
  void make(VTree tree = VTree()) {
    // ASSERT_EQ at the end needs a function returning void, so the product goes into the member
    // instead of being returned as build() does.
    product = build(std::move(tree));
    // The four start passes run in this order; the pads, the stored room and the default levels
    // are in place after them.
    product->init0();
    product->init1();
    product->init2();
    product->init3();
    // Three services bring the bus to state 3, where it is open and the next service is the first
    // transfer. Tests of inputs never read depend on stopping exactly here.
    for (int step = 0; step < 3; ++step) product->i2c2.service();
    ASSERT_EQ(product->i2c2.serviceState(), 3);
  }
  using TimerClockedTest::step;
  // One update of the expanders (write, then read of the inputs).
  void step() { product->i2c2.service(); }
  // The GPIO inputs read as the control loop reads them.
  void readLines() {
    // The lines the product uses in these tests lie in these three banks; a line in a further bank
    // would need its bank added here to be read.
    for (GPIOModule* bank : {&product->gpio_0, &product->gpio_1, &product->gpio_2}) bank->readChannels();
  }
  // The result is dereferenced at once, so the name has to be one of the machine's banks, such as
  // "gpio2".
  sim::GpioBank& bank(const char* name) { return *simulated->memory().model<sim::GpioBank>(name); }
  // Pins count from 1 as on the expander's labels, the model's from 0: pin 4 of "faults" is level
  // 3 here and `channels[3]` in the product.
  void level(TkuChip chip, int pin, bool high) { chips[chip]->setLevel(pin - 1, high); }
  // Bit 0 is pin 1 and bit 7 is pin 8, so 0x18 raises pins 4 and 5 and lowers the other six.
  void levels(TkuChip chip, std::uint8_t pins) {
    for (int pin = 1; pin <= 8; ++pin) level(chip, pin, (pins >> (pin - 1)) & 1);
  }
  // Register writes since the last clearWriteLog(), in the order they were made, with `from`
  // inside the range and `to` outside it.
  std::vector<std::pair<std::uint64_t, std::uint32_t>> writes(std::uint64_t from, std::uint64_t to) {
    std::vector<std::pair<std::uint64_t, std::uint32_t>> out;
    for (const auto& write : simulated->memory().writeLog())
      if (write.physical >= from && write.physical < to) out.emplace_back(write.physical, write.value);
    return out;
  }
};

// Gives the expander for a place in `kTkuExpanders` or a TkuChip value. The index is not checked
// and must be below 6.
PCF8574& tku_expander(TKU& product, std::size_t i) {
  PCF8574* expanders[] = {&product.transceiver_commands, &product.beam_stop_pos, &product.beam_stop,
                          &product.faults,               &product.oled_ctl,      &product.switches};
  return *expanders[i];
}

// Compares the product's texts, order of children and pin settings with tables written out by
// hand, so that a renamed, moved or relabelled item shows up here.
TEST_F(TkuBoard, ItsChildrenPinsAndLinesWithTheirTexts) {
  EXPECT_TRUE(NodeFactory::has("tku"));
  EXPECT_TRUE(NodeFactory::has("TKU"));
  {
    // A first product, taken no further than init0(), shows the default label. It is gone at the
    // closing brace, before make() builds another "tku" under the same root.
    auto plain = build();
    plain->init0();
    EXPECT_EQ(plain->getLabel(), "TKU");
  }
  make(VTree().set("label", "Bench TKU"));
  // The configuration wins over the defaults.
  EXPECT_EQ(product->getLabel(), "Bench TKU");
  EXPECT_EQ(product->detail.get(), "Accelerator Control Interface");

  EXPECT_EQ(product->oled.getPath(), "/tku/i2c1/oled");
  EXPECT_EQ(product->oled.getLabel(), "OLED");
  EXPECT_EQ(product->oled.address.value.get(), 61);
  EXPECT_EQ(product->oled.lines.value.get(), 2);
  for (std::size_t i = 0; i < kTkuExpanders.size(); ++i) {
    const PCF8574& expander = tku_expander(*product, i);
    EXPECT_EQ(expander.getPath(), std::string("/tku/i2c2/") + kTkuExpanders[i].first);
    EXPECT_EQ(expander.address.value.get(), static_cast<int>(kTkuExpanders[i].second));
  }
  EXPECT_EQ(product->transceiver_commands.detail.get(),
            "Controls the output enable and directions of various transceivers.");

  // The children from `room_select_mode` to the end of the list, in order. A child added among
  // them or after them changes the count and has to be entered both here and in `labels`.
  const char* const names[] = {"room_select_mode", "room_internal_select", "room_internal_command",
                               "room_select_command", "room_select_readback", "beam_stop_room_0",
                               "beam_stop_room_1", "beam_stop_room_2", "beam_stop_room_3", "beam_ready_state",
                               "power_24v_relay_state", "power_24v_beam_stop_state", "connector_state",
                               "beam_stop_relay_state", "hard_interlock_state", "soft_interlock_state",
                               "monitor_q_state", "monitor_i_state", "power_relay_24v_interlock",
                               "power_beam_stop_24v_interlock", "signal_connection_interlock",
                               "beam_stop_relay_state_interlock", "hard_interlock_interlock",
                               "soft_interlock_interlock", "room_select_interlock"};
  const std::vector<Node*> children = product->childrenByIndex<Node>();
  auto at = std::find(children.begin(), children.end(), &product->room_select_mode);
  // Also covers a search that found nothing, where the distance is 0 instead of 25. It has to stop
  // the test, since `at[i]` below would otherwise run past the vector.
  ASSERT_EQ(children.end() - at, static_cast<long>(std::size(names)));
  for (std::size_t i = 0; i < std::size(names); ++i) EXPECT_EQ(at[i]->getNameString(), names[i]);
  // Runs parallel to `names`. A state and its interlock can share a label, as "Hard Interlock"
  // does, which is why a failure prints the name.
  const char* const labels[] = {"Room Select Mode", "Room Select", "Internal Command", "Room Command",
                                "Room Readback", "Beam Stop 0", "Beam Stop 1", "Beam Stop 2", "Beam Stop 3",
                                "Beam Ready State", "+24V Relay", "+24V Beam Stop", "EKU Connector",
                                "Beam Stop Relay State", "Hard Interlock", "Soft Interlock", "Monitor Q Mode",
                                "Monitor I Mode", "24V Relay Power", "24V Beam Stop Power",
                                "Signal Cable Disconnect", "Beam Stop Relay Welded", "Hard Interlock",
                                "Soft Interlock", "Room Select Mismatch"};
  for (std::size_t i = 0; i < std::size(labels); ++i) EXPECT_EQ(at[i]->getLabel(), labels[i]) << names[i];
  // The stops are hidden as children of their own; their states are shown in the room fieldsets of
  // the "Room Control" tab instead.
  for (std::size_t room = 0; room < TKU::kRooms; ++room) EXPECT_TRUE(product->beamStop(room).hidden.get());
  EXPECT_EQ(product->room_select_mode.detail.get(), "Shows the origin of the room select command.");
  EXPECT_TRUE(product->room_select_mode.readonly.get());
  EXPECT_TRUE(product->room_select_command.readonly.get());
  EXPECT_TRUE(product->connector_state.readonly.get());
  // The one room value here that can be written. It is stored with the configuration, which is how
  // a room set earlier comes back at the next start.
  EXPECT_FALSE(product->room_internal_command.readonly.get());
  EXPECT_EQ(product->room_internal_command.store.get(), "config");
  // The select's options are its four buttons.
  ASSERT_EQ(product->room_internal_select.options().size(), 4u);
  // An option's name is the text the select takes as its value, so room 2 is both the button "2"
  // and the value "2".
  for (int n = 0; n < 4; ++n) {
    EXPECT_EQ(product->room_internal_select.options()[n]->getNameString(), std::to_string(n));
    EXPECT_EQ(product->room_internal_select.options()[n]->getLabel(), std::to_string(n));
  }

  // The pins: label, and read-only (inputs) or a default level (outputs).
  struct Pin {
    TkuChip chip;
    // Counted from 1 as on the chip; the lookup below subtracts 1.
    int pin;
    const char* label;
    int kind;  // 0 input, 1 output low, 2 output high, 3 label only
  };
  // Kinds 1 and 2 are the levels the transceivers start with. Pins 4 and 6 are the two high ones,
  // which give the latch value 0x28 checked in the pad test.
  const Pin pins[] = {{kTransceivers, 1, "Beam Status Float", 1},   {kTransceivers, 2, "Beam Status Transmit", 1},
                      {kTransceivers, 3, "Room Command Float", 1},  {kTransceivers, 4, "Room Command Transmit", 2},
                      {kTransceivers, 5, "Reserved Output Float", 1}, {kTransceivers, 6, "Reserved Output Transmit", 2},
                      {kTransceivers, 7, "Enable Status Float", 1}, {kTransceivers, 8, "Enable Status Transmit", 1},
                      {kPositions, 1, "Beam Stop In 0", 0},         {kPositions, 2, "Beam Stop Out 0", 0},
                      {kPositions, 7, "Beam Stop In 3", 0},         {kPositions, 8, "Beam Stop Out 3", 0},
                      {kCommands, 1, "Beam Stop Command 0", 0},     {kCommands, 4, "Beam Stop Command 3", 0},
                      {kFaults, 1, "24V relay fault", 0},           {kFaults, 2, "24V beamstop fault", 0},
                      {kFaults, 4, "Top connect fault", 0},         {kFaults, 5, "Bottom connect fault", 0},
                      {kFaults, 6, "K8 relay ok", 0},               {kFaults, 7, "Hard interlock fault", 0},
                      {kFaults, 8, "Soft interlock fault", 0},      {kOledCtl, 1, "OLED SA0", 3},
                      {kOledCtl, 2, "OLED reset", 3},               {kSwitches, 1, "Q Monitor 0-20mA (SW6)", 0},
                      {kSwitches, 2, "I Monitor 0-20mA (SW7)", 0},  {kSwitches, 3, "Beam Ready Bypass (SW2)", 0},
                      {kSwitches, 4, "Internal Room Select (SW3)", 0}};
  for (const Pin& p : pins) {
    const DigitalIO& channel = tku_expander(*product, p.chip).channels[p.pin - 1];
    SCOPED_TRACE(channel.getPath());
    EXPECT_EQ(channel.getLabel(), p.label);
    // Checked in both directions: an input has to be one, and an output or a pin with only a label
    // must not have become one.
    EXPECT_EQ(I2CSlave::isInputChannel(channel), p.kind == 0);
    if (p.kind == 1 || p.kind == 2) EXPECT_EQ(channel.value.get(), p.kind == 2);
    // These two pins get a label but no level from the product, so their value stays unset.
    if (p.kind == 3) EXPECT_TRUE(channel.value.isUnset());
  }
  // The beam stops' inputs: command pin N+1, in 2N+1, out 2N+2.
  HTML content("div");
  // The rendering lists the state and then the three channels the stop reads, which reveals its
  // wiring. For room 2 that is command pin 3, in pin 5 and out pin 6.
  product->beam_stop_room_2.renderContentHTML(content);
  std::vector<std::string> paths;
  test::collect_paths(content, paths);
  const std::vector<std::string> stop_2 = {"/tku/beam_stop_room_2/state", "/tku/i2c2/beam_stop/3",
                                           "/tku/i2c2/beam_stop_pos/5", "/tku/i2c2/beam_stop_pos/6"};
  EXPECT_EQ(paths, stop_2);
  ASSERT_EQ(content.childCount(), 4u);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_NE(test::attr(content.child(i), "class").find("bp5-inline"), std::string::npos);
  EXPECT_EQ(product->beam_stop_room_2.state.getLabel(), "Beam Stop State");
  // BeamStop has a `state` of its own beside the one it inherits from Component, and a lookup by
  // name has to find its own.
  EXPECT_EQ(product->beam_stop_room_2.findChild("state"), &product->beam_stop_room_2.state);

  // The lines: labels and the two details.
  const std::pair<const GPIOModule::Channel*, const char*> lines[] = {
      {&product->gpio_2[22], "Room Select Command 0"}, {&product->gpio_2[24], "Room Select Command 1"},
      {&product->gpio_1[14], "Room Selected Command 0"}, {&product->gpio_0[27], "Room Selected Command 1"},
      {&product->gpio_2[1], "Room Select Readback 0"}, {&product->gpio_0[22], "Room Select Readback 1"},
      {&product->gpio_2[9], "Beam Ready"},             {&product->gpio_2[8], "Beam Enabled"},
      {&product->gpio_2[10], "Beam Enable Room 0"},    {&product->gpio_0[23], "Beam Enable Room 1"},
      {&product->gpio_0[26], "Beam Enable Room 2"},    {&product->gpio_1[15], "Beam Enable Room 3"},
      {&product->gpio_1[13], "Beam Energy Input"},     {&product->gpio_2[6], "Reserved Input"},
      {&product->gpio_2[14], "Reserved Output"}};
  for (const auto& [channel, label] : lines) EXPECT_EQ(channel->getLabel(), label) << channel->getPath();
  EXPECT_EQ(product->gpio_2[9].detail.get(), "Used by the accelerator to indicate that it is ready to extracting beam.");
  EXPECT_EQ(product->gpio_2[8].detail.get(),
            "Ideally the accelerator sends this signal to indicate it is extracting beam.");
}

// The order is read from the log of register writes: the I2C pads, the product's own pads, then
// the writes of the GPIO bank. A bank write ahead of the pads would drive a line whose pad is not
// yet set up.
TEST_F(TkuBoard, BuildingWritesThePadsInOrderThenDrivesTheEnableLineAndTheTransceiverDefaults) {
  // The I2C pads as the board writes them for both buses.
  simulated->memory().clearWriteLog();
  {
    // A board without the product gives the I2C part of the expected list, so that part follows
    // the board's code instead of being copied here. The log is cleared after construction to keep
    // the two pad functions alone.
    auto board = std::make_unique<AM335X>(VTree(root.get()).set("name", "bare"));
    simulated->memory().clearWriteLog();
    board->pinMuxI2C1();
    board->pinMuxI2C2();
  }
  std::vector<std::pair<std::uint64_t, std::uint32_t>> expected =
      writes(AM335X::kControlModule, AM335X::kControlModule + 0x2000);
  // With nothing logged, the search below would pass on the product's pads alone.
  ASSERT_FALSE(expected.empty());
  // Offsets in the control module with the values written, in the order the product writes them.
  // The last entry, 0x890 with 0x37, serves further down as the mark that the pads are finished.
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> pads = {
      {0x8E0, 0x2F}, {0x8E8, 0x2F}, {0x838, 0x27}, {0x82C, 0x27}, {0x88C, 0x27}, {0x820, 0x27},
      {0x8AC, 0x27}, {0x8A8, 0x27}, {0x898, 0x27}, {0x824, 0x27}, {0x828, 0x27}, {0x83C, 0x27},
      {0x830, 0x27}, {0x8A0, 0x27}, {0x8C0, 0x2F}, {0x890, 0x37}};
  for (const auto& [offset, value] : pads) expected.emplace_back(AM335X::kControlModule + offset, value);

  // Built, the line is an output driven high; the bank writes it once it
  // is mapped in the start passes, after the pads.
  {
    // Construction alone sets the two values; no register is looked at, since the start passes
    // have not run.
    auto built = build();
    EXPECT_TRUE(built->gpio_2[2].output_enable.value.get());
    EXPECT_TRUE(built->gpio_2[2].command.value.get());
  }
  // From here on the log holds the writes of one product, from its construction to the opened bus.
  simulated->memory().clearWriteLog();
  make();
  const std::vector<std::pair<std::uint64_t, std::uint32_t>> control =
      writes(AM335X::kControlModule, AM335X::kControlModule + 0x2000);
  ASSERT_GE(control.size(), expected.size());
  // The board's own writes come first; the product's are the last.
  auto tail = std::search(control.begin(), control.end(), expected.begin(), expected.end());
  // std::search wants the whole sequence in one piece and in order, so a missing pad, two swapped
  // pads or another control module write in between all fail.
  EXPECT_NE(tail, control.end());
  const auto log = simulated->memory().writeLog();
  constexpr std::uint64_t kGpio2 = 0x481AC000;
  // The size of the log stands for "not found" in both, as no entry has that index.
  std::size_t last_pad = log.size(), line_out = log.size();
  // Each match overwrites the one before, so this keeps the last write of the pad, while
  // `line_out` below keeps the first write that fits.
  for (std::size_t i = 0; i < log.size(); ++i)
    if (log[i].physical == AM335X::kControlModule + 0x890 && log[i].value == 0x37) last_pad = i;
  // Without a real index for the last pad, the order check below would compare against the end of
  // the log.
  ASSERT_NE(last_pad, log.size());
  for (std::size_t i = 0; i < log.size(); ++i) {
    // Passes over writes outside the 4 KiB register window of bank 2.
    if (log[i].physical < kGpio2 || log[i].physical >= kGpio2 + 0x1000) continue;
    EXPECT_GT(i, last_pad) << "a bank write before the pads";
    // A 0 bit in the output enable register makes the pin an output, so the first value with bit 2
    // clear is the moment the enable line starts to be driven.
    if (log[i].physical == kGpio2 + GPIOModule::GPIO_OE && (log[i].value & (1u << 2)) == 0 && line_out == log.size())
      line_out = i;
  }
  EXPECT_NE(line_out, log.size());
  // The log gives the order, the bank model the outcome: the line ends up as an output at high
  // level.
  EXPECT_TRUE(bank("gpio2").outputEnabled(2));
  EXPECT_TRUE(bank("gpio2").level(2));
  // On the chip: "Room Command Transmit" and "Reserved Output Transmit" high.
  step();
  // 0x28 is bits 3 and 5, thus pins 4 and 6; the other six transceiver pins are outputs at low
  // level.
  EXPECT_EQ(chips[kTransceivers]->latch().at(0), 0x28);
  // The reserved output's driver is on at start, its command left alone.
  EXPECT_TRUE(product->reserved_output_line.output_enable.value.get());
  EXPECT_TRUE(bank("gpio2").outputEnabled(14));
  // The driver is on but the level stays low, because nothing has set the command.
  EXPECT_FALSE(bank("gpio2").level(14));
}

// Follows one value through its three forms: the stored number, the select's text and the two
// lines. No bus service or line read is made in between, so the change itself has to drive the
// lines.
TEST_F(TkuBoard, TheRoomCommandIsClampedSelectedAndDrivenOntoTheLines) {
  make();
  EXPECT_EQ(product->room_internal_command.value.get(), 0);
  EXPECT_EQ(product->room_internal_select.value.get(), "0");
  struct Case {
    const char* written;
    int kept;
    bool bit_0, bit_1;
  };
  for (const Case& c : {Case{"7", 3, true, true}, Case{"-2", 0, false, false}, Case{"1", 1, true, false},
                        Case{"2", 2, false, true}, Case{"3", 3, true, true}, Case{"0", 0, false, false}}) {
    SCOPED_TRACE(c.written);
    product->room_internal_command.value.setFromText(c.written);
    EXPECT_EQ(product->room_internal_command.value.get(), c.kept);
    EXPECT_EQ(product->room_internal_select.value.get(), std::to_string(c.kept));
    // Checked for every value, because a level in the bank reaches the pad only while its driver
    // is enabled.
    EXPECT_TRUE(bank("gpio2").outputEnabled(22));
    EXPECT_TRUE(bank("gpio2").outputEnabled(24));
    EXPECT_EQ(bank("gpio2").level(22), c.bit_0);
    EXPECT_EQ(bank("gpio2").level(24), c.bit_1);
  }

  // A room button stores its number, which reaches the select and the lines.
  product->room_2_button.value.set(true);
  EXPECT_EQ(product->room_internal_command.value.get(), 2);
  EXPECT_EQ(product->room_internal_select.value.get(), "2");
  EXPECT_FALSE(bank("gpio2").level(22));
  EXPECT_TRUE(bank("gpio2").level(24));
  // Pressed without the test releasing button 2 first: the latest press decides the room.
  product->room_1_button.value.set(true);
  EXPECT_EQ(product->room_internal_command.value.get(), 1);
  EXPECT_TRUE(bank("gpio2").level(22));
  EXPECT_FALSE(bank("gpio2").level(24));
}

// First runs two writers against each other and compares the end state, then follows a single
// change through the register log to show that it happens in one step.
TEST_F(TkuBoard, TwoWritersOfTheRoomLeaveTheLinesOnTheRoomThatStands) {
  make();
  // Two requests setting the room at the same moment: whichever value stays
  // in the command, the lines name that room once both are done.
  int mismatches = 0;
  // The threads meet at a different point in each round, so many rounds are needed to hit a bad
  // interleaving; the loop ends at the first mismatch to report it once.
  for (int round = 0; round < 3000 && mismatches == 0; ++round) {
    // Back to room 0, so that whichever thread comes first has a real change to make.
    product->room_internal_command.value.set(0);
    std::thread one([this] { product->room_internal_command.value.set(1); });
    std::thread two([this] { product->room_internal_command.value.set(2); });
    one.join();
    two.join();
    const int room = product->room_internal_command.value.get();
    const bool bit_0 = bank("gpio2").level(22), bit_1 = bank("gpio2").level(24);
    if (bit_0 != ((room & 1) != 0) || bit_1 != ((room & 2) != 0)) {
      ++mismatches;
      ADD_FAILURE() << "round " << round << ": command " << room << ", lines " << bit_0 << bit_1;
    }
  }

  // From room 1 to room 2 both bits change in one write of the bank: the
  // lines never pass through room 0 or room 3.
  constexpr std::uint64_t kGpio2 = 0x481AC000;
  // Set before the log is cleared, so the log holds the change from 1 to 2 and nothing of the way
  // to room 1.
  product->room_internal_command.value.set(1);
  simulated->memory().clearWriteLog();
  product->room_internal_command.value.set(2);
  const std::uint32_t bits = (1u << 22) | (1u << 24);
  // Just the first write that can move a level is examined, as it has to carry the whole change
  // already.
  bool first = true;
  for (const auto& [address, value] : writes(kGpio2, kGpio2 + 0x1000)) {
    // A write of the output enable register changes no output level, so it may come before the
    // data.
    if (address == kGpio2 + GPIOModule::GPIO_OE) continue;
    if (first) {
      EXPECT_EQ(address, kGpio2 + GPIOModule::GPIO_DATAOUT);
      // One value of the data register has bit 22 clear and bit 24 set. Setting one bit and
      // clearing the other in two separate writes would show room 3 or room 0 in between and fail
      // here.
      EXPECT_EQ(value & bits, 1u << 24);
    }
    first = false;
  }
  // With no data write in the log, the loop would have checked nothing.
  EXPECT_FALSE(first) << "no write of the lines";
  EXPECT_FALSE(bank("gpio2").level(22));
  EXPECT_TRUE(bank("gpio2").level(24));
}

// The room comes from the configuration tree, and the start passes alone have to bring it to the
// select and the lines; the test makes no write and no bus update after make().
TEST_F(TkuBoard, AStoredRoomCommandIsDrivenAtStart) {
  make(VTree().set("room_internal_command/value", "1"));
  EXPECT_EQ(product->room_internal_command.value.get(), 1);
  EXPECT_EQ(product->room_internal_select.value.get(), "1");
  EXPECT_TRUE(bank("gpio2").level(22));
  EXPECT_FALSE(bank("gpio2").level(24));
}

// Both room numbers are decoded as bit 0 plus twice bit 1, each from its own pair of lines.
TEST_F(TkuBoard, TheSelectedRoomAndItsReadbackDecodeTheirLines) {
  // Bit 0 read true, bit 1 never read: room 1.
  auto built = build();
  // Sets the value in the product directly and calls the update by hand, as no bank is mapped yet.
  // The other bit is still unset and has to count as 0.
  built->room_selected_command_0_line.readback.value.set(true);
  built->updateRoomSelectCommand();
  EXPECT_EQ(built->room_select_command.value.get(), 1);
  built->room_select_readback_1_line.readback.value.set(true);
  built->updateRoomSelectReadback();
  // Bit 1 alone is true, so the number is 2.
  EXPECT_EQ(built->room_select_readback.value.get(), 2);
  // Destroyed before make() puts another "tku" under the same root.
  built.reset();

  make();
  struct Case {
    bool selected_0, selected_1, readback_0, readback_1;
    int selected, readback;
  };
  // The first and third cases give the two pairs different rooms, such as selected 1 with readback
  // 2, so an exchange of the pairs or of the bits within one shows up.
  for (const Case& c : {Case{true, false, false, true, 1, 2}, Case{true, true, true, true, 3, 3},
                        Case{false, true, true, false, 2, 1}, Case{false, false, false, false, 0, 0}}) {
    SCOPED_TRACE(std::to_string(c.selected) + " " + std::to_string(c.readback));
    // The two bits of the selected room sit in different banks, gpio1 and gpio0, as do those of
    // the readback.
    bank("gpio1").setInput(14, c.selected_0);
    bank("gpio0").setInput(27, c.selected_1);
    bank("gpio2").setInput(1, c.readback_0);
    bank("gpio0").setInput(22, c.readback_1);
    // setInput() changes the level at the pin; the product decodes it once the banks are read.
    readLines();
    EXPECT_EQ(product->room_select_command.value.get(), c.selected);
    EXPECT_EQ(product->room_select_readback.value.get(), c.readback);
  }
}

// The bypass is looked at first: with it on, the state is "ready_bypassed" whether or not the beam
// ready line is high. The line decides when the bypass is off.
TEST_F(TkuBoard, TheBypassSwitchMakesTheBeamReadyWhateverTheAcceleratorSays) {
  make();
  // Gives the four switches a known low level before the first read.
  levels(kSwitches, 0x00);
  struct Case {
    bool bypass, beam_ready;
    const char* state;
    const char* colour;
  };
  for (const Case& c : {Case{true, false, "ready_bypassed", "blue"}, Case{true, true, "ready_bypassed", "blue"},
                        Case{false, true, "beam_ready", "green"}, Case{false, false, "not_ready", "red"}}) {
    SCOPED_TRACE(c.state);
    level(kSwitches, 3, c.bypass);
    bank("gpio2").setInput(9, c.beam_ready);
    // The two inputs come in by different ways, the bypass over the expander and beam ready over a
    // GPIO line, so both have to be refreshed before the state is compared.
    step();
    readLines();
    EXPECT_EQ(product->beam_ready_state.value.get(), c.state);
    EXPECT_EQ(product->beam_ready_state.color.get(), c.colour);
  }
  // The mode and monitor switches.
  level(kSwitches, 4, true);
  level(kSwitches, 1, true);
  step();
  EXPECT_EQ(product->room_select_mode.value.get(), "internal");
  // The mode has no colour in this state, unlike the two monitor states.
  EXPECT_TRUE(product->room_select_mode.color.isUnset());
  // A high switch pin reads as "voltage" and a low one as "current": pin 1 is high here and pin 2
  // still low.
  EXPECT_EQ(product->monitor_q_state.value.get(), "voltage");
  EXPECT_EQ(product->monitor_q_state.color.get(), "blue");
  EXPECT_EQ(product->monitor_i_state.value.get(), "current");
  EXPECT_EQ(product->monitor_i_state.color.get(), "green");
  level(kSwitches, 4, false);
  level(kSwitches, 2, true);
  step();
  EXPECT_EQ(product->room_select_mode.value.get(), "external");
  EXPECT_EQ(product->monitor_i_state.value.get(), "voltage");
}

// Sets whole bytes on the "faults" chip and compares the six states with the six interlocks that
// follow them, going back to healthy between the cases.
TEST_F(TkuBoard, TheFaultPinsGiveTheSupervisionStatesAndTheirInterlocks) {
  make();
  // Faults pins 1 to 8 as bits 0 to 7 (pin 3 unused).
  struct Case {
    const char* name;
    // Bit 0 is pin 1: 0x60 is bits 5 and 6, thus K8 relay ok and hard interlock fault together.
    std::uint8_t faults;
    const char* relay_power;
    const char* stop_power;
    const char* connector;
    const char* relay;
    const char* hard;
    const char* soft;
    // Tripped: relay power, stop power, cable, weld, hard, soft.
    std::array<bool, 6> tripped;
  };
  // The relay state pairs K8 ok (pin 6) with the hard fault (pin 7). Neither gives "closed" and
  // both give "open", which agree; the hard fault alone gives "weld_closed" and K8 ok alone
  // "weld_open", which disagree and trip the weld interlock.
  const Case cases[] = {
      {"healthy", 0x00, "ready", "ready", "connected", "closed", "ok", "ok", {}},
      {"unused pin 3", 0x04, "ready", "ready", "connected", "closed", "ok", "ok", {}},
      {"both connect faults", 0x18, "ready", "ready", "disconnect", "closed", "ok", "ok", {false, false, true}},
      {"top", 0x08, "ready", "ready", "top_disconnect", "closed", "ok", "ok", {false, false, true}},
      {"bottom", 0x10, "ready", "ready", "bottom_disconnect", "closed", "ok", "ok", {false, false, true}},
      {"hard without K8 ok", 0x40, "ready", "ready", "connected", "weld_closed", "fault", "ok",
       {false, false, false, true, true, false}},
      {"hard with K8 ok", 0x60, "ready", "ready", "connected", "open", "fault", "ok",
       {false, false, false, false, true, false}},
      {"K8 ok alone", 0x20, "ready", "ready", "connected", "weld_open", "ok", "ok",
       {false, false, false, true, false, false}},
      {"soft", 0x80, "ready", "ready", "connected", "closed", "ok", "fault", {false, false, false, false, false, true}},
      {"supplies", 0x03, "fault", "fault", "connected", "closed", "ok", "ok", {true, true}},
      {"relay supply", 0x01, "fault", "ready", "connected", "closed", "ok", "ok", {true, false}},
  };
  // In the order of `tripped`, which is compared by index. Entries left out of a case's braces are
  // false.
  const InterlockIO* interlocks[] = {&product->power_relay_24v_interlock, &product->power_beam_stop_24v_interlock,
                                     &product->signal_connection_interlock,
                                     &product->beam_stop_relay_state_interlock, &product->hard_interlock_interlock,
                                     &product->soft_interlock_interlock};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    levels(kFaults, c.faults);
    // One transfer is enough: the read pins update the states, and the states their interlocks.
    step();
    EXPECT_EQ(product->power_24v_relay_state.value.get(), c.relay_power);
    EXPECT_EQ(product->power_24v_beam_stop_state.value.get(), c.stop_power);
    EXPECT_EQ(product->connector_state.value.get(), c.connector);
    EXPECT_EQ(product->beam_stop_relay_state.value.get(), c.relay);
    EXPECT_EQ(product->hard_interlock_state.value.get(), c.hard);
    EXPECT_EQ(product->soft_interlock_state.value.get(), c.soft);
    // Each state has one healthy text shown in green, and everything else is red. The relay state
    // "open" is therefore red although it trips no weld interlock.
    const auto colour = [](const std::string& state, const char* healthy) { return state == healthy ? "green" : "red"; };
    EXPECT_EQ(product->power_24v_relay_state.color.get(), colour(c.relay_power, "ready"));
    EXPECT_EQ(product->connector_state.color.get(), colour(c.connector, "connected"));
    EXPECT_EQ(product->beam_stop_relay_state.color.get(), colour(c.relay, "closed"));
    EXPECT_EQ(product->hard_interlock_state.color.get(), colour(c.hard, "ok"));
    EXPECT_EQ(product->soft_interlock_state.color.get(), colour(c.soft, "ok"));
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(interlocks[i]->isFault(), c.tripped[i]) << interlocks[i]->getPath();
    // Healthy again between cases: the interlocks do not latch by default.
    levels(kFaults, 0x00);
    // Healthy pins alone have to clear the interlocks, with no acknowledgement, or the trips of
    // one case would carry over into the next.
    step();
    for (const InterlockIO* interlock : interlocks) EXPECT_TRUE(interlock->isNone()) << interlock->getPath();
  }
}

// Tells apart three situations: a pin not read yet, which counts as healthy; an expander that was
// asked and did not answer, whose supervisions read as faults; and one that stops answering after
// good reads.
TEST_F(TkuBoard, InputsNeverReadTripNothingButASilentFaultsExpanderReadsAsFaults) {
  // Every fault active on the chips, but the two expanders never answer.
  levels(kFaults, 0xFF);
  levels(kSwitches, 0xFF);
  // Silenced before the product is built, so that not even the first transfer succeeds.
  chips[kFaults]->setNoAnswer(true);
  chips[kSwitches]->setNoAnswer(true);
  // A state never set trips nothing, even forced.
  {
    // Never started, so the two states have no value at all, and an interlock without a state to
    // judge must not trip even when evaluation is forced.
    auto built = build();
    built->signal_connection_interlock.evaluate(true);
    built->hard_interlock_interlock.evaluate(true);
    EXPECT_FALSE(built->signal_connection_interlock.isFault());
    EXPECT_FALSE(built->hard_interlock_interlock.isFault());
  }
  // Started, before the first transfer: the healthy states, nothing trips.
  make();
  // Filled after make(), because the addresses are those of the product it creates.
  const std::array<const InterlockIO*, 6> interlocks = {
      &product->power_relay_24v_interlock,   &product->power_beam_stop_24v_interlock,
      &product->signal_connection_interlock, &product->beam_stop_relay_state_interlock,
      &product->hard_interlock_interlock,    &product->soft_interlock_interlock};
  // The bus is open but no transfer has been tried, so the pins are unset and the states start out
  // healthy.
  EXPECT_EQ(product->connector_state.value.get(), "connected");
  for (const InterlockIO* interlock : interlocks) EXPECT_FALSE(interlock->isFault()) << interlock->getPath();

  // The first transfer finds no chip: the supervisions of "faults" read as
  // faults, those that are no supervision stay as never read.
  step();
  // The qualified name runs Component's own evaluation, whatever the product overrides.
  product->Component::evaluate();
  // No level was ever read and none is made up for the pin. The faults below come from the
  // expander not being connected.
  EXPECT_TRUE(product->faults.channels[0].value.isUnset());
  EXPECT_FALSE(product->faults.connected.value.get());
  EXPECT_EQ(product->power_24v_relay_state.value.get(), "fault");
  EXPECT_EQ(product->power_24v_beam_stop_state.value.get(), "fault");
  EXPECT_EQ(product->hard_interlock_state.value.get(), "fault");
  EXPECT_EQ(product->soft_interlock_state.value.get(), "fault");
  // Both connect pins are taken as faults, which is the text for the two together, not for top or
  // bottom alone.
  EXPECT_EQ(product->connector_state.value.get(), "disconnect");
  // The hard fault is taken as present and K8 ok as absent, the same combination as 0x40 in the
  // table of the test above.
  EXPECT_EQ(product->beam_stop_relay_state.value.get(), "weld_closed");
  // The "switches" expander is silent as well, but its pins supervise nothing: unset ones read
  // like low ones, giving current, external and not ready.
  EXPECT_EQ(product->monitor_q_state.value.get(), "current");
  EXPECT_EQ(product->room_select_mode.value.get(), "external");
  EXPECT_EQ(product->beam_ready_state.value.get(), "not_ready");
  for (const InterlockIO* interlock : interlocks) EXPECT_TRUE(interlock->isFault()) << interlock->getPath();

  // Answering with healthy pins, the faults clear.
  levels(kFaults, 0x00);
  // The levels are lowered before the chip answers again, so the first successful read already
  // finds healthy pins.
  chips[kFaults]->setNoAnswer(false);
  step();
  EXPECT_TRUE(product->faults.connected.value.get());
  EXPECT_EQ(product->connector_state.value.get(), "connected");
  EXPECT_EQ(product->beam_stop_relay_state.value.get(), "closed");
  EXPECT_EQ(product->power_24v_relay_state.value.get(), "ready");

  // It stops answering: its pins stay as they were read, but the
  // supervisions read as faults again and their interlocks trip.
  chips[kFaults]->setNoAnswer(true);
  step();
  product->Component::evaluate();
  EXPECT_FALSE(product->faults.connected.value.get());
  // Pin 4, the top connect fault, still holds its last healthy reading while the connector state
  // says "disconnect". The pin value alone is therefore no sign of a healthy cable.
  EXPECT_FALSE(product->faults.channels[3].value.get());
  EXPECT_EQ(product->faults.state.value.get(), "disconnected");
  EXPECT_EQ(product->faults.state.color.get(), "red");
  EXPECT_EQ(product->connector_state.value.get(), "disconnect");
  EXPECT_EQ(product->power_24v_relay_state.value.get(), "fault");
  EXPECT_TRUE(product->signal_connection_interlock.isFault());
  EXPECT_TRUE(product->hard_interlock_interlock.isFault());
}

// Moves the stop of room 1 through its states on the chip models, shows that the neighbours stay
// put, and ends by evaluating unchanged inputs.
TEST_F(TkuBoard, ABeamStopFollowsItsCommandAndPositionSwitches) {
  make();
  const TKU::BeamStop& stop = product->beam_stop_room_1;
  // Nothing read yet: all three inputs false.
  EXPECT_EQ(stop.state.value.get(), "stopping");
  // With no switch made and no command, the stop counts as on its way in.
  EXPECT_EQ(stop.state.color.get(), "orange");
  // The component's own state is left alone.
  EXPECT_TRUE(stop.Component::state.value.isUnset());

  // The other rooms stopped. Room 1: command pin 2 of "beam_stop", in pin
  // 3 and out pin 4 of "beam_stop_pos".
  levels(kPositions, 0x55);
  // With 0x55 on the position pins, each stop has its in switch made and its out switch open;
  // together with no command that is "stopped".
  levels(kCommands, 0x00);
  struct Case {
    bool in, out, command;
    const char* state;
    const char* colour;
  };
  // Both switches made is an error with or without the command. With the command, the stop is
  // "open" once only the out switch is made and "opening" before that; without it, the stop is
  // "stopped" once only the in switch is made and "stopping" before that.
  const Case cases[] = {{true, true, true, "error", "red"},      {true, false, false, "stopped", "red"},
                        {true, false, true, "opening", "orange"}, {false, false, true, "opening", "orange"},
                        {false, true, true, "open", "green"},     {false, true, false, "stopping", "orange"},
                        {false, false, false, "stopping", "orange"}, {true, false, false, "stopped", "red"},
                        {true, true, false, "error", "red"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.state) + (c.in ? " in" : "") + (c.out ? " out" : "") + (c.command ? " command" : ""));
    level(kPositions, 3, c.in);
    level(kPositions, 4, c.out);
    level(kCommands, 2, c.command);
    tick();
    step();
    EXPECT_EQ(stop.state.value.get(), c.state);
    EXPECT_EQ(stop.state.color.get(), c.colour);
  }
  // The other stops see their own pins only.
  EXPECT_EQ(product->beam_stop_room_0.state.value.get(), "stopped");
  // Room 2 keeps its in switch made and its command low through all the cases, so any change here
  // would mean a pin of room 1 had reached it.
  EXPECT_EQ(product->beam_stop_room_2.state.value.get(), "stopped");

  // Re-evaluating the same inputs changes nothing.
  level(kPositions, 3, false);
  level(kPositions, 4, true);
  level(kCommands, 2, true);
  step();
  // The stamps taken next have to belong to a settled state, or the comparison would say nothing
  // about an evaluation without change.
  ASSERT_EQ(stop.state.value.get(), "open");
  const auto stamp = stop.state.value.timestamp();
  const auto colour_stamp = stop.state.color.timestamp();
  const auto timer_stamp = stop.state.state_time.value.timestamp();
  // This is the overload of TimerClockedTest, not the bus update above. The clock has to move on,
  // since a value written again at the same instant could carry the same stamp.
  step(1.0);
  // Evaluated once by itself and once with the whole product; neither may write the state, its
  // colour or its timer again.
  product->beam_stop_room_1.onEvaluate();
  product->Component::evaluate();
  EXPECT_EQ(stop.state.value.timestamp(), stamp);
  EXPECT_EQ(stop.state.color.timestamp(), colour_stamp);
  EXPECT_EQ(stop.state.state_time.value.timestamp(), timer_stamp);
}

// Compares the preview, the configuration and the "Room Control" tab child by child, by the first
// path in each and by its class.
TEST_F(TkuBoard, TheRenderingsShowTheStatesTheConfigurationAndTheRooms) {
  make();
  HTML value("div");
  // The renderer returns the element it was given.
  EXPECT_EQ(&product->renderValueHTML(value), &value);
  // Path and end of the class text, in the order shown. The two room numbers are the compact ones.
  const std::vector<std::pair<std::string, std::string>> previews = {
      {"/tku/room_select_mode", "bp5-inline"},         {"/tku/room_internal_select", "bp5-inline"},
      {"/tku/room_select_command", "bp5-inline compact"}, {"/tku/room_select_readback", "bp5-inline compact"},
      {"/tku/beam_ready_state", "bp5-inline"},         {"/tku/gpio_2/9/readback", "bp5-inline"},
      {"/tku/gpio_2/8/readback", "bp5-inline"},        {"/tku/hard_interlock_state", "bp5-inline"},
      {"/tku/soft_interlock_state", "bp5-inline"}};
  // Stops the test on another number of children, as child(i) is used below for each expected one.
  ASSERT_EQ(value.childCount(), previews.size());
  for (std::size_t i = 0; i < previews.size(); ++i) {
    std::vector<std::string> paths;
    test::collect_paths(value.child(i), paths);
    ASSERT_FALSE(paths.empty()) << i;
    EXPECT_EQ(paths[0], previews[i].first);
    const std::string classes = test::attr(value.child(i), "class");
    // Compares the end of the class text, so other classes may stand in front. An entry ending in
    // "bp5-inline" also shows that "compact" does not follow it.
    EXPECT_EQ(classes.substr(classes.size() - previews[i].second.size()), previews[i].second) << classes;
  }

  HTML configuration("div");
  product->renderConfigurationHTML(configuration);
  // "hr" stands for a separator, which has no path and is recognised by its tag.
  const std::vector<std::string> items = {"/tku/power_24v_relay_state", "/tku/power_24v_beam_stop_state",
                                          "/tku/beam_stop_relay_state", "/tku/connector_state", "hr",
                                          "/tku/monitor_q_state", "/tku/monitor_i_state", "hr",
                                          "/tku/gpio_2/6/readback", "/tku/gpio_2/14/command"};
  ASSERT_EQ(configuration.childCount(), items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    const HTML& child = configuration.child(i);
    if (items[i] == "hr") {
      EXPECT_EQ(child.tag(), "hr");
      continue;
    }
    std::vector<std::string> paths;
    test::collect_paths(child, paths);
    ASSERT_FALSE(paths.empty()) << items[i];
    EXPECT_EQ(paths[0], items[i]);
    EXPECT_NE(test::attr(child, "class").find("bp5-inline"), std::string::npos);
  }

  HTML links("div");
  EXPECT_EQ(&product->renderLinksHTML(links), &links);
  // Only the first child is the product's own; the links of every device follow it and are counted
  // at the end.
  ASSERT_GE(links.childCount(), 1u);
  const HTML& rooms = links.child(0);
  EXPECT_EQ(test::attr(rooms, "path"), "/tku/rooms");
  EXPECT_EQ(test::attr(rooms, "icon"), "home");
  EXPECT_EQ(test::attr(rooms, "label"), "Room Control");
  // "<absent>" is what the helper gives for an attribute that is not there, so this checks that no
  // class is set.
  EXPECT_EQ(test::attr(rooms, "class"), "<absent>");
  ASSERT_EQ(rooms.childCount(), 1u);
  EXPECT_EQ(test::attr(rooms.child(0), "class"), "column gaps padding-1 height-100");
  ASSERT_EQ(rooms.child(0).childCount(), 1u);
  const HTML& row = rooms.child(0).child(0);
  EXPECT_EQ(test::attr(row, "class"), "row gaps wrap justify-center");
  ASSERT_EQ(row.childCount(), TKU::kRooms);
  // Indexed by room. The lines are spread over three banks, so a swapped pair would show another
  // room's beam enable.
  const char* const enables[] = {"/tku/gpio_2/10/readback", "/tku/gpio_0/23/readback", "/tku/gpio_0/26/readback",
                                 "/tku/gpio_1/15/readback"};
  for (std::size_t room = 0; room < TKU::kRooms; ++room) {
    const HTML& fieldset = row.child(room);
    SCOPED_TRACE(room);
    EXPECT_EQ(fieldset.tag(), "fieldset");
    EXPECT_EQ(test::attr(fieldset, "class"), "<absent>");
    EXPECT_EQ(test::attr(fieldset, "style"), "max-width: 15rem;");
    // A legend, the stop's state, three more children, a separator and the beam enable line; the
    // three in the middle are only counted here.
    ASSERT_EQ(fieldset.childCount(), 7u);
    EXPECT_EQ(fieldset.child(0).tag(), "legend");
    EXPECT_EQ(fieldset.child(0).text(), "Treatment Room " + std::to_string(room));
    std::vector<std::string> paths;
    test::collect_paths(fieldset.child(1), paths);
    ASSERT_FALSE(paths.empty());
    EXPECT_EQ(paths[0], "/tku/beam_stop_room_" + std::to_string(room) + "/state");
    EXPECT_EQ(fieldset.child(5).tag(), "hr");
    // Emptied so that the first path is the one of the child collected next and not the state's
    // from before.
    paths.clear();
    test::collect_paths(fieldset.child(6), paths);
    ASSERT_FALSE(paths.empty());
    EXPECT_EQ(paths[0], enables[room]);
  }
  // Then the documentation links of every device.
  HTML device_links("div");
  // The qualified call renders the shared links by themselves, so the product's own have to be
  // exactly one more.
  product->Device::renderLinksHTML(device_links);
  EXPECT_EQ(links.childCount(), 1 + device_links.childCount());
}

TEST_F(TkuBoard, TheDisplayShowsTheNameAndTheAddressWithoutPrefixes) {
  // Both values are set before the product exists, so they are there when the display is first
  // written.
  root->net.hostname.value.set("tku-3");
  root->net.primary_address_message.value.set("10.0.0.7");
  make();
  // Services the display's bus, which make() leaves alone, having serviced just the one with the
  // expanders.
  for (int step = 0; step < 3; ++step) product->i2c1.service();
  // An io_context that ran out of work stays stopped, and poll() would return at once without
  // restart(). poll() then runs the handlers that are ready and does not wait for more.
  root->async.ioContext().restart();
  root->async.ioContext().poll();
  // The two rows hold the bare host name and address, without a text in front.
  EXPECT_EQ(oled->rows(), (std::vector<std::string>{"tku-3", "10.0.0.7"}));
  EXPECT_FALSE(oled->fourLines());
}

// The simulated accelerator on the product's lines and expander pins.
TEST_F(TkuBoard, TheSimulatedAcceleratorSwitchesTheRoomAndMovesTheBeamStops) {
  // The model closes the loop through the simulated hardware: it reads the lines the product
  // drives and answers on those the product reads, on the simulated clock.
  sim::Accelerator::Settings settings;
  settings.switching_ms = 200;
  // The nets of the command, the in switch and the out switch of stop 0, then its travel time in
  // milliseconds. The switches are pins 1 and 2 of "beam_stop_pos", named in0 and in1.
  settings.beam_stops.push_back({"tku/beam_stop/in0", "tku/beam_stop_pos/in0", "tku/beam_stop_pos/in1", 1000});
  auto accelerator = std::make_shared<sim::Accelerator>(simulated.machine(), settings);
  simulated->startFirmware(accelerator, sim::FirmwareSite{&simulated.machine()});
  // Holds the command low from the start, so the stop rests at its in switch when first read.
  simulated->analog().drive("tku/beam_stop/in0", 0.0);
  make();
  step();
  readLines();
  EXPECT_EQ(product->beam_stop_room_0.state.value.get(), "stopped");
  EXPECT_EQ(product->room_select_readback.value.get(), 0);

  product->room_2_button.value.set(true);
  // 100 ms of the 200 ms delay have passed, so the accelerator must still report the old room.
  simulated->advance(100);
  readLines();
  EXPECT_EQ(product->room_select_readback.value.get(), 0);
  // 250 ms after the press the delay is over, and both the readback and the selected lines name
  // room 2.
  simulated->advance(150);
  readLines();
  EXPECT_EQ(product->room_select_readback.value.get(), 2);
  EXPECT_EQ(product->room_select_command.value.get(), 2);

  // The stop's command raised: it leaves the in switch, then makes the out.
  simulated->analog().drive("tku/beam_stop/in0", 3.3);
  // 100 ms into a travel of 1000 ms the in switch is already open and the out switch not yet made,
  // which reads as "opening".
  simulated->advance(100);
  step();
  EXPECT_EQ(product->beam_stop_room_0.state.value.get(), "opening");
  EXPECT_FALSE(product->beam_stop_pos.channels[0].value.get());
  // 1100 ms in all, past the end of the travel, so the out switch is made.
  simulated->advance(1000);
  step();
  EXPECT_EQ(product->beam_stop_room_0.state.value.get(), "open");
  // The way back mirrors the way out: first neither switch, then the in switch again after the
  // same travel time.
  simulated->analog().drive("tku/beam_stop/in0", 0.0);
  simulated->advance(100);
  step();
  EXPECT_EQ(product->beam_stop_room_0.state.value.get(), "stopping");
  simulated->advance(1000);
  step();
  EXPECT_EQ(product->beam_stop_room_0.state.value.get(), "stopped");

  // Both switches made cannot happen on a working stop. The fault shows at the next read, with no
  // simulated time passing.
  accelerator->setStopFault(0, sim::Accelerator::StopFault::both_switches);
  step();
  EXPECT_EQ(product->beam_stop_room_0.state.value.get(), "error");
  // Stopped before TearDown() destroys the product whose lines the model works on.
  simulated->stopFirmware(accelerator);
}

}  // namespace
