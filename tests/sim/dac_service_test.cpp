#include "sim/DacService.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

void dac_put(std::uint8_t* ram, std::uint32_t offset, std::uint32_t value) { std::memcpy(ram + offset, &value, 4); }
std::uint32_t dac_get(const std::uint8_t* ram, std::uint32_t offset) {
  std::uint32_t value;
  std::memcpy(&value, ram + offset, 4);
  return value;
}

// The ZEK5 layout: blocks from 448, update word 444.
class DacServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { std::memset(ram, 0, sizeof ram); }
  void write(std::size_t channel, std::int16_t code, bool slew, std::uint32_t step) {
    const std::uint32_t block = 448 + 16 * static_cast<std::uint32_t>(channel);
    dac_put(ram, block, slew ? 1 : 0);
    // Going through 16 bits keeps the sign out of the upper half: -500 is stored as 0x0000FE0C.
    dac_put(ram, block + 4, static_cast<std::uint16_t>(code));
    dac_put(ram, block + 12, step);
    // One byte serves all channels, so two writes before a convert are both taken by it.
    ram[444] = 1;
  }
  std::int16_t readback(std::size_t channel) const {
    return static_cast<std::int16_t>(dac_get(ram, 448 + 16 * static_cast<std::uint32_t>(channel) + 8) & 0xFFFFu);
  }
  alignas(16) std::uint8_t ram[1024];
  sim::DacService service{{448, 444, 8, false}};
};

TEST_F(DacServiceTest, SlewedCodesArriveAfterDistanceOverStep) {
  write(0, 1000, true, 100);
  write(1, -500, false, 100);
  service.convert(ram);
  EXPECT_EQ(ram[444], 0);  // consumed
  EXPECT_EQ(readback(0), 100);
  EXPECT_EQ(readback(1), -500);  // no slew: at once
  // Starts at 2 because the convert above made the first step; 1000 / 100 takes ten.
  for (int i = 2; i <= 10; ++i) {
    service.convert(ram);
    EXPECT_EQ(readback(0), 100 * i);
  }
  service.convert(ram);
  EXPECT_EQ(readback(0), 1000);

  // Without the update byte a new code is not taken.
  dac_put(ram, 448 + 4, 0);
  service.convert(ram);
  EXPECT_EQ(readback(0), 1000);
  EXPECT_EQ(service.target(0), 1000);
}

TEST_F(DacServiceTest, UnsignedCodesAndLoopBack) {
  sim::DacService soft_span({432, 428, 8, true});
  auto world = std::make_shared<sim::AnalogWorld>();
  soft_span.loopBack(0, world, "ain_1", [](std::int32_t code) { return code * 20.0 / 65535 - 10.0; });
  // Above 32767, so a signed reading would give -16385; 49151 * 20 / 65535 - 10 is about 4.9999 V.
  dac_put(ram, 432 + 4, 49151);
  ram[428] = 1;
  soft_span.convert(ram);
  EXPECT_EQ(soft_span.output(0), 49151);
  EXPECT_EQ(dac_get(ram, 432 + 8), 49151u);
  EXPECT_NEAR(world->inputAt("ain_1", 0), 5.0, 1e-3);
}

}  // namespace
