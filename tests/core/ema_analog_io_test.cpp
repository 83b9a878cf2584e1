// The moving average of another analog IO.

#include "core/EMAAnalogIO.h"

#include <gtest/gtest.h>

#include <cmath>

#include "support/ClockedTest.h"

namespace {

using test::named;

class EMAAnalogIOTest : public test::ClockedTest {};

TEST_F(EMAAnalogIOTest, MovesAlphaOfTheWayAtEachChange) {
  AnalogIO source(VTree().set("name", "pressure").set("value", 0.0));
  EMAAnalogIO average(named("average"), source);
  source.init();
  average.init();
  EXPECT_EQ(average.alpha.value.get(), 0.5);
  EXPECT_EQ(average.alpha.getParent(), &average);
  source.value.set(10.0);
  // With alpha at 0.5 the average goes half of the way from its own value to the source: 0 + 0.5 *
  // (10 - 0) = 5, and later 5 + 0.5 * (12 - 5) = 8.5.
  EXPECT_EQ(average.value.get(), 5.0);
  int changes = 0;
  average.value.get(EVENT_VALUE_CHANGED).connect([&] { ++changes; });
  source.value.set(10.0);  // unchanged: no step
  EXPECT_EQ(average.value.get(), 5.0);
  EXPECT_EQ(changes, 0);
  source.value.set(12.0);
  EXPECT_EQ(average.value.get(), 8.5);
  average.alpha.value.set(1.0);
  source.value.set(-4.0);
  EXPECT_EQ(average.value.get(), -4.0);
  // A step that lands on the same value is still announced.
  average.alpha.value.set(0.0);
  source.value.set(3.0);
  EXPECT_EQ(average.value.get(), -4.0);
  // The three are the steps to 8.5, to -4 and the one that stayed at -4; setting alpha itself
  // announces nothing here.
  EXPECT_EQ(changes, 3);
}

TEST_F(EMAAnalogIOTest, StartsFromItsOwnValueOnceStarted) {
  AnalogIO source(named("source"));
  EMAAnalogIO average(VTree().set("name", "average").set("value", 4.0).set("alpha/value", 0.25), source);
  source.init();
  source.value.set(100.0);  // before the start: not seen
  average.init();
  EXPECT_EQ(average.value.get(), 4.0);
  source.value.set(8.0);
  // 4 + 0.25 * (8 - 4) = 5. Had the earlier 100 been seen, this step would have begun at 28.
  EXPECT_EQ(average.value.get(), 5.0);
}

TEST_F(EMAAnalogIOTest, NotANumberStaysForGood) {
  AnalogIO source(named("source"));
  EMAAnalogIO average(named("average"), source);
  source.init();
  average.init();
  source.value.set(std::nan(""));
  EXPECT_TRUE(std::isnan(average.value.get()));
  // A step builds on the previous average, so a NaN there carries over although the source is a
  // number again.
  source.value.set(1.0);
  EXPECT_TRUE(std::isnan(average.value.get()));
}

}  // namespace
