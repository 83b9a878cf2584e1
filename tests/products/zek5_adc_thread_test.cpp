// The board's packet path against the PRU1 stand-in while other threads reset
// the board and change its frequencies and scalars (run under `make tsan`).
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "Zek5Board.h"

namespace {

using test::Zek5Board;

TEST_F(Zek5Board, ResetsAndSettingsWhileThePacketsFlow) {
  make();
  std::atomic<bool> done{false};
  std::thread settings([&] {
    for (int round = 0; !done.load(); ++round) {
      adc().conversion_frequency.value.set(round % 2 ? 50000.0 : 100000.0);
      adc().sample_frequency.value.set(round % 3 ? 10000.0 : 25000.0);
      adc().channels[round % 8].sample_scalar.value.set(round % 2 ? 2e-5f : 1e-5f);
    }
  });
  std::thread resets([&] {
    while (!done.load()) {
      adc().reset();
      root.emit(static_cast<Events>(52));
      std::this_thread::yield();
    }
  });
  for (int polls = 0; polls < 200; ++polls) {
    simulated->advance(1);
    poll();
  }
  done.store(true);
  settings.join();
  resets.join();
  for (const AnalogInIO& channel : adc().channels) ASSERT_TRUE(std::isfinite(channel.value.get()));

  // Quiet again with the defaults: the channels read their inputs.
  adc().conversion_frequency.value.set(100000.0);
  adc().sample_frequency.value.set(10000.0);
  for (AnalogInIO& channel : adc().channels) channel.updateSampleScalar();
  adc().reset();
  poll();  // drops what was converted under older settings
  poll();  // and hands the firmware the room back
  const std::uint64_t clock = adc().sampleClock();
  simulated->advance(2);
  poll();
  EXPECT_EQ(adc().sampleClock(), clock + 200 * 10000ull) << "every conversion since the reset";
  for (std::size_t i = 0; i < 8; ++i) EXPECT_NEAR(adc().channels[i].value.get(), inputVolts(i), 0.002) << i;
}

}  // namespace
