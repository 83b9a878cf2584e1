#pragma once
// The operating-system services of the device that Linux does not have, kept
// as bookkeeping: process-manager abilities, thread I/O privileges and the
// adaptive partitions with the threads that joined them. Every call is
// recorded so that tests can read back what the program asked for, and each
// can be made to fail.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sim/FaultSwitch.h"

namespace sim {

class Kernel {
 public:
  // procmgr_ability: the ability words granted (or refused), in call order.
  struct AbilityCall {
    int pid;
    std::uint32_t ability;
    int error;
  };
  int allowAbility(int pid, std::uint32_t ability);
  std::vector<AbilityCall> abilityCalls() const;
  FaultSwitch& abilityFaults() { return ability_faults_; }

  // ThreadCtl: the commands in call order; the I/O privilege (command 1)
  // belongs to the calling thread, identified by its Linux thread id.
  struct ThreadCall {
    int command;
    int tid;
    int error;
  };
  int threadControl(int command, int tid);
  std::vector<ThreadCall> threadCalls() const;
  bool hasIoPrivileges(int tid) const;
  FaultSwitch& threadFaults(int command);

  // Adaptive partitions. Partition 0, "System", exists from the start and
  // lends its budget to the partitions created after it.
  struct Partition {
    std::string name;
    int id;
    unsigned budget_percent;
    int critical_budget_ms;
    unsigned parameter;
  };
  static constexpr int kCreate = 202, kLookup = 203, kJoin = 205;
  struct SchedCall {
    int command;
    std::string name;  // create and look-up
    int id;            // join, or the id a create or look-up gave
    int tid;           // join
    int error;
  };
  int createPartition(const std::string& name, unsigned budget_percent, int critical_budget_ms, unsigned parameter,
                      int& id);
  int findPartition(const std::string& name, int& id);
  int joinPartition(int id, int tid, const std::string& thread_name);
  std::vector<Partition> partitions() const;
  // The latest calls (at least the last 10,000), oldest first.
  std::vector<SchedCall> schedCalls() const;
  std::optional<int> partitionOf(int tid) const;
  // The name each thread had when it joined, by thread id.
  std::map<int, std::string> joinedThreads() const;
  FaultSwitch& schedFaults(int command);

  // ClockPeriod on the realtime clock: the tick in nanoseconds, 1 ms at
  // start. EOK, and the period before the call in `old_ns`; a new period of
  // 0 or one a failure refuses leaves it.
  int clockPeriod(const std::uint64_t* new_ns, std::uint64_t* old_ns);
  std::uint64_t clockPeriodNs() const;
  FaultSwitch& clockPeriodFaults() { return clock_period_faults_; }

 private:
  mutable std::mutex mutex_;
  std::vector<AbilityCall> abilities_;
  std::vector<ThreadCall> thread_calls_;
  std::set<int> io_privileged_;
  std::vector<Partition> partitions_{{"System", 0, 100, 0, 0}};
  std::vector<SchedCall> sched_calls_;
  std::map<int, int> thread_partition_;
  std::map<int, std::string> thread_names_;
  FaultSwitch ability_faults_;
  std::map<int, FaultSwitch> thread_faults_;
  std::map<int, FaultSwitch> sched_faults_;
  std::uint64_t clock_period_ns_ = 1000000;
  FaultSwitch clock_period_faults_;
};

}  // namespace sim
