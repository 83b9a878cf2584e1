/*
 * Checks the BQ76905 driver against a battery monitor model at bus address 8. SetUp loads the
 * model with cell voltages and other raw words and opens the bus; refresh() then runs the driver's
 * 500 ms routine by hand. The tests look at the published fields and at the traffic behind them:
 * the registers read for a given cell count, the subcommands a mode switch sends, and what stays
 * in place when reads fail. The last one renders the page and the plot.
 */
#include "devices/BQ76905.h"

#include <gtest/gtest.h>

#include "devices/SimulatedI2C.h"
#include "formats/HTML.h"
#include "sim/BatteryChips.h"
#include "support/CapturedOutput.h"

namespace {

using Kind = sim::I2CTransfer::Kind;
using Bytes = std::vector<std::uint8_t>;

// The driver's waits return at once, so the tests take no real time for them.
class QuickBQ76905 : public BQ76905 {
 public:
  using BQ76905::BQ76905;

 protected:
  void pause(std::uint32_t) override {}
};

struct Monitor : test::SimulatedI2C {
  std::shared_ptr<sim::BQ76905Chip> chip = std::make_shared<sim::BQ76905Chip>();
  QuickBQ76905 monitor{test::named(&bus, "battery").set("label", "Battery Monitor").set("address/value", "8")};
  void SetUp() override {
    SimulatedI2C::SetUp();
    simulated().attach(8, chip);
    // Millivolts for registers 0x14 to 0x1C, two apart. The third cell reads 0 and is the one the
    // driver hides.
    const std::uint16_t cells[] = {3700, 3650, 0, 3710, 3690};
    for (int i = 0; i < 5; ++i) chip->setWord(static_cast<std::uint8_t>(0x14 + 2 * i), cells[i]);
    // Both registers get the same word, so their different results in RefreshTable show that each
    // has its own scale.
    chip->setWord(0x22, 32767);
    chip->setWord(0x24, 32767);
    chip->setWord(0x3C, 120);
    chip->setWord(0x28, 2981);
    open();
  }
  void refresh() { routine(500)(); }
  // Lists the registers read, in order: a one-byte send directly followed by a receive. Writes
  // carry more bytes and are skipped. The bound i + 1 < size also holds for an empty log, where
  // size - 1 would wrap around.
  std::vector<std::uint8_t> commandsRead() {
    std::vector<std::uint8_t> out;
    auto log = transfersTo(8);
    for (std::size_t i = 0; i + 1 < log.size(); ++i)
      if (log[i].kind == Kind::send && log[i].data.size() == 1 && log[i + 1].kind == Kind::recv)
        out.push_back(log[i].data[0]);
    return out;
  }
};

TEST_F(Monitor, InitialisationResetsAndRegistersTheRefresh) {
  // Started before the bus opened: its reset found no bus.
  EXPECT_TRUE(chip->subcommands().empty());
  // One started on the open bus resets its chip at once.
  auto second = std::make_shared<sim::BQ76905Chip>();
  simulated().attach(9, second);
  QuickBQ76905 late(test::named(&bus, "late").set("address/value", "9"));
  // Here the bus is already open, so the reset subcommands go out during init() itself.
  late.init();
  EXPECT_EQ(second->subcommands(), (std::vector<std::uint16_t>{0x0012, 0x0083}));
  int refreshes = 0;  // the two monitors' 500 ms routines
  for (std::size_t i = 0; i < root.routine_periods.size(); ++i)
    refreshes += root.routine_periods[i] == 500 && root.routine_priorities[i] == 5;
  EXPECT_EQ(refreshes, 2);
  EXPECT_TRUE(monitor.cells[2].hidden.get());
  // Labels count from 1 and keep their number although the third cell is hidden.
  EXPECT_EQ(monitor.cells[3].getLabel(), "Cell 4");
  EXPECT_EQ(monitor.cells[4].color.get(), "orange");
}

TEST_F(Monitor, RefreshTable) {
  struct Case {
    unsigned char count;
    std::vector<std::uint8_t> cells_read;
    double total;
  };
  // The count decides how many cells are read and summed, from the first one on: 3.7 + 3.65 = 7.35
  // for two, 14.75 for five. A count of 9 is cut to the five cells there are, and with 0 the sum
  // is 0. The four other registers follow in each case.
  const Case cases[] = {
      {5, {0x14, 0x16, 0x18, 0x1A, 0x1C}, 14.75},
      {2, {0x14, 0x16}, 7.35},
      {0, {}, 0.0},
      {9, {0x14, 0x16, 0x18, 0x1A, 0x1C}, 14.75},  // no cell beyond the fifth
  };
  for (const Case& c : cases) {
    // Converted because an unsigned char would be printed as a character.
    SCOPED_TRACE(int(c.count));
    monitor.number_cells.value.set(c.count);
    simulated().clearTransfers();
    refresh();
    auto read = commandsRead();
    std::vector<std::uint8_t> expected = c.cells_read;
    for (std::uint8_t rest : {0x22, 0x24, 0x3C, 0x28}) expected.push_back(rest);
    EXPECT_EQ(read, expected);
    EXPECT_NEAR(monitor.total_voltage.value.get(), c.total, 1e-9);
  }
  EXPECT_NEAR(monitor.cells[0].value.get(), 3.7, 1e-12);
  EXPECT_NEAR(monitor.cells[1].value.get(), 3.65, 1e-12);
  EXPECT_EQ(monitor.cells[2].value.get(), 0.0);
  EXPECT_NEAR(monitor.cells[3].value.get(), 3.71, 1e-12);
  // The full-scale word 32767 becomes 3.3 here and 4.0095 for the next field.
  EXPECT_NEAR(monitor.reg_18_voltage.value.get(), 3.3, 1e-12);
  EXPECT_NEAR(monitor.vss_voltage.value.get(), 4.0095, 1e-12);
  // Current and temperature are published as the raw words, without scaling.
  EXPECT_EQ(monitor.charging_current.value.get(), 120.0);
  EXPECT_EQ(monitor.int_temp.value.get(), 2981.0);

  int notified = 0;
  monitor.cells[0].get(EVENT_VALUE_CHANGED).connect([&] { ++notified; });
  refresh();
  EXPECT_EQ(notified, 0);  // an unchanged reading notifies nobody
}

TEST_F(Monitor, FailedReadsPublishNothing) {
  refresh();
  // A new voltage the driver must not get to see: if the refresh published it, the cell would
  // change to 3.0 and raise an event.
  chip->setWord(0x14, 3000);
  chip->setNoAnswer(true);
  int notified = 0;
  monitor.cells[0].get(EVENT_VALUE_CHANGED).connect([&] { ++notified; });
  monitor.total_voltage.get(EVENT_VALUE_CHANGED).connect([&] { ++notified; });
  refresh();
  EXPECT_EQ(notified, 0);
  EXPECT_NEAR(monitor.cells[0].value.get(), 3.7, 1e-12);
  EXPECT_NEAR(monitor.total_voltage.value.get(), 14.75, 1e-9);
  EXPECT_FALSE(monitor.connected.value.get());
}

TEST_F(Monitor, ModeSwitchesSendTheirSubcommands) {
  struct Case {
    DigitalIO* io;
    bool value;
    std::vector<std::uint16_t> sent;
  };
  test::CapturedOutput out;
  // Each switch goes on and then off, so both assignments are real changes. Switching reset_pass_q
  // off sends nothing.
  const Case cases[] = {
      {&monitor.sleep_mode, true, {0x0099}},         {&monitor.sleep_mode, false, {0x009A}},
      {&monitor.deep_sleep_mode, true, {0x000F}},    {&monitor.deep_sleep_mode, false, {0x000E}},
      {&monitor.config_update_mode, true, {0x0090}}, {&monitor.config_update_mode, false, {0x0092}},
      {&monitor.reset_pass_q, true, {0x0005}},       {&monitor.reset_pass_q, false, {}},
  };
  for (const Case& c : cases) {
    chip->clearSubcommands();
    c.io->value.set(c.value);
    EXPECT_EQ(chip->subcommands(), c.sent) << c.io->getName() << " " << c.value;
  }
  simulated().clearTransfers();
  // The table left the switch off, so this is a change again. The 16-bit subcommand goes out as
  // two writes, low byte first: 0x0099 puts 0x99 into 0x3E and 0x00 into 0x3F.
  monitor.sleep_mode.value.set(true);
  auto log = transfersTo(8);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].data, (Bytes{0x3E, 0x99}));
  EXPECT_EQ(log[1].data, (Bytes{0x3F, 0x00}));
  // Of all the switches above, only the two deep sleep changes log a message.
  EXPECT_EQ(out.messages(), (std::vector<std::string>{"deep_sleep_mode", "exitDeepSleep"}));
}

TEST_F(Monitor, PageAndPlot) {
  HTML content("div");
  monitor.renderContentHTML(content);
  std::vector<std::string> paths;
  test::collect_paths(content, paths);
  const std::string base = monitor.getPath() + "/";
  // The list has no charge_cell_3, because hidden cells are left off the page.
  EXPECT_EQ(paths, (std::vector<std::string>{base + "charge_cell_1", base + "charge_cell_2", base + "charge_cell_4",
                                             base + "charge_cell_5", base + "total_voltage", base + "charging_current",
                                             base + "vss_voltage", base + "int_temp"}));
  HTML links("div");
  monitor.renderLinksHTML(links);
  const HTML& tab = links.child(0);
  EXPECT_EQ(*tab.attribute("path"), monitor.getPath() + "/plot");
  EXPECT_EQ(*tab.attribute("label"), "Cell Voltage Plot");
  const HTML& figure = tab.child(0);
  EXPECT_EQ(figure.tag(), "figure");
  EXPECT_EQ(*figure.attribute("right-axis-label-text"), "Cell Voltage");
  EXPECT_EQ(*figure.attribute("right-axis-padding"), "80");
  EXPECT_EQ(*figure.attribute("right-axis-domain-mode"), "fit");
  // One child for each of the five cells except the hidden one.
  EXPECT_EQ(figure.childCount(), 4u);
}

}  // namespace
