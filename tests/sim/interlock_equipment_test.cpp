// The equipment under test of the interlock tester on the simulated GPIO
// banks: the loops that follow the test outputs, the summary line, and the
// fault switches (a broken loop, a stuck and a lagging summary line), as the
// program reads them through the banks' registers.
#include "sim/InterlockEquipment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "sim/GpioBank.h"
#include "sim/Machine.h"
#include "sim/MachineConfig.h"
#include "std/mio.h"
#include "std/platform/registers.h"
#include "support/DeviceRoot.h"

namespace {

// Test outputs on gpio1 lines 0 to 7, interlocks on gpio2 lines 0 to 7, the
// summary on gpio2 line 10.
constexpr const char* kEquipmentDocument = R"({
  "interlock equipment": {
    "test outputs": ["gpio1/0", "gpio1/1", "gpio1/2", "gpio1/3", "gpio1/4", "gpio1/5", "gpio1/6", "gpio1/7"],
    "interlocks": ["gpio2/0", "gpio2/1", "gpio2/2", "gpio2/3", "gpio2/4", "gpio2/5", "gpio2/6", "gpio2/7"],
    "summary": "gpio2/10"
  }
})";
constexpr std::uint32_t kEquipmentGpio1 = 0x4804C000;
constexpr std::uint32_t kEquipmentGpio2 = 0x481AC000;

// The program's side: gpio1's low byte as outputs, gpio2 read.
struct EquipmentBoard {
  explicit EquipmentBoard(const char* document = kEquipmentDocument)
      : machine(std::make_shared<sim::Machine>(sim::MachineConfig::parse(document, nullptr))), scope(machine) {
    EXPECT_TRUE(mio::map(0x1000, kEquipmentGpio1, gpio1));
    EXPECT_TRUE(mio::map(0x1000, kEquipmentGpio2, gpio2));
    reg::write32(gpio1 + sim::GpioBank::OE, 0xFFFFFF00u);
  }
  void drive(unsigned output, bool high) {
    reg::write32(gpio1 + (high ? sim::GpioBank::SETDATAOUT : sim::GpioBank::CLEARDATAOUT), 1u << (output - 1));
  }
  ~EquipmentBoard() {
    mio::unmap(0x1000, gpio1);
    mio::unmap(0x1000, gpio2);
  }
  std::uint32_t read() { return reg::read32(gpio2 + sim::GpioBank::DATAIN); }
  unsigned interlocks() { return read() & 0xFFu; }
  bool summary() { return (read() >> 10) & 1u; }

  test::DeviceRoot device;
  std::shared_ptr<sim::Machine> machine;
  sim::MachineScope scope;
  mio::Address gpio1{};
  mio::Address gpio2{};
};

TEST(InterlockEquipmentModel, EachLoopFollowsItsTestOutputAndTheSummaryAllOfThem) {
  EquipmentBoard board;
  sim::InterlockEquipment* equipment = board.machine->interlockEquipment();
  ASSERT_NE(equipment, nullptr);
  EXPECT_EQ(board.interlocks(), 0xFFu);
  EXPECT_TRUE(board.summary());
  for (unsigned n = 1; n <= 8; ++n) {
    board.drive(n, true);
    EXPECT_EQ(board.interlocks(), 0xFFu & ~(1u << (n - 1))) << n;
    EXPECT_FALSE(board.summary()) << n;
    board.drive(n, false);
    EXPECT_EQ(board.interlocks(), 0xFFu) << n;
    EXPECT_TRUE(board.summary()) << n;
  }
  // A line that is no output opens no loop, whatever its level.
  board.drive(2, true);
  reg::write32(board.gpio1 + sim::GpioBank::OE, 0xFFFFFFFFu);
  EXPECT_EQ(board.interlocks(), 0xFFu);
  EXPECT_TRUE(board.summary());
  reg::write32(board.gpio1 + sim::GpioBank::OE, 0xFFFFFF00u);
  EXPECT_EQ(board.interlocks(), 0xFDu);

  // A broken loop stays closed, and so does the summary.
  board.drive(2, false);
  equipment->setBroken(3, true);
  board.drive(3, true);
  EXPECT_EQ(board.interlocks(), 0xFFu);
  EXPECT_TRUE(board.summary());
  board.drive(1, true);
  EXPECT_EQ(board.interlocks(), 0xFEu);
  EXPECT_FALSE(board.summary());
  board.drive(1, false);
  equipment->setBroken(3, false);
  EXPECT_EQ(board.interlocks(), 0xFBu);
  EXPECT_FALSE(board.summary());
  board.drive(3, false);

  // A stuck summary line holds its level.
  equipment->setSummaryStuck(true);
  board.drive(5, true);
  EXPECT_TRUE(board.summary());
  equipment->setSummaryStuck(false);
  board.drive(5, false);
  EXPECT_FALSE(board.summary());
  equipment->setSummaryStuck(std::nullopt);
  EXPECT_TRUE(board.summary());
}

std::atomic<std::uint64_t> equipment_clock_ns{0};

TEST(InterlockEquipmentModel, ALaggingSummaryShowsTheInputsOfThatLongAgo) {
  EquipmentBoard board("{}");
  ASSERT_EQ(board.machine->interlockEquipment(), nullptr);
  sim::InterlockEquipment::Wiring wiring;
  sim::PhysicalMemory& memory = board.machine->memory();
  for (unsigned i = 0; i < 8; ++i) {
    wiring.test_outputs[i] = {memory.model<sim::GpioBank>("gpio1"), i};
    wiring.interlocks[i] = {memory.model<sim::GpioBank>("gpio2"), i};
  }
  wiring.summary = {memory.model<sim::GpioBank>("gpio2"), 10};
  equipment_clock_ns.store(1'000'000'000);
  auto equipment = std::make_unique<sim::InterlockEquipment>(wiring, [] { return equipment_clock_ns.load(); });
  equipment->setSummaryLagNs(150'000'000);
  const auto at_ms = [](std::uint64_t ms) { equipment_clock_ns.store(1'000'000'000 + ms * 1'000'000); };

  at_ms(10);
  board.drive(4, true);
  EXPECT_EQ(board.interlocks(), 0xF7u) << "the inputs follow at once";
  at_ms(159);
  EXPECT_TRUE(board.summary()) << "149 ms after the loop opened";
  at_ms(160);
  EXPECT_FALSE(board.summary());
  // An opening shorter than the lag shows as long, only later.
  at_ms(200);
  board.drive(4, false);
  at_ms(220);
  board.drive(4, true);
  at_ms(240);
  board.drive(4, false);
  at_ms(349);
  EXPECT_FALSE(board.summary());
  at_ms(350);
  EXPECT_TRUE(board.summary());
  at_ms(370);
  EXPECT_FALSE(board.summary());
  at_ms(390);
  EXPECT_TRUE(board.summary());
  equipment.reset();
  // The lines are the bank's own again.
  board.drive(4, true);
  EXPECT_EQ(board.interlocks(), 0xFFu);
}

TEST(InterlockEquipmentModel, SectionsThatCannotBeTakenAreLeftOut) {
  {
    test::DeviceRoot device;
    for (const char* document : {
           R"({"interlock equipment": {"test outputs": ["gpio1/0"], "interlocks": [], "summary": "gpio2/10"}})",
           R"({"interlock equipment": {"test outputs": ["gpio1/0", "gpio1/1", "gpio1/2", "gpio1/3", "gpio1/4",
               "gpio1/5", "gpio1/6", "gpio9/7"], "interlocks": ["gpio2/0", "gpio2/1", "gpio2/2", "gpio2/3",
               "gpio2/4", "gpio2/5", "gpio2/6", "gpio2/7"], "summary": "gpio2/10"}})",
           R"({"interlock equipment": []})"}) {
      sim::Machine machine(sim::MachineConfig::parse(document, nullptr));
      EXPECT_EQ(machine.interlockEquipment(), nullptr) << document;
    }
  }
  // The faults of the section.
  std::string faulty = kEquipmentDocument;
  faulty.replace(faulty.find("\"summary\""), 9, R"("broken": [2], "summary stuck": "low", "summary")");
  EquipmentBoard board(faulty.c_str());
  ASSERT_NE(board.machine->interlockEquipment(), nullptr);
  board.drive(2, true);
  EXPECT_EQ(board.interlocks(), 0xFFu);
  EXPECT_FALSE(board.summary());
  board.drive(2, false);
  std::string bad_level = kEquipmentDocument;
  bad_level.replace(bad_level.find("\"summary\""), 9, R"("summary stuck": "maybe", "summary")");
  sim::Machine refused(sim::MachineConfig::parse(bad_level, nullptr));
  EXPECT_EQ(refused.interlockEquipment(), nullptr);
}

}  // namespace
