// The commands of two controllers pressed from two threads while a third
// runs the control loop's walks over the tree: no deadlock, no data race
// (under ThreadSanitizer), and the controllers answer as before afterwards.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "ControllerFixture.h"

namespace {

using test::ControllerTest;

// What a firmware would report for each command.
test::Reported follow(unsigned short command) {
  switch (command) {
    case 1:
      return test::kActive;
    case 2:
      return test::kStopped;
    default:
      return test::kIdle;
  }
}

TEST_F(ControllerTest, ButtonsPressedFromTwoThreadsWhileTheLoopRuns) {
  // Built before make() starts the tree, so that its interlocks start too.
  test::SessionController second(test::named(&root, "second"), root.admin, table);
  make();
  std::vector<test::SessionController*> controllers = {controller.get(), &second};
  for (test::SessionController* c : controllers) {
    c->notification_mode.value.set("all");
    c->reported = test::kIdle;
  }

  std::atomic<bool> done{false};
  std::atomic<int> cycles{0};
  std::thread loop([&] {
    while (!done.load()) {
      for (test::SessionController* c : controllers) c->reported = follow(c->pru_command_state.value.get());
      root.evaluate();
      root.updateOutputs();
      root.evaluateSlow();
      cycles.fetch_add(1);
    }
  });
  const auto press = [&](int first) {
    for (int i = 0; i < 200; ++i) {
      test::SessionController& c = *controllers[(i + first) % 2];
      ButtonIO* buttons[] = {&c.start_button, &c.pause_button, &c.stop_button, &c.reset_button};
      buttons[(i / 2 + first) % 4]->value.set(true);
    }
  };
  std::thread a(press, 0);
  std::thread b(press, 1);
  a.join();
  b.join();
  // At least one whole cycle ran beside the presses.
  while (cycles.load() < 2) std::this_thread::yield();
  done.store(true);
  loop.join();

  for (test::SessionController* c : controllers) {
    SCOPED_TRACE(c->getPath());
    c->reported = test::kActive;
    c->stop();
    EXPECT_EQ(c->pru_command_state.value.get(), 2u);
    c->reported = test::kStopped;
    c->resetController();
    EXPECT_EQ(c->pru_command_state.value.get(), 3u);
    c->reported = test::kIdle;
    c->start();
    EXPECT_EQ(c->pru_command_state.value.get(), 1u);
  }
  second.stop();
}

}  // namespace
