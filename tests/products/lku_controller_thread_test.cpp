// The room controller's periodic work at once against the stand-in (run
// under `make tsan`): the 1 ms thread moves the machine and follows the
// points and the gate, the 5 ms thread updates the beam current command,
// and the control loop evaluates the controller while the commands come
// from a fourth thread.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "LkuControllerBoard.h"
#include "support/WaitUntil.h"

namespace {

using test::LkuControllerBoard;

TEST_F(LkuControllerBoard, TheOneAndFiveMillisecondWorkRunsWithTheControlLoop) {
  loadPoints(std::vector<std::pair<float, float>>(50, {3.0f, 2.0f}));
  activate();
  LKUController& c = controller();
  c.current_command_slewing_enabled.value.set(true);
  std::atomic<bool> done{false};
  std::atomic<unsigned> fast_ticks{0};

  // The 1 ms thread and the control loop run until the session has moved
  // on, which on a loaded machine can take longer than their usual share.
  std::thread fast([&] {
    for (int ms = 0; ms < 120000 && !done.load(); ++ms) {
      simulated->advance(1);
      c.followControlPoint();
      c.updateGateOutput();
      fast_ticks.fetch_add(1);
    }
  });
  std::thread slow([&] {
    for (int step = 0; step < 300 && !done.load(); ++step) {
      c.updateCurrentCommand();
      std::this_thread::yield();
    }
  });
  std::thread control_loop([&] {
    for (int tick = 0; tick < 1200000 && !done.load(); ++tick) {
      c.emit(EVENT_COMPONENT_EVALUATE_SLOW);
      c.evaluate();
      c.updateOutputs();
      std::this_thread::yield();
    }
  });
  for (int round = 0; round < 20; ++round) {
    c.pause();
    std::this_thread::yield();
    c.start();
    std::this_thread::yield();
  }
  // A start is refused while the last pause is not yet taken by the
  // stand-in: it is given again until the session runs.
  EXPECT_TRUE(test::wait_until(
      [&] {
        if (word(0xF4) > 0 && fast_ticks.load() >= 600) return true;
        c.start();
        return false;
      },
      std::chrono::milliseconds(60000)));
  done.store(true);
  fast.join();
  slow.join();
  control_loop.join();

  EXPECT_GT(fast_ticks.load(), 0u);
  // Quiet again: one more step of each on this thread settles the outputs.
  c.emit(EVENT_COMPONENT_EVALUATE_SLOW);
  c.followControlPoint();
  c.updateCurrentCommand();
  c.updateGateOutput();
  const double command = c.command_output.value.get();
  if (c.isActive()) {
    EXPECT_GE(command, c.low_current_command_voltage.value.get());
    EXPECT_LE(command, c.high_current_command_voltage.value.get());
  } else {
    EXPECT_DOUBLE_EQ(command, c.disabled_current_command_voltage.value.get());
    EXPECT_FALSE(product->lku_output.command.value.get());
  }
  EXPECT_GT(word(0xF4), 0u);  // the session moved on through its points
}

}  // namespace
