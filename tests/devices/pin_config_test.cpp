/*
 * Runs pad, clock-select and GPIO components against a simulated board and compares what they
 * store in memory with expected words. A test builds a settings tree, passes it to the component
 * and calls init(), which for a pad with a register offset maps it and stores its first word;
 * later changes of a setting store the word again. The board has to exist before the component is
 * initialised, since its memory and write log are what the checks read. A pad without an offset
 * keeps its settings but leaves the log empty.
 */
#include "devices/PinConfig.h"

#include <gtest/gtest.h>

#include <string>

#include "devices/GPIO.h"
#include "devices/GPIOManager.h"
#include "devices/PLLClockSelectModule.h"
#include "formats/HTML.h"
#include "std/pin.h"
#include "support/ClockedTest.h"
#include "support/HtmlElements.h"
#include "support/SimulatedBoard.h"

namespace {

using Write = sim::PhysicalMemory::Write;
using PadTest = test::ClockedTest;
constexpr std::uint64_t kPad = 0x44E10890;

// The word is a sum of fields: the mux mode in the low bits, 0x08 while the pull is disabled, 0x10
// for pull-up, 0x20 for the receiver and 0x40 for slow slew. The defaults give 7 + 0x08 + 0x20 =
// 0x2F; enabling the pull clears a bit instead of setting one.
TEST_F(PadTest, PadWordFromTheSettings) {
  struct Case {
    const char* name;
    VTree config;
    std::uint32_t word;
  } cases[] = {
      {"defaults", VTree(), 0x2F},
      {"pull-up, mode 0",
       VTree()
           .set("pull_enabled/value", "true")
           .set("pull_direction/value", "true")
           .set("rx_enable/value", "true")
           .set("mux_mode/value", 0),
       0x30},
      {"slow slew",
       VTree()
           .set("pull_enabled/value", "true")
           .set("pull_direction/value", "true")
           .set("slew_control/value", "true")
           .set("mux_mode/value", 0),
       0x70},
      {"mode 14, pull disabled", VTree().set("mux_mode/value", 14), 14 | 8 | 0x20},
      {"receiver off, pull-down", VTree().set("rx_enable/value", "false").set("pull_enabled/value", "true"), 0x07},
  };
  for (auto& c : cases) {
    test::SimulatedBoard board;
    VTree tree = c.config;
    tree.set("name", "pad").set("register_offset/value", kPad);
    PinConfig pad(tree);
    pad.init();
    ASSERT_TRUE(pad.isMapped()) << c.name;
    // The log is not cleared after init(), so the pad must be stored by a single 4-byte write. A
    // repeated store of the same word would fail here although the read below would still pass.
    EXPECT_EQ(board->memory().writeLog(), (std::vector<Write>{Write{kPad, 4, c.word}})) << c.name;
    EXPECT_EQ(board->memory().read32(kPad), c.word) << c.name;
  }
}

// From the default 0x2F, enabling the pull removes 0x08 and gives 0x27; choosing pull-up then adds
// 0x10 and gives 0x37.
TEST_F(PadTest, EveryChangeRewritesTheWordAndUnmappedChangesOnlyTheIOs) {
  test::SimulatedBoard board;
  PinConfig pad(VTree().set("name", "pad").set("register_offset/value", kPad));
  pad.init();
  // Drops the store made by init(), so that the log holds just the two changes that follow.
  board->memory().clearWriteLog();
  pad.pull_enabled.value.set(true);
  pad.pull_direction.value.set(true);
  std::vector<Write> expected = {{kPad, 4, 0x27}, {kPad, 4, 0x37}};
  EXPECT_EQ(board->memory().writeLog(), expected);

  PinConfig unmapped(VTree().set("name", "unmapped"));
  unmapped.init();
  board->memory().clearWriteLog();
  unmapped.slew_control.value.set(true);
  EXPECT_TRUE(unmapped.slew_control.value.get());
  // Without a mapping apply() reports false, while the changed setting stays readable in the IO.
  EXPECT_FALSE(unmapped.apply());
  EXPECT_TRUE(board->memory().writeLog().empty());
}

TEST_F(PadTest, GpioModeFollowsTheProfile) {
  struct Case {
    const char* machine;
    std::uint8_t mode;
  } cases[] = {{sim::Profile::kAm335xMachine, 7}, {sim::Profile::kAm572xMachine, 14}};
  for (const auto& c : cases) {
    // gpioMuxMode() takes no pad and answers for the board in place, so a new board is built per
    // machine.
    test::SimulatedBoard board(c.machine);
    EXPECT_EQ(PinConfig::gpioMuxMode(), c.mode) << c.machine;
    // Both settings start away from the GPIO values, so the checks below can pass only if
    // setGPIOMode() changes them.
    PinConfig pad(VTree().set("name", "pad").set("rx_enable/value", "false").set("mux_mode/value", 1));
    pad.init();
    pad.setGPIOMode();
    EXPECT_EQ(pad.mux_mode.value.get(), c.mode);
    EXPECT_TRUE(pad.rx_enable.value.get());
  }
}

TEST_F(PadTest, PadWordsOfTheMultiplexingStayInTheControlModule) {
  test::SimulatedBoard board;
  pin::mux(kPad, 0x37);
  // mux() stores the word it is given, while mux_gpio() makes its own: mode 7, pull disabled,
  // receiver on, together 0x2F.
  pin::mux_gpio(kPad + 4);
  EXPECT_EQ(board->memory().read32(kPad), 0x37u);
  EXPECT_EQ(board->memory().read32(kPad + 4), 0x2Fu);
  std::vector<Write> expected = {{kPad, 4, 0x37}, {kPad + 4, 4, 0x2F}};
  EXPECT_EQ(board->memory().writeLog(), expected);
}

TEST_F(PadTest, Rendering) {
  test::SimulatedBoard board;
  PinConfig pad(VTree().set("name", "ft1_pin").set("label", "FT1 Pin"));
  pad.init();
  HTML element;
  HTML& fieldset = pad.renderPreviewHTML(element);
  EXPECT_EQ(fieldset.tag(), "fieldset");
  EXPECT_EQ(test::attr(fieldset, "class"), "");
  EXPECT_EQ(fieldset.child(0).tag(), "legend");
  EXPECT_EQ(fieldset.child(0).text(), "FT1 Pin");
  ASSERT_EQ(fieldset.childCount(), 6u);
  EXPECT_NE(test::attr(fieldset.child(1), "class").find("bp5-inline compact"), std::string::npos);
  const char* order[] = {"mux_mode", "rx_enable", "pull_enabled", "pull_direction", "slew_control"};
  // Child 0 is the legend, so field i is child i + 1. The content page below has no legend and
  // starts with the mux mode.
  for (int i = 0; i < 5; ++i)
    EXPECT_NE(test::written(fieldset.child(i + 1)).find(std::string("/") + order[i]), std::string::npos);

  HTML content;
  pad.renderContentHTML(content);
  ASSERT_EQ(content.childCount(), 5u);
  EXPECT_NE(test::written(content.child(0)).find("/mux_mode"), std::string::npos);
}

TEST_F(PadTest, ClockSelectWritesTimer7SourceRightAfterMapping) {
  // A null entry leaves the source out of the settings and expects the default, 1.
  for (auto [configured, expected] : {std::pair<const char*, std::uint32_t>{nullptr, 1}, {"2", 2}}) {
    test::SimulatedBoard board;
    VTree tree = VTree().set("name", "pll_clock_select_module").set("register_offset/value", 0x44E00500);
    if (configured) tree.set("timer7_clock_source/value", configured);
    PLLClockSelectModule module(tree);
    module.init();
    // The source register lies 4 bytes above the configured offset, and storing it is the one
    // write of init().
    EXPECT_EQ(board->memory().writeLog(), (std::vector<Write>{Write{0x44E00504, 4, expected}}));
    EXPECT_EQ(module.register_size.value.get(), 256u);
    EXPECT_TRUE(module.register_size.hidden.get());
    EXPECT_TRUE(module.timer7_clock_source.readonly.get());
    EXPECT_EQ(module.icon.get(), "clock");
  }
}

TEST_F(PadTest, GpioLineAndManager) {
  test::SimulatedBoard board;
  GPIO line(VTree().set("name", "board_power"));
  line.init();
  EXPECT_EQ(line.offset.value.get(), 0);
  EXPECT_EQ(line.index.value.get(), 0);
  EXPECT_FALSE(line.inverted.value.get());
  // The inversion has a definite false from the start, whereas the line's value stays unset until
  // it is written.
  EXPECT_FALSE(line.inverted.value.isUnset());
  EXPECT_TRUE(line.value.isUnset());
  line.value.set(true);
  EXPECT_TRUE(board->memory().writeLog().empty());

  GPIO configured(VTree().set("name", "load").set("offset/value", 0x44E10890).set("index/value", 66));
  configured.init();
  EXPECT_EQ(configured.offset.value.get(), 0x44E10890);
  EXPECT_EQ(configured.index.value.get(), 66);

  GPIOManager manager(VTree().set("name", "gpio"), 4096, {0x44E07000, 0x4804C000, 0x481AC000, 0x481AE000});
  manager.init();
  EXPECT_TRUE(manager.hidden.get());
  EXPECT_EQ(manager.getLabel(), "GPIO");
  EXPECT_EQ(manager.detail.get(), "Controls all board GPIO.");
  EXPECT_EQ(manager.windowSize(), 4096u);
  EXPECT_EQ(manager.banks().size(), 4u);
  // A plain component's page.
  Component plain(VTree().set("name", "gpio").set("label", "GPIO").set("icon", "comparison").set(
      "detail", "Controls all board GPIO."));
  plain.init();
  HTML mine, theirs;
  manager.renderDetailsHTML(mine);
  plain.renderDetailsHTML(theirs);
  // Equal markup shows that the manager's page reveals nothing about its window or banks.
  EXPECT_EQ(test::written(mine), test::written(theirs));
}

}  // namespace
