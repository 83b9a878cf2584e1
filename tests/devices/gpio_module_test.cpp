/*
 * Checks a bank of 32 digital lines against a register model in simulated physical memory. make()
 * builds the bank from a configuration and starts the root, which reads the hardware state, lays
 * the configuration over it and writes the result back. From then on a change of a channel's
 * command or output enable is written to the registers at once, while levels from outside reach
 * the readbacks only when the bank is read, by an evaluation or by readChannels(). The tests
 * compare the logged stores, their order included, with the levels the model shows.
 */
#include "devices/GPIOModule.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/subs/JSONSubscriptionSession.h"
#include "formats/HTML.h"
#include "formats/markdown.h"
#include "sim/GpioBank.h"
#include "std/mio.h"
#include "std/platform/registers.h"
#include "support/ClockedTest.h"
#include "support/HtmlElements.h"
#include "support/SimulatedBoard.h"
#include "support/TestRoot.h"

namespace {

using Write = sim::PhysicalMemory::Write;
constexpr std::uint64_t kBank1 = 0x4804C000;

// Bank 1 of the AM335x under a test root; `config` is applied before the
// start passes run.
struct GpioBankFixture : test::ClockedTest {
  // Declared first because the two references below are taken from the board while the fixture is
  // constructed.
  test::SimulatedBoard board;
  sim::PhysicalMemory& memory = board->memory();
  sim::GpioBank& model = *board->memory().model<sim::GpioBank>("gpio1");
  test::TestRoot root;
  // Declared after the root, so it is destroyed before the parent it hangs under.
  std::unique_ptr<GPIOModule> bank;
  int ready_events = 0;

  // The listener is connected before root.init(), or the ready event of the start would be missed.
  // The log is cleared just before it as well, so it begins with the stores of the start passes.
  // An offset of 0 leaves the bank unmapped.
  void make(VTree config = VTree(), std::uint64_t offset = kBank1) {
    config.setParent(&root);
    config.set("name", "gpio_1").set("register_offset/value", offset);
    bank = std::make_unique<GPIOModule>(config);
    bank->get(GPIOModule::EVENT_READY).connect([this] { ++ready_events; });
    memory.clearWriteLog();
    root.init();
  }
  // The stores that reached the bank's block, in order.
  std::vector<Write> bankWrites() const {
    std::vector<Write> out;
    // The log covers the whole simulated memory; only stores in this bank's 4 KiB block count.
    for (const Write& w : memory.writeLog())
      if (w.physical >= kBank1 && w.physical < kBank1 + 0x1000) out.push_back(w);
    return out;
  }
  // Registers are written as whole 32-bit words, so a matching store has a size of 4.
  static Write at(std::uint32_t offset, std::uint32_t value) { return {kBank1 + offset, 4, value}; }
};

TEST_F(GpioBankFixture, UnconfiguredBankKeepsThePowerOnState) {
  make();
  ASSERT_TRUE(bank->isMapped());
  for (const auto& channel : bank->channels) {
    // The values were read from the hardware; without a configuration they are still not left
    // unset.
    EXPECT_FALSE(channel.output_enable.value.isUnset());
    EXPECT_FALSE(channel.output_enable.value.get()) << channel.getName();
    EXPECT_FALSE(channel.command.value.get()) << channel.getName();
    EXPECT_TRUE(channel.command.readonly.get()) << channel.getName();
    EXPECT_FALSE(channel.readback.value.isUnset());
  }
  EXPECT_EQ(bank->channels[5].index.value.get(), 5u);
  EXPECT_EQ(bank->channels[31].mask.value.get(), 0x80000000u);
  EXPECT_EQ(bank->channels[31].getName(), std::string("31"));
  // Steps 4 and 5 write what the hardware already had.
  std::vector<Write> expected = {at(GPIOModule::GPIO_OE, 0xFFFFFFFF), at(GPIOModule::GPIO_DATAOUT, 0)};
  EXPECT_EQ(bankWrites(), expected);
  EXPECT_EQ(model.outputEnableWord(), 0xFFFFFFFFu);
}

TEST_F(GpioBankFixture, HardwareStateIsTakenWhereTheConfigurationSetsNothing) {
  // A previous run left line 7 driven high and line 9 driven low.
  mio::Address regs = 0;
  // 0x198 is 408 bytes, the register size the bank itself uses.
  ASSERT_TRUE(mio::map(0x198, kBank1, regs));
  // A cleared bit turns the driver on, hence the complement.
  reg::write32(regs + GPIOModule::GPIO_OE, ~((1u << 7) | (1u << 9)));
  reg::write32(regs + GPIOModule::GPIO_SETDATAOUT, 1u << 7);

  make(VTree()
           .set("3/output_enable/value", "true")
           .set("3/command/value", "true")
           .set("5/command/value", "true")
           .set("9/output_enable/value", "false"));
  EXPECT_TRUE(bank->channels[7].output_enable.value.get());
  EXPECT_TRUE(bank->channels[7].command.value.get());
  EXPECT_FALSE(bank->channels[9].output_enable.value.get());
  std::vector<Write> expected = {at(GPIOModule::GPIO_OE, ~((1u << 3) | (1u << 7))),
                                 at(GPIOModule::GPIO_DATAOUT, (1u << 3) | (1u << 5) | (1u << 7))};
  EXPECT_EQ(bankWrites(), expected);
  EXPECT_TRUE(model.level(3));
  EXPECT_FALSE(model.level(5));  // commanded high, but an input
  EXPECT_TRUE(model.level(7));
  EXPECT_FALSE(bank->channels[3].readback.value.get());  // read before the writes
  bank->readChannels();
  EXPECT_TRUE(bank->channels[3].readback.value.get());

  // setOutput(false) on the line whose command only the hardware gave.
  memory.clearWriteLog();
  // The inherited command counts as true, so false is a real change and gets written. The driver
  // is already on, so no store to the enable register precedes it.
  bank->channels[7].setOutput(false);
  expected = {at(GPIOModule::GPIO_CLEARDATAOUT, 1u << 7)};
  EXPECT_EQ(bankWrites(), expected);
  EXPECT_FALSE(model.level(7));
}

TEST_F(GpioBankFixture, CommandDrivesTheLineOnlyWithTheDriverOn) {
  make();
  memory.clearWriteLog();
  GPIOModule::Channel& line = bank->channels[4];
  // Code may set the command while it is read-only; that flag holds back users, as the session
  // test below shows. The level waits in the data register until the driver is turned on.
  line.command.value.set(true);
  EXPECT_EQ(bankWrites(), std::vector<Write>{at(GPIOModule::GPIO_SETDATAOUT, 0x10)});
  EXPECT_EQ(model.dataOut(), 0x10u);
  EXPECT_FALSE(model.level(4));
  model.setInput(4, true);
  EXPECT_TRUE(model.level(4));  // the external level while undriven
  model.setInput(4, false);

  line.output_enable.value.set(true);
  // No new command was needed: enabling the driver puts the stored level on the line.
  EXPECT_TRUE(model.level(4));
  EXPECT_FALSE(line.command.readonly.get());

  // setOutput: the driver first, then the level.
  memory.clearWriteLog();
  bank->channels[6].setOutput(true);
  std::vector<Write> expected = {at(GPIOModule::GPIO_OE, ~((1u << 4) | (1u << 6))),
                                 at(GPIOModule::GPIO_SETDATAOUT, 1u << 6)};
  EXPECT_EQ(bankWrites(), expected);
  EXPECT_TRUE(model.level(6));
  // The same level again writes nothing.
  memory.clearWriteLog();
  bank->channels[6].setOutput(true);
  EXPECT_TRUE(bankWrites().empty());

  memory.clearWriteLog();
  line.command.value.set(false);
  EXPECT_EQ(bankWrites(), std::vector<Write>{at(GPIOModule::GPIO_CLEARDATAOUT, 0x10)});
  EXPECT_FALSE(model.level(4));
}

TEST_F(GpioBankFixture, CommandIsReadOnlyToUsersWhileTheDriverIsOff) {
  make();
  JSONSubscriptionSession session;
  // Outgoing messages are dropped; only the effect of incoming ones matters here.
  session.writer_lambda = [](StringView, bool) {};
  GPIOModule::Channel& line = bank->channels[2];
  // A set that arrives through a session is refused while the command is read-only, and neither
  // the value nor the register changes.
  session.parseIncomingMessage(R"({"event":"set","data":{"/gpio_1/2/command/value":true}})");
  EXPECT_FALSE(line.command.value.get());
  EXPECT_EQ(model.dataOut(), 0u);

  line.output_enable.value.set(true);
  session.parseIncomingMessage(R"({"event":"set","data":{"/gpio_1/2/command/value":true}})");
  EXPECT_TRUE(line.command.value.get());
  EXPECT_TRUE(model.level(2));

  line.output_enable.value.set(false);
  EXPECT_TRUE(line.command.readonly.get());
  // Without the driver the line shows the external level, which is low here.
  EXPECT_FALSE(model.level(2));
}

TEST_F(GpioBankFixture, ChannelLabelsFollowTheChannel) {
  make(VTree().set("0/label", "LED 0"));
  GPIOModule::Channel& led = bank->channels[0];
  EXPECT_EQ(led.readback.getLabel(), "LED 0 Readback");
  EXPECT_EQ(led.command.getLabel(), "LED 0 Command");
  // The labels of the children are built from the channel's label and have to be renewed when it
  // changes, not only at the start.
  led.label.set("Status LED");
  EXPECT_EQ(led.readback.getLabel(), "Status LED Readback");
  EXPECT_EQ(led.command.getLabel(), "Status LED Command");
  // An unlabelled channel shows its name.
  EXPECT_EQ(bank->channels[12].readback.getLabel(), "12 Readback");
}

TEST_F(GpioBankFixture, InputsArriveAtTheNextEvaluationAndReadyFiresOnce) {
  make();
  EXPECT_EQ(ready_events, 1);
  model.setInput(9, true);
  // A new level isn't pushed to the node: the readback keeps its old value until the evaluation
  // reads the bank.
  EXPECT_FALSE(bank->channels[9].readback.value.get());
  root.evaluate();
  EXPECT_TRUE(bank->channels[9].readback.value.get());
  model.setInput(9, false);
  EXPECT_TRUE(bank->channels[9].readback.value.get());
  root.evaluate();
  EXPECT_FALSE(bank->channels[9].readback.value.get());
  EXPECT_EQ(ready_events, 1);
}

TEST_F(GpioBankFixture, UnmappedBankReadsLowAndWritesNothing) {
  // The line is high in the model, so a read that reached the hardware by mistake would show in
  // the readbacks.
  model.setInput(1, true);
  make(VTree(), 0);
  EXPECT_FALSE(bank->isMapped());
  EXPECT_EQ(ready_events, 0);
  bank->readChannels();
  for (const auto& channel : bank->channels) EXPECT_FALSE(channel.readback.value.get());
  bank->channels[1].setOutput(true);
  // The whole log is checked here, not just the bank's block, so a store to a wrong address would
  // be found too.
  EXPECT_TRUE(memory.writeLog().empty());
  // The node's own state still follows setOutput(): the driver counts as on, which makes the
  // command writable.
  EXPECT_FALSE(bank->channels[1].command.readonly.get());
}

// All 32 enables share one register, so changing a line means reading the word, altering a bit and
// writing it back. Two threads doing this unguarded could each restore the other's old bit.
TEST_F(GpioBankFixture, OutputEnablesOfTwoThreadsAreNeverLost) {
  make();
  constexpr int kRounds = 2000;
  auto toggler = [this](unsigned line, bool last) {
    for (int i = 0; i < kRounds; ++i) bank->channels[line].output_enable.value.set(i % 2 == 0);
    bank->channels[line].output_enable.value.set(last);
  };
  std::thread a(toggler, 3, true), b(toggler, 7, false);
  a.join();
  b.join();
  // Read only after both threads have ended. The register and the nodes must agree, or an update
  // was lost on the way.
  std::uint32_t oe = model.outputEnableWord();
  EXPECT_EQ((oe >> 3) & 1u, 0u);  // enabled: active low
  EXPECT_EQ((oe >> 7) & 1u, 1u);
  EXPECT_TRUE(bank->channels[3].output_enable.value.get());
  EXPECT_FALSE(bank->channels[7].output_enable.value.get());
}

TEST_F(GpioBankFixture, Rendering) {
  make(VTree().set("4/label", "Fan"));
  const GPIOModule::Channel& fan = bank->channels[4];

  HTML value;
  fan.renderValueHTML(value);
  ASSERT_EQ(value.childCount(), 2u);
  EXPECT_NE(test::attr(value.child(0), "class").find("bp5-inline bp5-large"), std::string::npos);
  EXPECT_NE(test::written(value.child(0)).find("/gpio_1/4/readback"), std::string::npos);
  EXPECT_NE(test::written(value.child(1)).find("/gpio_1/4/command"), std::string::npos);

  // The mode is looked up at rendering, so the same channel gives different content after a
  // switch, without a restart.
  root.admin.mode.value.set("product");
  HTML content;
  fan.renderContentHTML(content);
  std::string text = test::written(content);
  EXPECT_NE(text.find("General purpose digital input and output."), std::string::npos);
  EXPECT_NE(text.find("/gpio_1/4/output_enable"), std::string::npos);
  EXPECT_NE(text.find("/gpio_1/4/debounce_enable"), std::string::npos);
  EXPECT_EQ(text.find("/gpio_1/4/mask"), std::string::npos);  // develop mode only
  root.admin.mode.value.set("develop");
  HTML develop;
  fan.renderContentHTML(develop);
  EXPECT_NE(test::written(develop).find("/gpio_1/4/mask"), std::string::npos);

  HTML details;
  fan.renderSummaryHTML(details);
  // The summary is the first child, and its inputs carry the full paths by which the page
  // addresses the nodes.
  const HTML& summary = details.child(0);
  EXPECT_EQ(summary.tag(), "summary");
  auto inputs = test::all(summary, "x-digital");
  ASSERT_EQ(inputs.size(), 2u);
  EXPECT_EQ(test::attr(*inputs[0], "path"), "/gpio_1/4/readback");
  EXPECT_EQ(test::attr(*inputs[1], "path"), "/gpio_1/4/command");
  EXPECT_EQ(test::all(summary, "div").size(), 1u);

  HTML page;
  bank->renderContentHTML(page);
  // Channels are hidden by default, as the last check of this test shows, yet the bank's own page
  // lists all 32.
  EXPECT_EQ(test::all(page, "details").size(), 32u);  // hidden channels too

  markdown::Document doc;
  bank->describeClass(doc);
  EXPECT_NE(doc.str().find("This component provides 32 general purpose digital input and output channels."),
            std::string::npos);
  markdown::Document type;
  fan.describeType(type);
  EXPECT_NE(type.str().find("The command IO will become readonly if the output enable is set to false. "),
            std::string::npos);
  EXPECT_EQ(bank->icon.get(), "flow-review");
  EXPECT_EQ(bank->register_size.value.get(), 408u);
  EXPECT_TRUE(fan.hidden.get());
}

}  // namespace
