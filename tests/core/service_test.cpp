// The periodic service: its period from the rate, its process cycles on the
// service's thread, and the rates it refuses.

#include "core/Service.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include "std/xtime.h"
#include "support/CapturedOutput.h"
#include "support/WaitUntil.h"

namespace {

using namespace std::chrono_literals;
using test::wait_until;
using Clock = std::chrono::steady_clock;

class ServiceTest : public ::testing::Test {
 protected:
  // Reads the clock before a test builds its service, since field writes are stamped with the
  // cached value.
  void SetUp() override { xtime::now(xtime::cached_ns); }
  Node top_{VTree().set("name", "top")};
};

TEST_F(ServiceTest, PeriodFollowsTheRate) {
  Service service(VTree(&top_).set("name", "poller"));
  top_.init();
  EXPECT_EQ(service.rate.value.get(), 5.0);
  EXPECT_EQ(service.rate.units.get(), "Hz");
  // The period is 1000 / rate - 1 in whole milliseconds: 1000 / 5 - 1 = 199.
  EXPECT_EQ(service.period_ms.value.get(), 199);
  EXPECT_TRUE(service.hidden.get());

  struct Case {
    double rate;
    int period;
  };
  // Fractions are cut off: 3 Hz gives 332.33 and so 332, and 600 Hz gives 0.67 and so 0. The last
  // case returns to 5 Hz.
  for (const Case& c : {Case{20, 49}, Case{3, 332}, Case{600, 0}, Case{500, 1}, Case{1, 999}, Case{10, 99},
                        Case{5, 199}}) {
    service.rate.value.set(c.rate);
    EXPECT_EQ(service.period_ms.value.get(), c.period) << "rate " << c.rate;
  }
  // The arithmetic itself saturates; the service never lets such rates in.
  EXPECT_EQ(Service::periodFor(0), std::numeric_limits<int>::max());

  // updatePeriod announces also an unchanged period.
  int announced = 0;
  service.period_ms.get(EVENT_VALUE_CHANGED).connect([&] { ++announced; });
  service.updatePeriod();
  EXPECT_EQ(announced, 1);
  top_.stop();
}

TEST_F(ServiceTest, PeriodRefusesOutsideWritesAndBadRatesAreRefused) {
  Service service(VTree(&top_).set("name", "poller"));
  top_.init();
  // Closed to writes from outside only; the service itself still updates the period whenever the
  // rate changes.
  EXPECT_FALSE(service.period_ms.value.isWritable());
  EXPECT_TRUE(service.rate.value.isWritable());

  // Sets a known good rate: after each refusal the rate must still be 20 and the period 49.
  service.rate.value.set(20.0);
  // Each would park the service for weeks: "inf" and 1e300 gave a period of
  // -1 ms, which the timer reads as 2^32 - 1; 1e-6 Hz is one cycle in 11 days.
  for (const char* bad : {"0", "-1", "nan", "inf", "-inf", "1e300", "1e308", "2e6", "1e-6"}) {
    // A new capture for each rate, so an earlier rate's message cannot satisfy the check.
    test::CapturedOutput output;
    service.rate.value.setFromText(bad);
    EXPECT_EQ(service.rate.value.get(), 20.0) << bad;
    EXPECT_EQ(service.period_ms.value.get(), 49) << bad;
    bool logged = false;
    for (const std::string& message : output.messages())
      if (message.rfind("Error: ", 0) == 0 && message.find("/poller") != std::string::npos) logged = true;
    EXPECT_TRUE(logged) << bad;
  }
  // The limits themselves are good rates.
  service.rate.value.set(1e6);
  // 1000 / 1e6 - 1 is -0.999, which must come out as 0 and not as a negative period.
  EXPECT_EQ(service.period_ms.value.get(), 0);
  service.rate.value.set(1.0 / 86400);
  // One cycle a day: 86,400,000 ms less 1.
  EXPECT_EQ(service.period_ms.value.get(), 86'399'999);
  top_.stop();
}

TEST_F(ServiceTest, ConfiguredBadRateFallsBackToTheDefault) {
  for (const char* bad : {"0", "inf", "1e300"}) {
    Node top(VTree().set("name", "top"));
    test::CapturedOutput output;
    // A rate given at construction has no earlier good value to keep, so the default of 5 Hz takes
    // its place.
    Service service(VTree(&top).set("name", "poller").set("rate/value", bad));
    top.init();
    EXPECT_EQ(service.rate.value.get(), 5.0) << bad;
    EXPECT_EQ(service.period_ms.value.get(), 199) << bad;
    EXPECT_TRUE(output.contains("Error: ")) << bad;
    top.stop();
  }
}

TEST_F(ServiceTest, ProcessEventFiresOnTheServiceThreadAboutEveryPeriod) {
  Service service(VTree(&top_).set("name", "poller").set("rate/value", "20"));
  std::mutex mutex;
  std::vector<Clock::time_point> cycles;
  std::vector<std::thread::id> threads;
  // Connected before init starts the cycles, so the first one is recorded too.
  service.get(Service::EVENT_PROCESS).connect([&] {
    std::lock_guard<std::mutex> lock(mutex);
    cycles.push_back(Clock::now());
    threads.push_back(std::this_thread::get_id());
  });
  top_.init();
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard<std::mutex> lock(mutex);
    return cycles.size() >= 6;
  }));
  // Stopped before the lock is taken, because the handler needs the same mutex to finish its
  // cycle.
  top_.stop();
  std::lock_guard<std::mutex> lock(mutex);
  for (std::size_t i = 1; i < cycles.size(); ++i) {
    // Never sooner than the period; the upper bound only catches a stall.
    EXPECT_GE(cycles[i] - cycles[i - 1], 49ms);
    EXPECT_LT(cycles[i] - cycles[i - 1], 2000ms);
    EXPECT_EQ(threads[i], threads[0]);
  }
  EXPECT_NE(threads[0], std::this_thread::get_id());
}

TEST_F(ServiceTest, DisabledServicePausesAndResumes) {
  Service service(VTree(&top_).set("name", "poller").set("rate/value", "100"));
  std::atomic<int> count{0};
  service.get(Service::EVENT_PROCESS).connect([&] { ++count; });
  top_.init();
  ASSERT_TRUE(wait_until([&] { return count.load() >= 2; }));
  service.enabled.value.set(false);
  // At 100 Hz the period is 9 ms, so a cycle already under way has ended by the time the count is
  // read.
  std::this_thread::sleep_for(50ms);
  const int paused = count.load();
  std::this_thread::sleep_for(100ms);
  // One straggler is allowed; a service that had not paused would add about ten cycles in this
  // time.
  EXPECT_LE(count.load(), paused + 1);
  service.enabled.value.set(true);
  // Three more cycles show that the service is really repeating again, beyond the single straggler
  // allowed above.
  EXPECT_TRUE(wait_until([&] { return count.load() >= paused + 3; }));
  top_.stop();
}

}  // namespace
