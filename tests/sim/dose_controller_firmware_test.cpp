// The dose firmware stand-in against the dose block's offsets, in manual
// time: the charges it sums per sample into the session and its points, the
// rows it fills, the Q-pulses, the process-signal records, the intensity
// modulation's fields, and what it leaves alone while paused or stopped. The
// test plays the program's side with the block's literal offsets.

#include "sim/DoseControllerFirmware.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <memory>
#include <vector>

#include "sim/Firmware.h"
#include "sim/Machine.h"
#include "sim/MachineConfig.h"
#include "sim/PruContract.h"
#include "std/mio.h"
#include "support/CapturedOutput.h"
#include "support/SimulatedBoard.h"

namespace {

constexpr std::uint64_t kDosePruss = 0x4A300000;
constexpr std::uint64_t kDoseBlock = kDosePruss + sim::pru::kSharedRamOffset + 0x110;
// One controller sample per millisecond of sim time.
constexpr std::uint64_t kDoseSampleNs = 1'000'000;
constexpr std::uint32_t kRowColumns = 24;
constexpr std::uint32_t kRows = 3;

class DoseFirmwareModel : public sim::FirmwareModel {
 public:
  explicit DoseFirmwareModel(sim::DoseControllerFirmware& firmware) : firmware_(firmware) {}
  void tick(std::uint64_t dt_ns) override { firmware_.tick(dt_ns); }

 private:
  sim::DoseControllerFirmware& firmware_;
};

class DoseControllerFirmwareTest : public ::testing::Test {
 protected:
  void SetUp() override {
    firmware = std::make_unique<sim::DoseControllerFirmware>(board.machine(), kDoseBlock, kDoseSampleNs);
    firmware->setIncrement(10);
    model = std::make_shared<DoseFirmwareModel>(*firmware);
    board->startFirmware(model, {&board.machine(), kDosePruss, 0});
  }
  void TearDown() override { board->stopFirmware(model); }

  template <typename T>
  std::atomic_ref<T> at(std::uint32_t offset) {
    return std::atomic_ref<T>(*reinterpret_cast<T*>(board->memory().host(kDoseBlock + offset, sizeof(T))));
  }
  std::uint32_t word(std::uint32_t offset) { return at<std::uint32_t>(offset).load(); }
  std::int64_t int64(std::uint32_t offset) {
    return static_cast<std::int64_t>(word(offset) | (std::uint64_t{word(offset + 4)} << 32));
  }
  // As the program writes a 64-bit field: the low word first.
  void setInt64(std::uint32_t offset, std::int64_t value) {
    at<std::uint32_t>(offset).store(static_cast<std::uint32_t>(value));
    at<std::uint32_t>(offset + 4).store(static_cast<std::uint32_t>(static_cast<std::uint64_t>(value) >> 32));
  }
  void command(std::uint16_t code) { at<std::uint16_t>(0x00).store(code); }
  std::uint16_t state() { return at<std::uint16_t>(0xE0).load(); }
  std::uint32_t pointsDone() { return word(0xF4); }

  // Binds a table of three rows of 24 columns whose columns 20 and 21 hold
  // the targets, as the program's descriptor and point count do.
  void loadRows(const std::vector<std::int64_t>& targets) {
    rows = static_cast<std::uint32_t*>(mio::alloc_contiguous(kRows * kRowColumns * 4, rows_physical));
    ASSERT_NE(rows, nullptr);
    for (std::uint32_t row = 0; row < targets.size(); ++row) setRowInt64(row, 20, targets[row]);
    at<std::uint8_t>(0x04 + 0).store(1);
    at<std::uint32_t>(0x04 + 4).store(kRows);
    at<std::uint32_t>(0x04 + 8).store(kRows);
    at<std::uint32_t>(0x04 + 12).store(kRowColumns);
    at<std::uint32_t>(0x04 + 200).store(static_cast<std::uint32_t>(rows_physical));
    at<std::uint32_t>(0xDC).store(static_cast<std::uint32_t>(targets.size()));
  }
  std::atomic_ref<std::uint32_t> cell(std::uint32_t row, std::uint32_t column) {
    return std::atomic_ref<std::uint32_t>(rows[row * kRowColumns + column]);
  }
  void setRowInt64(std::uint32_t row, std::uint32_t column, std::int64_t value) {
    cell(row, column).store(static_cast<std::uint32_t>(value));
    cell(row, column + 1).store(static_cast<std::uint32_t>(static_cast<std::uint64_t>(value) >> 32));
  }
  std::int64_t rowInt64(std::uint32_t row, std::uint32_t column) {
    return static_cast<std::int64_t>(cell(row, column).load() | (std::uint64_t{cell(row, column + 1).load()} << 32));
  }
  // The current state of a process-signal record.
  std::uint32_t signal(std::uint32_t record) { return word(record + 4); }

  test::SimulatedBoard board;
  std::uint32_t* rows = nullptr;
  std::uint64_t rows_physical = 0;
  std::unique_ptr<sim::DoseControllerFirmware> firmware;
  std::shared_ptr<DoseFirmwareModel> model;
};

TEST_F(DoseControllerFirmwareTest, WithoutRowsTheSessionTargetIsThePoint) {
  setInt64(0x148, 1000);
  command(1);
  board->advance(99);
  EXPECT_EQ(state(), 1u);
  EXPECT_EQ(int64(0x154), 990);
  EXPECT_EQ(int64(0x15C), 990);
  EXPECT_EQ(signal(0x130), 1u);  // dose enable
  EXPECT_EQ(signal(0x140), 0u);  // beam not shut off
  board->advance(1);
  EXPECT_EQ(int64(0x154), 1000);
  EXPECT_EQ(int64(0x15C), 1000);
  EXPECT_EQ(state(), 4u);
  EXPECT_EQ(pointsDone(), 1u);  // the session's one point
  EXPECT_EQ(signal(0x128), 1u);  // point done, on that sample
  EXPECT_EQ(signal(0x130), 0u);
  board->advance(5);
  EXPECT_EQ(int64(0x154), 1000);
  EXPECT_EQ(signal(0x128), 0u);
  EXPECT_EQ(signal(0x140), 1u);
}

TEST_F(DoseControllerFirmwareTest, EachRowGetsItsDurationAndChargeInTurn) {
  loadRows({300, 400, 500});
  command(1);
  board->advance(1);
  EXPECT_EQ(signal(0x120), 1u);  // point started
  board->advance(1);
  EXPECT_EQ(signal(0x120), 0u);

  const std::vector<std::uint32_t> ends = {30, 70, 120};
  std::uint32_t elapsed = 2;
  for (std::uint32_t row = 0; row < kRows; ++row) {
    SCOPED_TRACE(row);
    board->advance(ends[row] - 1 - elapsed);
    EXPECT_EQ(pointsDone(), row);
    EXPECT_EQ(cell(row, 19).load(), 0u);
    board->advance(1);
    elapsed = ends[row];
    EXPECT_EQ(pointsDone(), row + 1);
    EXPECT_EQ(cell(row, 19).load(), (row + 3) * 10);  // 30, 40, 50 samples
    EXPECT_EQ(rowInt64(row, 22), (row + 3) * 100);
    EXPECT_EQ(int64(0x15C), (row + 3) * 100);
    // The row is reported through the pending range.
    EXPECT_NE(at<std::uint8_t>(0x04 + 184).load(), 0);
    EXPECT_EQ(word(0x04 + 192), row);
    if (row + 1 < kRows) {
      board->advance(1);
      ++elapsed;
      EXPECT_EQ(int64(0x15C), 10);  // the next point starts from 0
      EXPECT_EQ(signal(0x120), 1u);
    }
  }
  EXPECT_EQ(state(), 4u);
  EXPECT_EQ(int64(0x154), 1200);
  board->advance(3);
  EXPECT_EQ(int64(0x15C), 500);  // the last point's charge stays
}

TEST_F(DoseControllerFirmwareTest, QPulsesFollowTheSessionCharge) {
  setInt64(0x148, 1000);
  setInt64(0x164, 250);
  command(1);
  board->advance(24);
  EXPECT_EQ(word(0x178), 0u);
  board->advance(1);
  EXPECT_EQ(word(0x178), 1u);
  EXPECT_EQ(int64(0x170), 250);
  EXPECT_EQ(signal(0x138), 1u);
  board->advance(1);
  EXPECT_EQ(signal(0x138), 0u);
  board->advance(74);
  EXPECT_EQ(state(), 4u);
  EXPECT_EQ(word(0x178), 4u);
  EXPECT_EQ(int64(0x170), 1000);

  // No pulses without a charge per pulse.
  command(3);
  board->advance(1);
  EXPECT_EQ(word(0x178), 0u);
  EXPECT_EQ(int64(0x170), 0);
  setInt64(0x164, 0);
  command(1);
  board->advance(50);
  EXPECT_EQ(word(0x178), 0u);
}

TEST_F(DoseControllerFirmwareTest, InputRecordsFollowTheMaskedInputWord) {
  at<std::uint32_t>(0xFC).store(1);      // in_gate: input 0
  at<std::uint32_t>(0x108).store(0x4);   // in_safety: input 2
  board.machine().setPruInputWord(0x3);
  board->advance(1);
  EXPECT_EQ(word(0xFC + 4), 1u);
  EXPECT_EQ(word(0xFC + 8), 0u);
  EXPECT_EQ(word(0x108 + 4), 0u);
  EXPECT_EQ(word(0x114 + 4), 0u);  // no mask, nothing seen
  board->advance(1);
  EXPECT_EQ(word(0xFC + 8), 1u);
  board.machine().setPruInputWord(0x4);
  board->advance(1);
  EXPECT_EQ(word(0xFC + 4), 0u);
  EXPECT_EQ(word(0xFC + 8), 1u);
  EXPECT_EQ(word(0x108 + 4), 4u);
}

TEST_F(DoseControllerFirmwareTest, NothingAccumulatesWhilePausedOrStopped) {
  setInt64(0x148, 1000);
  command(1);
  board->advance(10);
  ASSERT_EQ(int64(0x154), 100);
  command(0);
  board->advance(10);
  EXPECT_EQ(state(), 0u);
  EXPECT_EQ(int64(0x154), 100);
  EXPECT_EQ(int64(0x15C), 100);
  EXPECT_EQ(signal(0x130), 0u);
  EXPECT_EQ(signal(0x140), 1u);
  command(1);
  board->advance(10);
  EXPECT_EQ(int64(0x154), 200);
  EXPECT_EQ(int64(0x15C), 200);  // the same point goes on
  command(2);
  board->advance(10);
  EXPECT_EQ(state(), 3u);
  EXPECT_EQ(int64(0x154), 200);
  command(1);
  board->advance(10);
  EXPECT_EQ(int64(0x154), 200);
  command(3);
  board->advance(1);
  EXPECT_EQ(state(), 0u);
  EXPECT_EQ(int64(0x154), 0);
  EXPECT_EQ(int64(0x15C), 0);
}

TEST_F(DoseControllerFirmwareTest, BeamPresentAboveTheThresholdPerSample) {
  at<std::uint32_t>(0x18C).store(9);
  board->advance(1);
  EXPECT_EQ(at<std::uint8_t>(0x1C0).load(), 1);
  at<std::uint32_t>(0x18C).store(10);
  board->advance(1);
  EXPECT_EQ(at<std::uint8_t>(0x1C0).load(), 0);
  firmware->setIncrement(-20);
  at<std::uint32_t>(0x18C).store(static_cast<std::uint32_t>(-30));
  board->advance(1);
  EXPECT_EQ(at<std::uint8_t>(0x1C0).load(), 1);
}

TEST_F(DoseControllerFirmwareTest, IntensityPhasesAndShutoffFields) {
  setInt64(0x148, 1000);
  setInt64(0x1C8, 600);  // high command until here
  setInt64(0x1D0, 900);  // shut off from here
  setInt64(0x198, 500);  // the target allows the high command
  at<std::uint32_t>(0x1AC).store(3);
  at<std::uint8_t>(0x188).store(1);
  command(1);
  std::vector<std::uint32_t> flags;
  std::vector<std::uint8_t> controllable;
  for (int i = 0; i < 100; ++i) {
    board->advance(1);
    flags.push_back(word(0xE4));
    controllable.push_back(at<std::uint8_t>(0x1C4).load());
    if (i == 49) {
      EXPECT_EQ(int64(0x1D8), 400);  // 900 - 500 still controllable
    }
  }
  const auto count = [&](std::uint32_t flag) { return std::count(flags.begin(), flags.end(), flag); };
  EXPECT_EQ(flags.front(), 0x02u);
  EXPECT_EQ(count(0x02), 3);   // samples 1 to 3
  EXPECT_EQ(count(0x04), 56);  // 4 to 59: below 600
  EXPECT_EQ(count(0x08), 30);  // 60 to 89
  EXPECT_EQ(count(0x10), 11);  // 90 to 100, the beam present
  EXPECT_EQ(std::count(controllable.begin(), controllable.end(), 1), 89);
  EXPECT_EQ(int64(0x200), 900);
  EXPECT_EQ(word(0x208), 11u);
  EXPECT_EQ(word(0x20C), 10u);
  EXPECT_EQ(int64(0x1D8), 0);
  EXPECT_EQ(state(), 4u);
  board->advance(1);
  EXPECT_EQ(word(0xE4), 0u);

  // A point below the minimum target never gets the high command; without a
  // beam the shut-off is the one without beam.
  command(3);
  board->advance(1);
  setInt64(0x198, 2000);
  at<std::uint32_t>(0x18C).store(100);
  command(1);
  flags.clear();
  for (int i = 0; i < 100; ++i) {
    board->advance(1);
    flags.push_back(word(0xE4));
  }
  EXPECT_EQ(count(0x04), 0);
  EXPECT_EQ(count(0x08), 86);
  EXPECT_EQ(count(0x20), 11);

  // Switched off, the flags stay 0.
  command(3);
  board->advance(1);
  at<std::uint8_t>(0x188).store(0);
  command(1);
  board->advance(10);
  EXPECT_EQ(word(0xE4), 0u);
}

TEST_F(DoseControllerFirmwareTest, ThePointsUseTheirRowsTargetsForTheIntensity) {
  loadRows({300, 400, 500});
  setRowInt64(0, 12, 100);
  setRowInt64(0, 14, 200);
  setInt64(0x1D0, 5000);  // the session's fields are not the point's
  at<std::uint8_t>(0x188).store(1);
  command(1);
  board->advance(20);
  EXPECT_EQ(word(0xE4), 0x10u);
  EXPECT_EQ(int64(0x200), 200);
}

TEST_F(DoseControllerFirmwareTest, TheScaleChannelsTableEntryIsTheSample) {
  // A 4-bit converter's table of fixed-point entries, handed out through a
  // word in shared RAM.
  std::uint64_t table_physical = 0;
  auto* table = static_cast<std::int32_t*>(mio::alloc_contiguous(16 * 4, table_physical));
  ASSERT_NE(table, nullptr);
  for (int code = 0; code < 16; ++code) std::atomic_ref<std::int32_t>(table[code]).store((code - 8) * 256);
  const std::uint64_t word_physical = kDosePruss + sim::pru::kSharedRamOffset + 0x40;
  std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(board->memory().host(word_physical, 4)))
      .store(static_cast<std::uint32_t>(table_physical));
  std::atomic<std::uint32_t> code{11};
  firmware->setScaleChannel(word_physical, 4, [&code] { return code.load(); });
  setInt64(0x148, 100000);
  command(1);
  board->advance(3);
  EXPECT_EQ(int64(0x154), 3 * 768);
  code = 2;
  board->advance(2);
  EXPECT_EQ(int64(0x154), 3 * 768 - 2 * 1536);  // negative samples count down
}

TEST(DoseMachineConfigTest, ThePruInputWordComesFromTheDocument) {
  sim::Machine machine(sim::MachineConfig::parse(R"({"pru_input_word": 4294967295})", nullptr));
  EXPECT_EQ(machine.pruInputWord(), 0xFFFFFFFFu);
  machine.setPruInputWord(5);
  EXPECT_EQ(machine.pruInputWord(), 5u);
  for (const char* document : {R"({"pru_input_word": -1})", R"({"pru_input_word": 4294967296})",
                               R"({"pru_input_word": "7"})", R"({"pru_input_word": 1.5})"}) {
    SCOPED_TRACE(document);
    test::CapturedOutput log;
    const sim::MachineConfig config = sim::MachineConfig::parse(document, nullptr);
    EXPECT_EQ(config.pru_input_word, 0u);
    EXPECT_NE(log.text().find("Error: sim/machine.json not taken"), std::string::npos);
  }
}

}  // namespace

namespace {

// Distribution mode: rows of the 34 spot columns, the target from 27-28, the
// limits from 29-32 copied into the block, the primary interlock block at
// 0x210 and the session status for the packets.
class DistributionFirmwareTest : public DoseControllerFirmwareTest {
 protected:
  static constexpr std::uint32_t kSpotColumns = 34;

  void SetUp() override {
    DoseControllerFirmwareTest::SetUp();
    firmware->setDistributionMode(true);
  }
  struct Spot {
    std::int64_t target, maximum, minimum;
  };
  void loadSpots(const std::vector<Spot>& spots) {
    spot_rows = static_cast<std::uint32_t*>(mio::alloc_contiguous(kRows * kSpotColumns * 4, spot_physical));
    ASSERT_NE(spot_rows, nullptr);
    for (std::uint32_t row = 0; row < spots.size(); ++row) {
      setSpot(row, 27, spots[row].target);
      setSpot(row, 29, spots[row].maximum);
      setSpot(row, 31, spots[row].minimum);
    }
    at<std::uint8_t>(0x04 + 0).store(1);
    at<std::uint32_t>(0x04 + 4).store(kRows);
    at<std::uint32_t>(0x04 + 8).store(kRows);
    at<std::uint32_t>(0x04 + 12).store(kSpotColumns);
    at<std::uint32_t>(0x04 + 200).store(static_cast<std::uint32_t>(spot_physical));
    at<std::uint32_t>(0xDC).store(static_cast<std::uint32_t>(spots.size()));
  }
  void setSpot(std::uint32_t row, std::uint32_t column, std::int64_t value) {
    std::atomic_ref<std::uint32_t>(spot_rows[row * kSpotColumns + column]).store(static_cast<std::uint32_t>(value));
    std::atomic_ref<std::uint32_t>(spot_rows[row * kSpotColumns + column + 1])
        .store(static_cast<std::uint32_t>(static_cast<std::uint64_t>(value) >> 32));
  }

  std::uint32_t* spot_rows = nullptr;
  std::uint64_t spot_physical = 0;
};

TEST_F(DistributionFirmwareTest, ColumnsTwentySevenAndEightDriveTheSpotsAndTheStatusFollows) {
  // 10 a sample: the spots end after 3, 5 and 2 samples.
  loadSpots({{30, 1000, 0}, {50, 1000, 0}, {20, 1000, 0}});
  command(1);
  board->advance(1);
  std::array<std::uint32_t, 5> status = firmware->sessionStatusWords();
  EXPECT_EQ(status[0], 1u) << "the point number counts from 1";
  EXPECT_EQ(status[1], 10u);
  EXPECT_EQ(status[2], 0u);
  EXPECT_EQ(status[3], 1u);
  EXPECT_EQ(firmware->handoffCount(), 0u);
  board->advance(2);
  EXPECT_EQ(pointsDone(), 1u);
  // The sample that ends the spot hands over: the next spot's number with
  // the ended spot's charge and duration.
  status = firmware->sessionStatusWords();
  EXPECT_EQ(status[0], 2u);
  EXPECT_EQ(status[1], 30u);
  EXPECT_EQ(status[3], 3u);
  EXPECT_EQ(firmware->handoffCount(), 1u);
  board->advance(1);
  status = firmware->sessionStatusWords();
  EXPECT_EQ(status[0], 2u);
  EXPECT_EQ(status[1], 10u) << "a new spot's charge starts again";
  EXPECT_EQ(status[3], 1u);
  EXPECT_EQ(firmware->handoffCount(), 1u);
  board->advance(4);
  EXPECT_EQ(pointsDone(), 2u);
  EXPECT_EQ(firmware->sessionStatusWords()[0], 3u);
  EXPECT_EQ(firmware->sessionStatusWords()[1], 50u);
  board->advance(2);
  EXPECT_EQ(pointsDone(), 3u);
  EXPECT_EQ(state(), 4u);
  // The last spot hands over to a number past the table, and the samples
  // after the session keep it.
  EXPECT_EQ(firmware->sessionStatusWords()[0], 4u);
  EXPECT_EQ(firmware->sessionStatusWords()[1], 20u);
  EXPECT_EQ(firmware->handoffCount(), 3u);
  board->advance(1);
  EXPECT_EQ(firmware->sessionStatusWords()[0], 4u);
  // The rows keep what the program wrote: no results from the firmware.
  EXPECT_EQ(std::atomic_ref<std::uint32_t>(spot_rows[19]).load(), 0u);
  // Beam present follows the threshold per sample.
  at<std::int32_t>(0x18C).store(5);
  board->advance(1);
  EXPECT_EQ(firmware->sessionStatusWords()[4], 1u);
  at<std::int32_t>(0x18C).store(50);
  board->advance(1);
  EXPECT_EQ(firmware->sessionStatusWords()[4], 0u);
}

TEST_F(DistributionFirmwareTest, TheRunningSpotsLimitsGoToTheBlock) {
  loadSpots({{30, 700, -5}, {50, 900, 7}, {20, 1000, 0}});
  command(1);
  board->advance(1);
  EXPECT_EQ(int64(0x224), 700);
  EXPECT_EQ(int64(0x22C), -5);
  board->advance(3);
  EXPECT_EQ(pointsDone(), 1u);
  EXPECT_EQ(int64(0x224), 900);
  EXPECT_EQ(int64(0x22C), 7);
}

TEST_F(DistributionFirmwareTest, APointChargeAboveItsMaximumForTheCountLimitRaisesTheFault) {
  // The spot's maximum is 15 while the target is 100: from the second
  // sample on the charge lies above it.
  loadSpots({{100, 15, 0}, {50, 1000, 0}, {20, 1000, 0}});
  at<std::uint32_t>(0x21C).store(3);
  command(1);
  board->advance(3);
  EXPECT_EQ(at<std::uint16_t>(0x210).load(), 0u) << "not enabled";
  EXPECT_EQ(word(0x220), 0u);

  at<std::uint8_t>(0x218).store(1);
  board->advance(2);  // 40, 50: two samples above
  EXPECT_EQ(word(0x220), 2u);
  EXPECT_EQ(at<std::uint16_t>(0x210).load(), 0u);
  board->advance(1);  // the third
  EXPECT_EQ(word(0x220), 3u);
  EXPECT_EQ(at<std::uint16_t>(0x210).load(), 1u);
}

}  // namespace
