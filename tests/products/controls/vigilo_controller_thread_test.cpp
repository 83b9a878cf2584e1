// The pixel dose guard's lock: the board's acquisition thread runs its
// cycles while another thread starts, pauses, stops and resets the guard and
// a third uploads target-dose files (run under `make tsan`).

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "VigiloBoard.h"

namespace {

using test::VigiloBoard;

TEST_F(VigiloBoard, CyclesRunAgainstCommandsAndUploads) {
  // Targets far above anything the board accumulates: the runs go on.
  device.write(kDosePath, uniformFile(1e9));
  make();
  std::atomic<unsigned> cycles{0};
  auto counting = adc().get(ZEK6ADC::EVENT_AVERAGED).connect([&] { cycles.fetch_add(1); });
  std::atomic<bool> done{false};

  std::thread acquisition([&] {
    for (int i = 0; i < 2000 && !done.load(); ++i) {
      simulated->advance(1);
      adc().pollPackets();
    }
  });
  std::thread uploads([&] {
    for (int round = 0; round < 40; ++round) {
      device.write(kDosePath, uniformFile(1e9 + round));
      guard().upload_target_dose.value.set(true);
    }
  });
  unsigned active_rounds = 0;
  for (int round = 0; round < 60; ++round) {
    guard().start();
    guard().evaluate();
    if (guard().stateText() == "active") ++active_rounds;
    std::this_thread::yield();
    guard().pause();
    guard().start();
    guard().evaluate();
    std::this_thread::yield();
    guard().stop();
    guard().evaluate();
    guard().resetController();
    guard().evaluate();
  }
  uploads.join();
  done.store(true);
  acquisition.join();
  counting();

  EXPECT_GT(cycles.load(), 0u);
  EXPECT_EQ(active_rounds, 60u);
  // Quiet again: the reset reads the last file whole.
  guard().resetController();
  const auto targets = guard().targetDoses();
  const auto remaining = guard().remainingDoses();
  for (std::size_t k = 0; k < VigiloController::kPixels; ++k) {
    ASSERT_EQ(targets[k], 1e9 + 39) << k;
    ASSERT_EQ(remaining[k], targets[k]) << k;
  }
  EXPECT_TRUE(highlights().empty());
  EXPECT_EQ(evaluated(), "ready");
}

}  // namespace
