#pragma once
// Periodic routines: functions registered with a period in ms and a priority.
// Every distinct period gets a thread of its own, "routine_<period>", woken by
// a periodic timer once per period, which calls the routines of its period one
// after another in registration order. The root owns one worker, its child
// "service_worker"; nodes register through Node::addRoutine.
//
// A period runs at the highest priority given for it. Above 10 it is critical:
// its thread joins the partition "critical" (once) and first runs 3 s plus one
// period after the start; otherwise "background" and 0.3 s plus one period.
// A cycle that lasts longer than the period is followed at once by the next.
//
// An exception escaping a routine ends that cycle (the routines after it are
// skipped), is logged as "Error: [routine_<period>] catch exeption <text>",
// and the next cycle runs normally.
//
// Threads. Registration may come from any thread at any time. Before start it
// only fills the tables; while running, a routine of a period that has a
// thread joins that thread's list from its next cycle, and a routine of a new
// period gets a thread of its own at once. After stop0 no routine runs.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/Component.h"

class ServiceWorker : public Component {
 public:
  using Routine = std::function<void()>;

  // Periods get pulse codes 0 to 127 on the device: at most 128 can run.
  static constexpr std::size_t kMaxPeriods = 128;

  explicit ServiceWorker(const VTree& tree);
  // Stops the threads when stop0 has not.
  ~ServiceWorker() override;

  // Appends the routine to its period's list; the period keeps the highest
  // priority given for it.
  void addRoutine(std::uint16_t period_ms, Routine routine, std::uint16_t priority);
  // Starts a thread for every period registered so far (once).
  void start();
  // Starts the thread of one period; false (logged) when it cannot.
  bool startRoutine(std::uint8_t index, std::uint16_t period_ms, std::uint16_t priority);
  // Stops and joins every routine thread (a cycle in progress completes
  // first), then the base stop pass.
  void stop0() override;

  bool isRunning() const { return running_.load(); }
  // Period to its priority, for every period registered.
  std::map<std::uint16_t, std::uint16_t> periodPriorities() const;
  // The periods that have a thread.
  std::vector<std::uint16_t> runningPeriods() const;

 private:
  // A period's routines. Registration replaces the list; a cycle calls the
  // list it took at its start, so registering never waits for a cycle.
  class RoutineList {
   public:
    void append(Routine routine);
    std::shared_ptr<const std::vector<Routine>> snapshot() const;

   private:
    mutable std::mutex mutex_;
    std::shared_ptr<const std::vector<Routine>> routines_ = std::make_shared<std::vector<Routine>>();
  };

  struct RoutineThread {
    std::uint16_t period = 0;
    int timer = -1;
    std::thread thread;
  };

  bool startRoutineLocked(std::uint8_t index, std::uint16_t period_ms, std::uint16_t priority);
  void runPeriod(std::uint16_t period_ms, std::uint16_t priority, int timer, std::shared_ptr<RoutineList> list);
  // Clears running, wakes and joins the threads. True when it did anything.
  bool halt();

  mutable std::mutex mutex_;  // the tables and the thread records
  std::map<std::uint16_t, std::shared_ptr<RoutineList>> routines_;
  std::map<std::uint16_t, std::uint16_t> priorities_;
  std::vector<RoutineThread> threads_;
  std::atomic<bool> running_{false};
  bool started_ = false;
  // Readable once the worker stops: wakes every routine thread, whether it
  // waits for its timer or in its first delay.
  int stopEvent_ = -1;
};
