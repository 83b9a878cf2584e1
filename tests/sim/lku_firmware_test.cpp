// The room control interface's PRU0 stand-in against its shared-RAM offsets:
// the session's states and counters at the block's header, the input records
// following the trigger and run lines, the output records following the
// session, and the rate from the machine document.

#include "sim/LkuFirmware.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "sim/GpioBank.h"
#include "sim/Machine.h"
#include "sim/MachineConfig.h"
#include "sim/PruContract.h"
#include "support/SimulatedBoard.h"

namespace {

using sim::ControllerFirmware;
using sim::LkuFirmware;

constexpr std::uint64_t kLkuPruss = 0x4A300000;
constexpr std::uint64_t kLkuBlockPhysical = kLkuPruss + sim::pru::kSharedRamOffset + 0x108;

class LkuFirmwareTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (firmware) board->stopFirmware(firmware);
  }

  void startFirmware() {
    firmware = std::make_shared<LkuFirmware>();
    board->startFirmware(firmware, {&board.machine(), kLkuPruss, 0});
  }
  std::uint32_t word(std::uint32_t offset) {
    return std::atomic_ref<std::uint32_t>(
               *reinterpret_cast<std::uint32_t*>(board->memory().host(kLkuBlockPhysical + offset, 4)))
        .load();
  }
  std::uint16_t half(std::uint32_t offset) {
    return std::atomic_ref<std::uint16_t>(
               *reinterpret_cast<std::uint16_t*>(board->memory().host(kLkuBlockPhysical + offset, 2)))
        .load();
  }
  void setWord(std::uint32_t offset, std::uint32_t value) {
    std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(board->memory().host(kLkuBlockPhysical + offset, 4)))
        .store(value);
  }
  void command(std::uint16_t code) {
    std::atomic_ref<std::uint16_t>(*reinterpret_cast<std::uint16_t*>(board->memory().host(kLkuBlockPhysical, 2)))
        .store(code);
  }
  void setLine(unsigned line, bool level) { sim::gpio_line(board.machine(), "gpio2/0").bank->setInput(line, level); }

  test::SimulatedBoard board;
  std::shared_ptr<LkuFirmware> firmware;
};

TEST_F(LkuFirmwareTest, TheImageIsTheRoomControllersStandIn) {
  EXPECT_NE(std::dynamic_pointer_cast<LkuFirmware>(sim::FirmwareRegistry::make("lku_pru0")), nullptr);
  // The fibre core has a stand-in of its own (sim/LkuPru1Firmware.h).
  EXPECT_EQ(std::dynamic_pointer_cast<LkuFirmware>(sim::FirmwareRegistry::make("lku_pru1")), nullptr);
}

// 10 us samples, 1000 to a point: a point every 10 ms.
TEST_F(LkuFirmwareTest, CommandsMoveTheStateAndThePointsAdvanceAtTheRate) {
  startFirmware();
  setWord(0xDC, 3);
  command(ControllerFirmware::kReset);
  board->advance(1);
  EXPECT_EQ(half(0xE0), ControllerFirmware::kIdle);

  command(ControllerFirmware::kStart);
  board->advance(1);
  EXPECT_EQ(half(0xE0), ControllerFirmware::kActive);
  EXPECT_EQ(word(0xF0), 100u);  // active ticks: 100 samples in 1 ms
  EXPECT_EQ(word(0xF8), 1u);    // time zero at the first active sample
  board->advance(10);
  EXPECT_EQ(word(0xF4), 1u);

  // Pause keeps the points; start goes on from there.
  command(ControllerFirmware::kPause);
  board->advance(5);
  EXPECT_EQ(half(0xE0), ControllerFirmware::kIdle);
  EXPECT_EQ(word(0xF4), 1u);
  const std::uint32_t paused_ticks = word(0xF0);
  board->advance(5);
  EXPECT_EQ(word(0xF0), paused_ticks);
  command(ControllerFirmware::kStart);
  board->advance(25);
  EXPECT_EQ(half(0xE0), ControllerFirmware::kComplete);
  EXPECT_EQ(word(0xF4), 3u);

  command(ControllerFirmware::kReset);
  board->advance(1);
  EXPECT_EQ(half(0xE0), ControllerFirmware::kIdle);
  EXPECT_EQ(word(0xF4), 0u);
  EXPECT_EQ(word(0xF0), 0u);

  command(ControllerFirmware::kStart);
  board->advance(1);
  command(ControllerFirmware::kStop);
  board->advance(1);
  EXPECT_EQ(half(0xE0), ControllerFirmware::kStopped);
}

TEST_F(LkuFirmwareTest, InputRecordsFollowTheTriggerAndRunLinesWithinTheirMasks) {
  startFirmware();
  setWord(0xFC, 1);   // in_gate: PRU input 0
  setWord(0x114, 1);  // in_point_start: PRU input 0
  setLine(11, true);
  board->advance(1);
  EXPECT_EQ(word(0xFC + 4), 1u);
  EXPECT_EQ(word(0x114 + 4), 0u);
  EXPECT_EQ(word(0xFC), 1u);  // the mask is the program's

  setLine(11, false);
  setLine(9, true);
  // The first sample after the change still shows the high state as the
  // previous one; a millisecond of samples leaves both low.
  firmware->controller()->sample();
  EXPECT_EQ(word(0xFC + 4), 0u);
  EXPECT_EQ(word(0xFC + 8), 1u);
  EXPECT_EQ(word(0x114 + 4), 1u);
  EXPECT_EQ(word(0x114 + 8), 0u);
  board->advance(1);
  EXPECT_EQ(word(0xFC + 8), 0u);

  // A mask without input 0: the line does not show.
  setWord(0x114, 2);
  board->advance(1);
  EXPECT_EQ(word(0x114 + 4), 0u);
  // The spare record between them is left alone.
  EXPECT_EQ(word(0x108 + 4), 0u);
}

TEST_F(LkuFirmwareTest, OutputRecordsShowTheSessionWithinTheirMasks) {
  startFirmware();
  setWord(0x120, 4);
  setWord(0x128, 8);
  setWord(0xDC, 1);
  board->advance(1);
  EXPECT_EQ(word(0x120 + 4), 0u);
  EXPECT_EQ(word(0x128 + 4), 0u);
  command(ControllerFirmware::kStart);
  board->advance(1);
  EXPECT_EQ(word(0x120 + 4), 4u);
  EXPECT_EQ(word(0x128 + 4), 0u);
  board->advance(10);
  EXPECT_EQ(half(0xE0), ControllerFirmware::kComplete);
  EXPECT_EQ(word(0x120 + 4), 0u);
  EXPECT_EQ(word(0x128 + 4), 8u);
}

TEST(LkuFirmwareRateTest, TheDocumentSetsTheRateWithinBounds) {
  const struct {
    const char* document;
    std::uint64_t sample_ns;
    std::uint32_t samples_per_point;
  } cases[] = {
      {"", 10000, 1000},
      {R"({"lku controller": {"sample_us": 100, "samples_per_point": 5}})", 100000, 5},
      {R"({"lku controller": {"samples_per_point": 0}})", 10000, 1},
      {R"({"lku controller": {"sample_us": 0.1}})", 10000, 1000},
      {R"({"lku controller": 7})", 10000, 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.document);
    const sim::lku::Rate rate = sim::lku::Rate::fromDocument(c.document);
    EXPECT_EQ(rate.sample_ns, c.sample_ns);
    EXPECT_EQ(rate.samples_per_point, c.samples_per_point);
  }
}

TEST(LkuFirmwareRateTest, AMachineDocumentsRateReachesTheSession) {
  sim::Machine machine(
      sim::MachineConfig::parse(R"({"lku controller": {"sample_us": 100, "samples_per_point": 20}})", nullptr));
  auto firmware = std::make_shared<LkuFirmware>();
  firmware->start({&machine, kLkuPruss, 0});
  ControllerFirmware& session = *firmware->controller();
  session.store32(0xDC, 2);
  session.store16(0x00, ControllerFirmware::kStart);
  firmware->tick(1000000);  // 10 samples of 100 us
  EXPECT_EQ(session.activeTicks(), 10u);
  EXPECT_EQ(session.pointsDone(), 0u);
  firmware->tick(1000000);
  EXPECT_EQ(session.pointsDone(), 1u);
  firmware->stop();
}

}  // namespace
