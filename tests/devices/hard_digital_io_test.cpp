/*
 * Checks how pin nodes sit between a mode select, a GPIO channel node and the simulated bank
 * behind it. Pins are made first, root.init() runs the start passes, and a test then changes
 * modes, values or the model's inputs and looks at both the nodes and the simulated hardware.
 * Values arrive on two routes that the pins treat differently: a set through the JSON session
 * stands for a user, a direct value.set for program code. Input levels reach the nodes through a
 * readback pass, not at the moment the model changes.
 */
#include "devices/HardDigitalIO.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/ProcessSignalNode.h"
#include "core/subs/JSONSubscriptionSession.h"
#include "devices/PinConfig.h"
#include "formats/HTML.h"
#include "sim/GpioBank.h"
#include "support/ClockedTest.h"
#include "support/HtmlElements.h"
#include "support/SimulatedBoard.h"
#include "support/TestRoot.h"

namespace {

constexpr std::uint64_t kPinBank = 0x4804C000;

// GPIO bank 1 of the AM335x under a test root, with pins made on its
// channels before the start passes run.
struct PinFixture : test::ClockedTest {
  // The declaration order matters, since members are built from top to bottom and destroyed in
  // reverse: line_model refers into the board's memory, bank takes root as its parent, and the
  // nodes refer to both.
  test::SimulatedBoard board;
  sim::GpioBank& line_model = *board->memory().model<sim::GpioBank>("gpio1");
  test::TestRoot root;
  GPIOModule bank{VTree(&root).set("name", "gpio_1").set("register_offset/value", kPinBank)};
  std::vector<std::unique_ptr<Node>> nodes;
  JSONSubscriptionSession session;

  PinFixture() { session.writer_lambda = [](StringView, bool) {}; }
  // Pads before their pins: a child leaves its parent's map when it goes.
  ~PinFixture() override {
    while (!nodes.empty()) nodes.pop_back();
  }

  // The reference returned stays valid while later pins are added, because the vector moves its
  // unique_ptrs and not the nodes they own.
  template <typename T>
  T& pin(const char* name, unsigned line, VTree config = VTree()) {
    config.setParent(&root);
    config.set("name", name);
    nodes.push_back(std::make_unique<T>(config, bank.channels[line]));
    return static_cast<T&>(*nodes.back());
  }
  // The owner has to be in nodes already, so that popping from the back destroys the pad before
  // it.
  PinConfig& pad(Node& owner, const char* name, std::uint64_t address) {
    nodes.push_back(std::make_unique<PinConfig>(
        VTree(&owner).set("name", name).set("register_offset/value", address)));
    return static_cast<PinConfig&>(*nodes.back());
  }
  // For "/d1" and true the message is {"event":"set","data":{"/d1/value":true}}. It takes the
  // route on which a pin's readonly flag counts, which a direct value.set would bypass.
  void userSets(const std::string& path, bool value) {
    session.parseIncomingMessage(R"({"event":"set","data":{")" + path + R"(/value":)" +
                                 (value ? "true" : "false") + "}}");
  }
};

TEST_F(PinFixture, ModeDrivesTheOutputEnable) {
  HardDigitalIO& d1 = pin<HardDigitalIO>("d1", 5, VTree().set("mode/pwm/icon", ""));
  root.init();
  GPIOModule::Channel& line = bank.channels[5];
  EXPECT_FALSE(line.output_enable.value.get());
  EXPECT_EQ(d1.icon.get(), "log-in");

  // Output comes before each of the other modes, so the enable is on when such a mode is entered
  // and has to be switched off by it.
  struct Case {
    const char* mode;
    bool output;
    const char* icon;
  } cases[] = {
      {"output", true, "log-out"},
      {"input", false, "log-in"},
      {"output", true, "log-out"},
      {"pru_input", false, "code-block"},
      {"output", true, "log-out"},
      {"pru_output", false, "code-block"},
      {"output", true, "log-out"},
      {"pwm", false, "log-out"},  // an option without an icon leaves the pin's
      {"output", true, "log-out"},
      {"timer", false, "time"},
  };
  for (const auto& c : cases) {
    // The command is raised before the mode changes: output must leave it high and the other modes
    // must pull it low. Without this a low command could be left over from the previous row.
    line.command.value.set(true);
    d1.mode.value.set(c.mode);
    EXPECT_EQ(line.output_enable.value.get(), c.output) << c.mode;
    EXPECT_EQ(line.command.value.get(), c.output) << c.mode << ": a non-output mode drives the command low";
    EXPECT_EQ(d1.icon.get(), c.icon) << c.mode;
    EXPECT_EQ(line_model.outputEnabled(5), c.output) << c.mode;
  }

  // A mode that names no option acts as a non-output mode; the select then
  // falls back to its first option.
  d1.mode.value.set("output");
  // Output was set just before because the table ends on timer, which leaves the enable off
  // already.
  d1.mode.value.set("ouptut");
  EXPECT_FALSE(line.output_enable.value.get());
  EXPECT_EQ(d1.mode.value.get(), "input");
}

TEST_F(PinFixture, PullAndSlewGoToEveryPad) {
  HardDigitalIO& d1 = pin<HardDigitalIO>("d1", 6);
  // The product makes the pads before the start passes.
  PinConfig& a = pad(d1, "d1_pin", 0x44E10840);
  PinConfig& b = pad(d1, "d1_alt_pin", 0x44E10844);
  // This pin has no pads, so its pull and slew settings have nowhere to go.
  HardDigitalIO& bare = pin<HardDigitalIO>("bare", 7, VTree().set("pull_mode/value", "up"));
  root.init();
  // The default "down" reached the pads before they were mapped.
  EXPECT_EQ(board->memory().read32(0x44E10840), 0x27u);

  // The words differ from the "down" word 0x27 by one bit: disabling the pull sets 0x08 (0x2F),
  // and pulling up sets 0x10 (0x37).
  struct Case {
    const char* pull;
    bool enabled, up;
    std::uint32_t word;
  } cases[] = {{"disable", false, false, 0x2F}, {"up", true, true, 0x37}, {"down", true, false, 0x27}};
  for (const auto& c : cases) {
    d1.pull_mode.value.set(c.pull);
    for (PinConfig* p : {&a, &b}) {
      EXPECT_EQ(p->pull_enabled.value.get(), c.enabled) << c.pull;
      EXPECT_EQ(p->pull_direction.value.get(), c.up) << c.pull;
    }
    EXPECT_EQ(board->memory().read32(0x44E10840), c.word) << c.pull;
    EXPECT_EQ(board->memory().read32(0x44E10844), c.word) << c.pull;
  }
  d1.slew_control.value.set(true);
  EXPECT_TRUE(a.slew_control.value.get());
  EXPECT_TRUE(b.slew_control.value.get());
  // The table ended on "down", so slew control adds 0x40 to 0x27 and gives 0x67.
  EXPECT_EQ(board->memory().read32(0x44E10840), 0x67u);

  // Clearing the log drops the writes made for d1's pads; whatever it holds afterwards would come
  // from the bare pin.
  board->memory().clearWriteLog();
  bare.pull_mode.value.set("disable");
  bare.slew_control.value.set(true);
  EXPECT_TRUE(board->memory().writeLog().empty());
}

TEST_F(PinFixture, GeneralPinFollowsTheReadbackUntilItDrives) {
  HardDigitalIO& d1 = pin<HardDigitalIO>("d1", 8);
  root.init();
  GPIOModule::Channel& line = bank.channels[8];
  EXPECT_TRUE(d1.readonly.get());
  EXPECT_TRUE(d1.value.isUnset());  // only after the next readback or command change

  line_model.setInput(8, true);
  EXPECT_TRUE(d1.value.isUnset());
  // The pass reads the bank and carries the level to the pin; setInput alone left the value unset.
  root.evaluate();
  EXPECT_TRUE(d1.value.get());

  userSets("/d1", false);
  // The pin is readonly outside output mode, so the user's false is refused and the value read
  // back stays.
  EXPECT_TRUE(d1.value.get());
  d1.value.set(false);  // program code: not forwarded
  // Ending on true makes forwarding visible: had the value been passed on, the command would now
  // be high.
  d1.value.set(true);
  EXPECT_FALSE(line.command.value.get());
  EXPECT_FALSE(line_model.outputEnabled(8));

  d1.mode.value.set("output");
  EXPECT_FALSE(d1.readonly.get());
  // The value is still true from above, so false goes first to make the following true a real
  // change.
  userSets("/d1", false);
  userSets("/d1", true);
  EXPECT_TRUE(d1.value.get());
  EXPECT_TRUE(line.command.value.get());
  EXPECT_TRUE(line_model.level(8));
  // The command's own changes show in the pin.
  line.command.value.set(false);
  EXPECT_FALSE(d1.value.get());
  EXPECT_FALSE(line_model.level(8));
}

TEST_F(PinFixture, OutputPinDrivesTheCommandFromProgramCode) {
  HardDigitalOutIO& out = pin<HardDigitalOutIO>("out", 9);
  root.init();
  GPIOModule::Channel& line = bank.channels[9];
  EXPECT_EQ(out.mode.value.get(), "output");
  EXPECT_TRUE(out.mode.findPath("input")->asNode()->hidden.get());
  EXPECT_TRUE(out.mode.findPath("pru_input")->asNode()->hidden.get());
  EXPECT_EQ(out.pull_mode.value.get(), "disable");
  EXPECT_FALSE(out.readonly.get());
  userSets("/out", true);
  EXPECT_TRUE(line_model.level(9));

  out.mode.value.set("pru_output");  // the driver goes off
  EXPECT_TRUE(out.readonly.get());
  EXPECT_FALSE(line.command.value.get());
  // Unlike the general pin in input mode, this one passes program values to the command even when
  // its mode does not drive the line. The false first makes true a change.
  out.value.set(false);
  out.value.set(true);  // a permit driving it
  EXPECT_TRUE(line.command.value.get());
  EXPECT_FALSE(line_model.level(9));  // commanded, but not driven
  // The pin is readonly in this mode, so a user cannot undo what program code commanded.
  userSets("/out", false);
  EXPECT_TRUE(out.value.get());
  EXPECT_TRUE(line.command.value.get());
}

TEST_F(PinFixture, InputPinHasItsValueFromTheStart) {
  // The level is set before the start passes, so they already find it high; the general pin, by
  // contrast, is still unset after them.
  line_model.setInput(10, true);
  HardDigitalInIO& in = pin<HardDigitalInIO>("in", 10);
  root.init();
  EXPECT_TRUE(in.readonly.get());
  EXPECT_TRUE(in.mode.findPath("output")->asNode()->hidden.get());
  EXPECT_TRUE(in.mode.findPath("pru_output")->asNode()->hidden.get());
  EXPECT_EQ(in.mode.value.get(), "input");
  EXPECT_FALSE(in.value.isUnset());
  EXPECT_TRUE(in.value.get());
  line_model.setInput(10, false);
  EXPECT_TRUE(in.value.get());
  // Reading the channels is enough to update the pin, without a whole evaluate pass.
  bank.readChannels();
  EXPECT_FALSE(in.value.get());
  userSets("/in", true);
  EXPECT_FALSE(in.value.get());
  EXPECT_FALSE(bank.channels[10].output_enable.value.get());
}

// A pin adds the bit of its index to the signal's mask when it is in a PRU mode and names that
// signal. Here d1 alone counts, giving 1 << 4 = 16. The others fail on a missing index, on index
// 32 (one past bit 31), or on a general mode; counting index 6 as well would give 80.
TEST_F(PinFixture, ProcessMasks) {
  HardDigitalIO& d1 = pin<HardDigitalIO>(
      "d1", 11, VTree().set("pru_gpio_index/value", 4).set("mode/value", "pru_input").set("process_signal/value", "in_gate"));
  HardDigitalIO& unset = pin<HardDigitalIO>("unset", 12, VTree().set("mode/value", "pru_input").set("process_signal/value", "in_gate"));
  HardDigitalIO& wide = pin<HardDigitalIO>(
      "wide", 13, VTree().set("pru_gpio_index/value", 32).set("mode/value", "pru_input").set("process_signal/value", "in_gate"));
  HardDigitalIO& general = pin<HardDigitalIO>(
      "general", 14, VTree().set("pru_gpio_index/value", 6).set("mode/value", "input").set("process_signal/value", "in_gate"));
  HardDigitalIO& hidden = pin<HardDigitalIO>("hidden", 15,
                                              VTree()
                                                  .set("pru_gpio_index/value", 7)
                                                  .set("mode/pru_input/hidden", "true")
                                                  .set("mode/pru_output/hidden", "true"));
  // The pins name the signal by text, so the node can be made after them, but it has to exist
  // before the start passes.
  ProcessSignalNode gate(VTree(&root).set("name", "in_gate"));
  root.init();
  EXPECT_EQ(gate.r_mask.value.get(), 1u << 4);
  general.mode.value.set("output");
  EXPECT_EQ(gate.r_mask.value.get(), 1u << 4);
  EXPECT_TRUE(d1.isProcessSignal("in_gate"));
  // The whole name has to match; a prefix is not enough.
  EXPECT_FALSE(d1.isProcessSignal("in_gat"));
  EXPECT_FALSE(unset.isProcessSignal("in_safety"));
  (void)wide;

  // The hidden pin has an index, yet with both PRU options hidden it is neither listed nor given a
  // process signal select.
  auto listed = HardDigitalIO::processPins();
  EXPECT_EQ(std::count(listed.begin(), listed.end(), &hidden), 0);
  EXPECT_EQ(std::count(listed.begin(), listed.end(), &d1), 1);
  HTML content;
  hidden.renderContentHTML(content);
  EXPECT_EQ(test::written(content).find("/hidden/process_signal"), std::string::npos);
}

TEST_F(PinFixture, Rendering) {
  HardDigitalIO& d1 = pin<HardDigitalIO>("d1", 16);
  HardDigitalInIO& in = pin<HardDigitalInIO>("in", 17);
  HardDigitalOutIO& out = pin<HardDigitalOutIO>("out", 18);
  root.init();

  HTML content;
  d1.renderContentHTML(content);
  // The order is part of the check: child i must contain path i, and from the third on the
  // children are inline.
  const char* order[] = {"/d1/mode", "/d1/process_signal", "/d1/pull_mode", "/gpio_1/16/debounce_enable",
                         "/d1/slew_control"};
  ASSERT_EQ(content.childCount(), 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_NE(test::written(content.child(i)).find(order[i]), std::string::npos) << order[i];
    const bool inline_class = test::attr(content.child(i), "class").find("bp5-inline") != std::string::npos;
    EXPECT_EQ(inline_class, i >= 2) << order[i];
  }

  HTML input;
  HTML& row = d1.renderInputHTML(input);
  EXPECT_EQ(test::attr(row, "class"), "row gaps align-center justify-between align-center margin-y-child-0");
  ASSERT_EQ(row.childCount(), 2u);
  // The first element shows the channel's readback and the second the pin's own value, which can
  // differ once the pin drives.
  EXPECT_EQ(test::attr(row.child(0), "path"), "/gpio_1/16/readback");
  EXPECT_EQ(test::attr(row.child(1), "path"), "/d1");

  HTML details;
  HTML& summary = d1.renderSummaryHTML(details, "D1");
  EXPECT_EQ(test::all(summary, "x-digital").size(), 2u);

  HTML in_content, in_input;
  in.renderContentHTML(in_content);
  ASSERT_EQ(in_content.childCount(), 3u);
  EXPECT_NE(test::written(in_content.child(2)).find("/gpio_1/17/debounce_enable"), std::string::npos);
  HTML& in_row = in.renderInputHTML(in_input);
  // An input pin's value is already the readback, so one element is enough.
  ASSERT_EQ(in_row.childCount(), 1u);
  EXPECT_EQ(test::attr(in_row.child(0), "path"), "/in");

  HTML out_content, out_input;
  out.renderContentHTML(out_content);
  ASSERT_EQ(out_content.childCount(), 3u);
  EXPECT_NE(test::written(out_content.child(2)).find("/out/slew_control"), std::string::npos);
  // With a single element there is no row around it: the call returns the x-digital itself.
  EXPECT_EQ(out.renderInputHTML(out_input).tag(), "x-digital");
}

}  // namespace
