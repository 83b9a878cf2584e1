// The pace of the converter stand-ins: conversions due per tick at a
// frequency, the bound of a tick, and the sim time of each conversion.
#include "sim/ConversionPacer.h"

#include <gtest/gtest.h>

namespace {

TEST(ConversionPacer, ConversionsFallDueAtTheirOwnTimes) {
  sim::ConversionPacer pacer(100);
  // 3 kHz: a period of 333.3 us, three conversions in the first millisecond,
  // the last one 0.0 us before its end; the tick that ended at 1 ms.
  ASSERT_EQ(pacer.advance(3000.0, 1000000), 3u);
  const std::uint64_t now = 1000000;
  EXPECT_NEAR(double(pacer.conversionTime(0, 3, now)), 333333.0, 1.0);
  EXPECT_NEAR(double(pacer.conversionTime(1, 3, now)), 666667.0, 1.0);
  EXPECT_NEAR(double(pacer.conversionTime(2, 3, now)), 1000000.0, 1.0);
  // 4 kHz from a fresh phase: 250, 500, 750 and 1000 us; half a tick later
  // the phase left carries, 1250 us is due at 1.5 ms.
  pacer.restart();
  ASSERT_EQ(pacer.advance(4000.0, 1000000), 4u);
  for (unsigned i = 0; i < 4; ++i) EXPECT_NEAR(double(pacer.conversionTime(i, 4, now)), 250000.0 * (i + 1), 1.0) << i;
  ASSERT_EQ(pacer.advance(4000.0, 500000), 2u);
  EXPECT_NEAR(double(pacer.conversionTime(0, 2, 1500000)), 1250000.0, 1.0);
  EXPECT_NEAR(double(pacer.conversionTime(1, 2, 1500000)), 1500000.0, 1.0);
  // A stopped clock converts nothing; a bound caps a tick.
  EXPECT_EQ(pacer.advance(0.0, 1000000), 0u);
  sim::ConversionPacer bounded(5);
  EXPECT_EQ(bounded.advance(1e6, 1000000), 5u);
}

}  // namespace
