#include "std/platform/threads.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <cerrno>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace {

// A thread that waits until released, so that others can name and read it.
class Parked {
 public:
  Parked() : thread_([this] { run(); }) { id_ = ready_.get_future().get(); }
  ~Parked() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      released_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  threads::Id id() const { return id_; }

 private:
  void run() {
    ready_.set_value(threads::current_id());
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return released_; });
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  bool released_ = false;
  std::promise<threads::Id> ready_;
  threads::Id id_ = 0;
  std::thread thread_;
};

TEST(Threads, NamesAreKeptWholeWhileTheKernelHoldsFifteenCharacters) {
  Parked parked;
  const std::string name = "device/adc/context/of/a/deep/node";
  ASSERT_TRUE(threads::set_name(parked.id(), name));
  EXPECT_EQ(threads::name(parked.id()), name);
  // A name given past the registry wins: the kernel's is what the thread has.
  std::thread other([] {
    pthread_setname_np(pthread_self(), "plain");
    EXPECT_EQ(threads::current_name(), "plain");
    EXPECT_TRUE(threads::set_name(threads::current_id(), std::string(120, 'x')));
    EXPECT_EQ(threads::current_name(), std::string(89, 'x'));
    pthread_setname_np(pthread_self(), "renamed");
    EXPECT_EQ(threads::current_name(), "renamed");
  });
  other.join();
}

TEST(Threads, PrioritiesOnTheDeviceScale) {
  Parked parked;
  EXPECT_EQ(threads::priority(parked.id()), threads::kDefaultPriority);
  ASSERT_TRUE(threads::set_priority(parked.id(), 200));
  EXPECT_EQ(threads::priority(parked.id()), 200);  // above Linux's real-time range, still reported
  for (int refused : {0, 256, -1}) {
    errno = 0;
    EXPECT_FALSE(threads::set_priority(parked.id(), refused)) << refused;
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(threads::priority(parked.id()), 200);
  }
}

// A thread given a priority may start threads whose priority nothing fixes
// (a node's load generator, a library's worker): they run at the default
// policy. Inherited, two of them spinning on two cores starved the start.
TEST(Threads, AThreadStartedByAPrioritisedOneRunsAtTheDefaultPolicy) {
  int policy = -1;
  bool raised = false;
  std::thread([&] {
    ASSERT_TRUE(threads::set_priority(threads::current_id(), 30));
    raised = threads::is_realtime(threads::current_id());
    std::thread([&] { policy = sched_getscheduler(0); }).join();
  }).join();
  EXPECT_EQ(policy, SCHED_OTHER) << "real-time policy granted to the parent: " << raised;
}

TEST(Threads, ThreadsThatAreGoneAreRefused) {
  threads::Id gone = 0;
  std::thread([&] { gone = threads::current_id(); }).join();
  // The id may be reused by a thread started meanwhile; none is.
  EXPECT_FALSE(threads::set_priority(gone, 20));
  EXPECT_EQ(errno, ESRCH);
  EXPECT_FALSE(threads::set_name(gone, "ghost"));
  EXPECT_EQ(threads::priority(gone), -1);
  EXPECT_EQ(threads::name(gone), "");
}

}  // namespace
