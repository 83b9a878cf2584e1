// One interlock and its permit driven at once from the control loop, a thread
// that changes the observed value and a thread that changes the parameters
// and swaps the condition. Meant to be run under ThreadSanitizer too (make
// tsan), which reports any unprotected access.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/Component.h"
#include "core/InterlockIO.h"
#include "core/PermitIO.h"
#include "support/ClockedTest.h"

namespace {

using test::named;

constexpr int kInterlockRounds = 3000;

// A limit interlock whose condition is rebuilt whenever the limit changes.
class ThreadLimitInterlock : public InterlockIO {
 public:
  ThreadLimitInterlock(const VTree& tree, IO<double>& reading)
      : InterlockIO(tree, Condition([] { return 0; }), {std::ref<Vertex>(reading)}), reading_(reading) {}
  void setLimit(double limit) {
    limit_ = limit;
    setCondition();
  }
  Condition makeCondition() override {
    const double limit = limit_.load();
    IO<double>* reading = &reading_;
    return [limit, reading] {
      const double now = reading->value.get();
      return now > limit ? 1 : now > limit * 0.8 ? 2 : 0;
    };
  }

 private:
  IO<double>& reading_;
  std::atomic<double> limit_{10};
};

class InterlockThreads : public test::ClockedTest {};

TEST_F(InterlockThreads, ControlLoopValuesAndParametersAtOnce) {
  Component top(named(nullptr, "top"));
  IO<double> reading(named(&top, "reading").set("value", "0"));
  PermitIO permit(named(&top, "permit"));
  ThreadLimitInterlock lock(named(&permit, "lock"), reading);
  top.init();
  lock.setLimit(10);
  ASSERT_TRUE(permit.isGranted());

  std::atomic<bool> stop{false};
  std::atomic<int> loops{0};
  std::thread control([&] {
    while (!stop) {
      top.evaluate();
      top.updateOutputs();
      ++loops;
    }
  });
  std::thread values([&] {
    for (int i = 0; i < kInterlockRounds; ++i) reading.value.set(static_cast<double>(i % 15));
  });
  std::thread parameters([&] {
    for (int i = 0; i < kInterlockRounds; ++i) {
      lock.setLimit(8 + i % 5);
      lock.latching.value.set(i % 7 == 0);
      lock.condition_time.value.set(i % 3 == 0 ? 0.0 : 1e-6);
      if (i % 11 == 0) permit.clearFaults();
      if (i % 13 == 0) lock.test_fault_button.value.set(true);
      if (i % 17 == 0) lock.permission_policy.value.set(i % 2 ? "develop" : "protected");
    }
  });
  values.join();
  parameters.join();
  while (loops.load() < 10) std::this_thread::yield();
  stop = true;
  control.join();

  // Settled: a reading far below the limit, no latch, no condition time.
  lock.latching.value.set(false);
  lock.condition_time.value.set(0.0);
  reading.value.set(0);
  permit.clearFaults();
  top.evaluate();
  EXPECT_EQ(lock.value.get(), 0);
  EXPECT_TRUE(permit.isGranted());
  EXPECT_EQ(permit.color.get(), "green");
  reading.value.set(20);
  EXPECT_EQ(lock.value.get(), 1);
  EXPECT_TRUE(permit.isRevoked());
}

}  // namespace
