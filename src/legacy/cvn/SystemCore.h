#pragma once
// The inside of a legacy system, shared by the library's classes: the
// hardware entries, the subscriptions, the loops' threads and the completion
// thread. Not for callers of the library.
//
// Locks: `mutex` guards the lists, the subscriptions and the loops' threads;
// it is never held while a callback runs or while a hardware entry's
// subscriber lock is waited for.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "legacy/cvn/CVNSystem.h"

namespace sim {
class LegacyBench;
}

namespace CVN_Controls32::detail {

using Clock = std::chrono::steady_clock;

// The status stream's update id, and how often it delivers.
constexpr int kStatusUpdate = 121;
constexpr auto kStatusPeriod = std::chrono::milliseconds(250);

struct Subscription {
  CVNDeviceG2* via = nullptr;
  CVNHardware* target = nullptr;
  int updateId = 0;
  int period = 0;
  std::atomic<bool> cancelled{false};
  // Kept by the thread of the target's loop only.
  Clock::time_point due{};         // the status stream and periods in ms
  std::uint64_t acquisition = 0;   // period 1: the last acquisition sent
  std::uint64_t version = 0;       // period -1: the record version sent
};

class SystemCore : public std::enable_shared_from_this<SystemCore> {
 public:
  explicit SystemCore(std::shared_ptr<sim::LegacyBench> bench);
  ~SystemCore();

  sim::LegacyBench& bench() { return *bench_; }
  std::shared_ptr<sim::LegacyBench> benchPointer() const { return bench_; }
  void logCall(std::string call);

  int load(const char* path);
  bool start();
  void stop();
  void clear();
  std::vector<CVNLoopController*> loops();
  std::vector<CVNHardware*> hardware();

  bool startLoop(CVNLoopController* controller);
  void subscribe(CVNDeviceG2* via, CVNHardware* target, int updateId, int period);
  // Ends the subscriptions made through `device` or of it and waits for
  // their callbacks under way; leaves `device` without a subscriber.
  void disconnect(CVNDeviceG2* device);
  // Runs a job on the completion thread.
  void post(std::function<void()> job);
  bool retired(const CVNHardware* hardware) const { return hardware->retired_.load(); }

 private:
  struct LoopThread {
    std::thread thread;
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    bool detached = false;
  };

  void bind(CVNHardware& hardware, CVNLoopController* loop);
  // With `mutex` held: cancels and removes the matching subscriptions and
  // answers their targets.
  std::vector<CVNHardware*> cancelLocked(const std::function<bool(const Subscription&)>& match);
  void stopLoops();
  void runLoop(CVNLoopController* controller, LoopThread& loop);
  // One pass of a loop: answers when the next one is due.
  Clock::time_point passLoop(CVNLoopController* controller);
  void runCompletions();

  std::shared_ptr<sim::LegacyBench> bench_;

  std::mutex mutex_;
  std::vector<std::unique_ptr<CVNHardware>> hardware_;  // document order
  std::vector<CVNLoopController*> loops_;
  std::vector<std::unique_ptr<CVNHardware>> retired_;
  std::unique_ptr<CVNRPCHost> rpc_host_;
  std::vector<std::unique_ptr<CVNRPCHost>> retired_hosts_;
  std::vector<std::shared_ptr<Subscription>> subscriptions_;
  std::map<CVNLoopController*, std::unique_ptr<LoopThread>> threads_;
  bool started_ = false;

  std::mutex jobs_mutex_;
  std::condition_variable jobs_wake_;
  std::deque<std::function<void()>> jobs_;
  bool jobs_stopping_ = false;
  std::thread completions_;
};

}  // namespace CVN_Controls32::detail
