// The dose mezzanine's converter input: its offset-binary code to volts, the
// span captured when the function is handed out, and the array's names.

#include "devices/ADS981AnalogInIO.h"

#include <gtest/gtest.h>

#include "core/IOArray.h"
#include "support/ClockedTest.h"
#include "support/TestRoot.h"

namespace {

TEST(ADS981AnalogInIO, CodesToVolts) {
  ADS981AnalogInIO input(VTree().set("name", "dose"));
  input.init();
  EXPECT_EQ(input.resolution.value.get(), 18u);
  EXPECT_EQ(input.detail.get(), "18-bit ADC with integrated analog front-end.");
  EXPECT_DOUBLE_EQ(input.vref_.value.get(), 4.096);
  EXPECT_DOUBLE_EQ(input.range_.value.get(), 6.0);
  EXPECT_TRUE(input.vref_.hidden.get());
  EXPECT_TRUE(input.range_.readonly.get());
  const AnalogInIO::RawTransfer f = input.getRawTransferFunction();
  struct Case {
    std::uint32_t code;
    double volts;
  } cases[] = {
      {1, -12.28790625},
      {131072, 0.0},
      {131073, 93.75e-6},
      {262143, 12.28790625},
      // The most negative code reads like its neighbours, not as no input.
      {0, -12.288},
      // Codes an 18-bit converter cannot give.
      {262144, 0.0},
      {0x7FFFFFFF, 0.0},
      {0x80000000u, 0.0},
      {0xFFFFFFFFu, 0.0},
  };
  for (const Case& c : cases) EXPECT_NEAR(f(static_cast<std::int32_t>(c.code)), c.volts, 1e-12) << c.code;
  EXPECT_NEAR(input.codeToValue(77739), -4.99996875, 1e-12);
}

TEST(ADS981AnalogInIO, TheSpanIsTakenWhenTheFunctionIsRequested) {
  ADS981AnalogInIO input(VTree().set("name", "dose"));
  input.init();
  const AnalogInIO::RawTransfer before = input.getRawTransferFunction();
  input.vref_.value.set(2.048);
  const AnalogInIO::RawTransfer halved = input.getRawTransferFunction();
  input.range_.value.set(3.0);
  const AnalogInIO::RawTransfer quartered = input.getRawTransferFunction();
  EXPECT_NEAR(before(1), -12.28790625, 1e-12);
  EXPECT_NEAR(halved(1), -12.28790625 / 2, 1e-12);
  EXPECT_NEAR(quartered(1), -12.28790625 / 4, 1e-12);
  EXPECT_NEAR(quartered(262143), 12.28790625 / 4, 1e-12);
  // A resolution of 32 bits or more leaves no code below 2^resolution.
  input.resolution.value.set(32u);
  EXPECT_EQ(input.getRawTransferFunction()(5), 0.0);
}

TEST(ADS981AnalogInIO, TheArrayNumbersItsChannelsFromOne) {
  test::TestRoot root;
  IOArray<ADS981AnalogInIO, 2> channels(VTree(&root).set("name", "channel_").set("units", "nA"));
  root.init();
  EXPECT_STREQ(channels[0].getName(), "channel_1");
  EXPECT_STREQ(channels[1].getName(), "channel_2");
  EXPECT_EQ(channels[1].units.get(), "nA");
  EXPECT_EQ(channels[1].resolution.value.get(), 18u);
}

}  // namespace
