/*
 * Builds whole processor boards on simulated physical memory and compares the register writes they
 * make with exact expected lists. BoardTest creates the simulated machine named by its template
 * argument, puts a bare root on it and clears the write log and the recorded host commands, so
 * what a test reads afterwards comes from the board object. Further tests cover where the Ethernet
 * device sits in the tree, LED and audio pins, the panel of digital modules, and whether each
 * register block maps inside the machine's profile.
 */
#include "devices/AM335X.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/Root.h"
#include "devices/AM572X.h"
#include "devices/RegisterComponent.h"
#include "formats/HTML.h"
#include "sim/GpioBank.h"
#include "sim/Prcm.h"
#include "std/platform/host_commands.h"
#include "support/BareRoot.h"
#include "support/CapturedOutput.h"
#include "support/ClockedTest.h"
#include "support/CommandAnswers.h"
#include "support/DeviceRoot.h"
#include "support/HtmlElements.h"
#include "support/SimulatedBoard.h"
#include "support/WaitUntil.h"

namespace {

using Write = sim::PhysicalMemory::Write;

// The register blocks below a vertex, however deep, that have a place to map.
std::vector<const RegisterComponent*> register_blocks(const Vertex& vertex) {
  std::vector<const RegisterComponent*> blocks;
  // The walk goes on below a block that was itself collected, since register blocks can sit inside
  // other blocks. A block with an offset or a size of zero has nothing to map and is left out, as
  // isMapped() could not be expected of it.
  vertex.forEachChild([&blocks](const Vertex* child) {
    const auto* block = dynamic_cast<const RegisterComponent*>(child);
    if (block && block->register_offset.value.get() != 0 && block->register_size.value.get() != 0)
      blocks.push_back(block);
    for (const RegisterComponent* below : register_blocks(*child)) blocks.push_back(below);
  });
  return blocks;
}

// Every block of the board mapped, and no mapping outside the profile: a
// board that mapped nothing would pass the second half alone.
void expect_every_block_mapped(const Vertex& board, const std::vector<sim::PhysicalMemory::Mapping>& mappings) {
  const std::vector<const RegisterComponent*> blocks = register_blocks(board);
  // An ASSERT in a helper returns from the helper only, so the calling test runs on. Here that
  // does no harm, because the call is the last statement of each test that uses it.
  ASSERT_FALSE(blocks.empty());
  for (const RegisterComponent* block : blocks) EXPECT_TRUE(block->isMapped()) << block->getPath();
  ASSERT_FALSE(mappings.empty());
  for (const auto& mapping : mappings) EXPECT_EQ(mapping.error, 0) << std::hex << mapping.physical;
}

// A board below the real root of the test, on a fresh simulated machine.
template <const char* Machine>
struct BoardTest : test::ClockedTest {
  test::DeviceRoot device_root;
  test::SimulatedBoard board{Machine};
  // Declared last, so it is destroyed first, while the simulated board it ran on still exists.
  std::unique_ptr<Root> root;

  void SetUp() override {
    ClockedTest::SetUp();
    root = test::bare_root();
    ASSERT_NE(root, nullptr);
    // Cleared after the root is made, so writes() begins with the first write of the board under
    // test.
    board->memory().clearWriteLog();
    host_commands::clear_recorded();
  }
  std::vector<Write> writes() { return board->memory().writeLog(); }
};

// A string literal cannot be a template argument, so the machine names are arrays with static
// storage.
constexpr char kAm335x[] = "AM335X_BeagleBone";
constexpr char kAm572x[] = "TI-DRA74X-AM572X-EVM";
using AM335XTest = BoardTest<kAm335x>;
using AM572XTest = BoardTest<kAm572x>;

// The whole log is compared with this list, so order and repeats count. Three registers are
// written twice in a row with different values, for example 0x44E00C00 with 0x2 and then 0x0, and
// a check of the final register contents would miss the first write of each pair.
const std::vector<std::pair<std::uint64_t, std::uint32_t>> kPrcmSteps = {
    {0x44E00C00, 0x2}, {0x44E00C00, 0x0}, {0x44E00C0C, 0x60000600}, {0x44E00C0C, 0xEE0000EB},
    {0x44E000E8, 0x0}, {0x44E000E8, 0x2}, {0x44E00140, 0x70},       {0x44E00010, 0x2},
    {0x44E000C4, 0x2}, {0x44E00080, 0x2}, {0x44E00084, 0x2},        {0x44E00088, 0x2},
    {0x44E000EC, 0x2}, {0x44E000F0, 0x2}, {0x44E0007C, 0x2},        {0x44E000CC, 0x2},
    {0x44E000D4, 0x2}, {0x44E000D8, 0x2}, {0x44E0051C, 0x1}};

std::vector<Write> as_writes(const std::vector<std::pair<std::uint64_t, std::uint32_t>>& list) {
  std::vector<Write> out;
  for (const auto& [physical, value] : list) out.push_back({physical, 4, value});
  return out;
}

TEST_F(AM335XTest, ConstructorResetsThePruAndEnablesTheClocks) {
  AM335X am335x(test::named(root.get(), "board"));
  // Read before init0(), which shows that the constructor itself makes these writes. Devices of
  // the board that are started later can rely on them.
  EXPECT_EQ(writes(), as_writes(kPrcmSteps));
  am335x.init0();
  EXPECT_EQ(am335x.getLabel(), "AM335X");
  EXPECT_EQ(am335x.bandgap.getLabel(), "Bandgap");
}

TEST_F(AM335XTest, ResetThatNeverShowsIsLoggedAndTheStartGoesOn) {
  auto* prcm = dynamic_cast<sim::Prcm*>(board->memory().block("prcm")->model());
  ASSERT_NE(prcm, nullptr);
  // The fault has to be set before the board exists, because the reset runs in its constructor.
  // For the same reason the output capture starts before the construction.
  prcm->resetFaults().failAlways();
  test::CapturedOutput output;
  AM335X am335x(test::named(root.get(), "board"));
  int errors = 0;
  for (const std::string& message : output.messages())
    if (message.rfind("Error: ", 0) == 0) ++errors;
  EXPECT_EQ(errors, 1);
  // The same 19 writes as in a start without faults: the failed wait is logged once and neither
  // cuts the sequence short nor repeats a step.
  EXPECT_EQ(writes(), as_writes(kPrcmSteps));
}

TEST_F(AM335XTest, EthernetSitsUnderTheNetworkManager) {
  AM335X am335x(test::named(root.get(), "board"));
  // dm0 is a member of the board object but a child of the root's network node, so its path lacks
  // the board's name. Its lifetime is still that of the board.
  EXPECT_EQ(am335x.dm0.getPath(), "/net/dm0");
  EXPECT_EQ(root->net.findChild("dm0"), &am335x.dm0);
  am335x.init0();
  am335x.dm0.init0();
  EXPECT_EQ(am335x.dm0.link_status_register.value.get(), 0x4A10100Cull);
  EXPECT_EQ(am335x.dm0.interface_name.value.get(), "dm0");
  EXPECT_EQ(am335x.dm0.dhcp_enabled.alias.get(), "net_ethernet_1_dhcp");
  EXPECT_EQ(am335x.dm0.static_address.alias.get(), "net_ethernet_1_static_address");
  EXPECT_EQ(am335x.dm0.static_netmask.alias.get(), "net_ethernet_1_static_netmask");
}

TEST_F(AM335XTest, LedsFollowTheConfigurationAtStart) {
  // The board is built, started and stopped once per setting, in an inner block, so the first one
  // is gone before the next pass begins.
  for (bool led_on : {false, true}) {
    VTree tree = test::named(root.get(), "board");
    if (led_on) tree.set("gpio_1/21/command/value", "true");
    {
      AM335X am335x(tree);
      am335x.init();
      const std::uint32_t oe = board->memory().read32(0x4804C000 + sim::GpioBank::OE);
      const std::uint32_t out = board->memory().read32(0x4804C000 + sim::GpioBank::DATAOUT);
      for (unsigned bit : {21u, 22u, 23u, 24u}) {
        // A cleared OE bit makes the pin an output. All four LED pins must be outputs in both
        // passes, and only bit 21 goes high, when its command is configured true.
        EXPECT_EQ(oe & (1u << bit), 0u) << bit;
        EXPECT_EQ((out >> bit) & 1u, led_on && bit == 21 ? 1u : 0u) << bit;
      }
      // The named members are the same objects as the bank's pins, not copies, which is why
      // configuring gpio_1/21 reaches led_0.
      EXPECT_EQ(&am335x.led_0, &am335x.gpio_1[21]);
      EXPECT_EQ(&am335x.audio_clock_enable, &am335x.gpio_1[27]);
      am335x.stop();
    }
  }
}

TEST_F(AM335XTest, PadMultiplexing) {
  AM335X am335x(test::named(root.get(), "board"));
  board->memory().clearWriteLog();
  am335x.pinMuxI2C2();
  EXPECT_EQ(writes(), as_writes({{0x44E1097C, 0x73}, {0x44E10978, 0x73}}));

  board->memory().clearWriteLog();
  am335x.pinMuxLCD();
  // The expected order is 16 pads upwards from 0x8A0 to 0x8DC, then 8 pads downwards from 0x83C to
  // 0x820, then the 4 listed singly, 28 in all.
  std::vector<std::pair<std::uint64_t, std::uint32_t>> lcd;
  for (std::uint32_t offset = 0x8A0; offset <= 0x8DC; offset += 4) lcd.push_back({0x44E10000 + offset, 0x00});
  for (std::uint32_t offset = 0x83C; offset >= 0x820; offset -= 4) lcd.push_back({0x44E10000 + offset, 0x01});
  for (auto pad : {std::pair<std::uint64_t, std::uint32_t>{0x44E108E0, 0x10}, {0x44E108E4, 0x10}, {0x44E108E8, 0x10},
                   {0x44E108EC, 0x08}})
    lcd.push_back(pad);
  EXPECT_EQ(lcd.size(), 28u);
  EXPECT_EQ(writes(), as_writes(lcd));
}

TEST_F(AM335XTest, AudioStartsAndStopsWithTheBoard) {
  test::CommandAnswers answers;
  AM335X am335x(test::named(root.get(), "board"));
  board->memory().clearWriteLog();
  am335x.pinMuxAudio();
  const std::vector<Write> pads = as_writes({{0x44E10990, 0x28}, {0x44E10994, 0x28}, {0x44E1099C, 0x2A}, {0x44E1086C, 0x2F}});
  const std::vector<Write> log = writes();
  ASSERT_GE(log.size(), pads.size());
  // Only the first four writes are compared; the log may go on after them. No host command may run
  // at this point, since the driver is started by init().
  EXPECT_EQ(std::vector<Write>(log.begin(), log.begin() + 4), pads);
  EXPECT_TRUE(host_commands::recorded().empty());

  am335x.init();
  const std::uint32_t oe = board->memory().read32(0x4804C000 + sim::GpioBank::OE);
  const std::uint32_t out = board->memory().read32(0x4804C000 + sim::GpioBank::DATAOUT);
  EXPECT_EQ(oe & (1u << 27), 0u);
  EXPECT_EQ(out & (1u << 27), 0u);
  const std::string driver = std::string(AudioDriver::kDriverCommand) + " > /dev/null 2>&1";
  // The driver may not be up yet when init() returns, so the state is polled before the commands
  // are read.
  EXPECT_TRUE(test::wait_until([&] { return am335x.audio.isStarted(); }));
  std::vector<std::string> lines = host_commands::recorded();
  EXPECT_NE(std::find(lines.begin(), lines.end(), driver), lines.end());
  am335x.stop();
  lines = host_commands::recorded();
  EXPECT_EQ(lines.back(), "kill -9 $(pidin a | grep io-audio | grep -v grep | awk '{print $1}') > /dev/null 2>&1");
  EXPECT_FALSE(am335x.audio.isStarted());
}

TEST_F(AM335XTest, DigitalModulesPanelShowsOnlyVisibleModules) {
  {
    AM335X am335x(test::named(root.get(), "board"));
    am335x.init0();
    HTML element;
    EXPECT_EQ(&am335x.renderDigitalModulesHTML(element), &element);
    EXPECT_EQ(element.childCount(), 0u);
  }
  AM335X am335x(test::named(root.get(), "board").set("timer_5/hidden", "false").set("qep_1/hidden", "false"));
  am335x.init0();
  HTML element;
  am335x.renderDigitalModulesHTML(element);
  std::string text = test::written(element);
  EXPECT_NE(text.find(am335x.timer_5.getPath()), std::string::npos);
  EXPECT_NE(text.find(am335x.qep_1.getPath()), std::string::npos);
  // The closing quote limits the match to timer_4's own path as a whole attribute value, so a
  // longer path that begins with it does not count.
  EXPECT_EQ(text.find(am335x.timer_4.getPath() + "\""), std::string::npos);
  EXPECT_LT(text.find(am335x.timer_5.getPath()), text.find(am335x.qep_1.getPath()));
}

TEST_F(AM335XTest, EveryRegisterBaseLiesInTheProfile) {
  // Strict mode is set before the board is built, so mappings made in the constructor are held to
  // the profile too.
  board->memory().setStrict(true);
  test::CapturedOutput output;
  AM335X am335x(test::named(root.get(), "board"));
  am335x.init();
  am335x.stop();
  expect_every_block_mapped(am335x, board->memory().mappings());
}

// --- AM572x ---------------------------------------------------------------------------

TEST_F(AM572XTest, ConstructorEnablesClocksAndPads) {
  AM572X am572x(test::named(root.get(), "board"));
  EXPECT_EQ(writes(), as_writes({{0x4A009760, 0x101},
                                  {0x4A009768, 0x101},
                                  {0x4A009770, 0x101},
                                  {0x4A009778, 0x101},
                                  {0x4A009780, 0x101},
                                  {0x4A009810, 0x101},
                                  {0x4A009818, 0x101},
                                  {0x4A0034C0, 0xC0008},
                                  {0x4A0034C4, 0xC0008},
                                  {0x4A009718, 0x2},
                                  {0x4A009720, 0x2}}));
  am572x.init0();
  // A plain node of the same name serves as the reference: this board sets no label of its own,
  // unlike the AM335X, which names itself.
  EXPECT_EQ(am572x.getLabel(), Node(test::named("board")).getLabel());
  EXPECT_EQ(am572x.pruss_1.getLabel(), "PRU Subsystem 1");
  EXPECT_EQ(am572x.pruss_2.getLabel(), "PRU Subsystem 2");
  for (const I2CBus* bus : {&am572x.i2c0, &am572x.i2c1, &am572x.i2c2, &am572x.i2c3, &am572x.i2c4}) {
    EXPECT_TRUE(bus->hidden.get());
    EXPECT_TRUE(bus->label.isUnset()) << bus->getName();
  }
  for (const TimerModule* timer : {&am572x.timer_2, &am572x.timer_5, &am572x.timer_10})
    EXPECT_EQ(timer->system_clock.value.get(), 20000000.0);
  EXPECT_EQ(am572x.dm0.getPath(), "/net/dm0");
  am572x.dm0.init0();
  EXPECT_EQ(am572x.dm0.link_status_register.value.get(), 0x4848500Cull);
}

TEST_F(AM572XTest, EveryRegisterBaseLiesInTheProfile) {
  board->memory().setStrict(true);
  AM572X am572x(test::named(root.get(), "board"));
  am572x.init();
  am572x.stop();
  expect_every_block_mapped(am572x, board->memory().mappings());
}

}  // namespace
