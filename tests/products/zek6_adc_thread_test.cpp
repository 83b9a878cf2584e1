// The board's packet thread against the PRU1 stand-in while a setting thread
// changes what the packet thread reads (run under `make tsan`).
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "Zek6Board.h"

namespace {

using test::Zek6Board;

TEST_F(Zek6Board, SettingsChangeWhileThePollRuns) {
  make();
  std::atomic<bool> done{false};
  std::thread settings([&] {
    for (int round = 0; !done.load(); ++round) {
      adc().integrators.integration_frequency.value.set(round % 2 ? 1000.0 : 2000.0);
      adc().sample_frequency.value.set(round % 3 ? 500.0 : 1000.0);
      adc().adc_unit.value.set(round % 2 ? "adc_unit_pC" : "adc_unit_nA");
      adc().channels[round % 256].zero_offset.value.set(double(round % 7));
      for (std::uint32_t i = 0; i < 256; i += 5) {
        adc().setCoefficientA(i, float(round % 3));
        adc().setCoefficientB(i, 1.0f + float(round % 2));
      }
    }
  });
  unsigned polls = 0;
  for (; polls < 300; ++polls) {
    simulated->advance(1);
    adc().pollPackets();
    if (polls % 50 == 0) adc().checkIntegrators();
  }
  done.store(true);
  settings.join();
  EXPECT_GT(adc().running_dose_samples_count.value.get(), 0u);
  for (float value : adc().lastValues) ASSERT_TRUE(std::isfinite(value));
  // Quiet again, one packet with the last settings: 100 nA on X is 50 pC at
  // 2000 Hz, or 100 pC at 1000 Hz, times B less A x B.
  adc().pollPackets();  // drops what was integrated under older settings
  simulated->advance(3);
  adc().pollPackets();
  const float b = adc().coefficientB[0].load(), a = adc().coefficientA[0].load();
  const float charge = adc().integrationFrequency() == 2000.0 ? 50.0f : 100.0f;
  const float expected = b * charge - a * b - adc().zeroChargeOf(0);
  EXPECT_NEAR(adc().lastValues[0], expected, 0.02f * b);
}

}  // namespace

namespace {

// The summed arrays: the packet step adds into them while another thread
// clears and copies them; every copy is whole (one plane reads alike) and a
// clear lands between packets.
TEST_F(Zek6Board, TheSummedArraysAreClearedAndCopiedFromAnotherThread) {
  make();
  const std::vector<std::uint32_t> words = packet(1000);
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::atomic<int> copies{0};
  std::thread other([&] {
    ZEK6ADC::Totals totals;
    while (!done.load()) {
      adc().clearTotals();
      adc().snapshotTotals(totals);
      for (std::size_t i = 1; i < ZEK6ADC::kPlaneChannels; ++i)
        if (totals.runningTotals[i] != totals.runningTotals[0]) torn.fetch_add(1);
      copies.fetch_add(1);
    }
  });
  for (int i = 0; i < 2000 || copies.load() < 20; ++i)
    adc().processPacket(words.data());
  done.store(true);
  other.join();
  EXPECT_EQ(torn.load(), 0);
  // A clear left pending is honoured before the next packet's sums.
  adc().clearTotals();
  adc().processPacket(words.data());
  EXPECT_FALSE(adc().clearPending());
  EXPECT_FLOAT_EQ(adc().runningTotals[0], adc().lastValues[0]);
}

}  // namespace
