// The stand-ins of the ZU8730 test ADC's firmware pair on manual time:
// "zu8730_pru0" drives input line 20 of "gpio3" up and down once a second,
// "zu8730_pru1" runs and only keeps its core's cycle words.
#include "sim/Zu8730Firmware.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "sim/GpioBank.h"
#include "sim/Machine.h"
#include "sim/PruContract.h"
#include "support/SimulatedBoard.h"

namespace {

constexpr std::uint64_t kZu8730Pruss = 0x4A300000;

struct SimZu8730 : testing::Test {
  test::SimulatedBoard board;
  sim::GpioBank& bank() { return *board->memory().model<sim::GpioBank>("gpio3"); }
  std::shared_ptr<sim::FirmwareModel> start(const char* name, unsigned core) {
    auto firmware = sim::FirmwareRegistry::make(name);
    if (firmware) board->startFirmware(firmware, sim::FirmwareSite{&board.machine(), kZu8730Pruss, core});
    return firmware;
  }
};

TEST_F(SimZu8730, Pru0DrivesLine20OfGpio3UpAndDownOnceASecond) {
  ASSERT_NE(start("zu8730_pru0", 0), nullptr);
  const std::uint32_t others = bank().dataIn() & ~(1u << sim::Zu8730Firmware::kLine);
  EXPECT_TRUE(bank().level(20)) << "high for the first half second";
  // The level at each 100 ms over three seconds: half a second up, half down.
  int edges = 0;
  bool last = true;
  for (int t = 100; t <= 3000; t += 100) {
    board->advance(100);
    const bool level = bank().level(20);
    EXPECT_EQ(level, (t / 500) % 2 == 0) << t << " ms";
    edges += level != last;
    last = level;
  }
  EXPECT_EQ(edges, 6);
  EXPECT_EQ(bank().dataIn() & ~(1u << sim::Zu8730Firmware::kLine), others) << "no other line moves";
}

// A ticking thread that stalls hands the model one long tick: the line still
// shows the level of the moment, high in the first half of each second.
TEST_F(SimZu8730, Pru0AfterALateTickShowsTheLevelOfTheMoment) {
  const std::shared_ptr<sim::FirmwareModel> firmware = sim::FirmwareRegistry::make("zu8730_pru0");
  ASSERT_NE(firmware, nullptr);
  // Ticked by hand only, not by the machine.
  firmware->start(sim::FirmwareSite{&board.machine(), kZu8730Pruss, 0});
  ASSERT_TRUE(bank().level(20));
  std::uint64_t t_ms = 0;
  for (std::uint64_t dt_ms : {1100, 600, 1500, 250, 50, 2000}) {
    firmware->tick(dt_ms * 1000000);
    t_ms += dt_ms;
    EXPECT_EQ(bank().level(20), (t_ms / 500) % 2 == 0) << t_ms << " ms";
  }
}

TEST_F(SimZu8730, Pru0StoppedLeavesTheLineWhereItWas) {
  auto firmware = start("zu8730_pru0", 0);
  ASSERT_NE(firmware, nullptr);
  board->advance(600);
  ASSERT_FALSE(bank().level(20));
  board->stopFirmware(firmware);
  board->advance(2000);
  EXPECT_FALSE(bank().level(20));
}

TEST_F(SimZu8730, Pru1RunsAndKeepsOnlyItsCycleWords) {
  ASSERT_NE(start("zu8730_pru1", 1), nullptr);
  const std::uint32_t levels = bank().dataIn();
  std::uint8_t* shared = board->memory().host(kZu8730Pruss + sim::pru::kSharedRamOffset, 16);
  board->advance(5);
  std::uint32_t cycles = 0;
  std::memcpy(&cycles, shared + 8, 4);
  EXPECT_NE(cycles, 0u) << "core 1's time slice";
  EXPECT_EQ(bank().dataIn(), levels);
}

}  // namespace
