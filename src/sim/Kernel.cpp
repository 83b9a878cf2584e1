/*
 * Imitates a set of kernel services: abilities, thread control, scheduler partitions and the clock
 * period. Calls that can fail first take an error from a fault switch, then change state under the
 * mutex and return 0 or the error number. Except for the clock period, they also record their
 * arguments and result, failed calls included. The plain accessors hand out copies, so a caller
 * can look through them without the lock.
 */
#include "sim/Kernel.h"

#include <cerrno>

namespace sim {

namespace {

// Routine threads join their partition on every cycle, a thousand times a
// second for the control loop: the record keeps the latest calls only.
constexpr std::size_t kKeptSchedCalls = 10000;

// Trimming waits until 20000 entries and then keeps the newest 10000, so the costly erase at the
// front happens once in many calls. The caller holds the mutex.
void keep_latest(std::vector<Kernel::SchedCall>& calls) {
  if (calls.size() >= 2 * kKeptSchedCalls) calls.erase(calls.begin(), calls.end() - kKeptSchedCalls);
}

}  // namespace

int Kernel::allowAbility(int pid, std::uint32_t ability) {
  int error = ability_faults_.take();
  std::lock_guard<std::mutex> lock(mutex_);
  abilities_.push_back({pid, ability, error});
  return error;
}

std::vector<Kernel::AbilityCall> Kernel::abilityCalls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return abilities_;
}

// A command seen for the first time gets its switch here. The reference is used after the lock is
// gone, so the container must not move its entries when others are added.
FaultSwitch& Kernel::threadFaults(int command) {
  std::lock_guard<std::mutex> lock(mutex_);
  return thread_faults_[command];
}

int Kernel::threadControl(int command, int tid) {
  // threadFaults locks mutex_ itself, so it has to finish before the lock below; std::mutex cannot
  // be taken twice by one thread.
  int error = threadFaults(command).take();
  std::lock_guard<std::mutex> lock(mutex_);
  // Command 1 alone changes state; other commands are just recorded.
  if (error == 0 && command == 1) io_privileged_.insert(tid);
  thread_calls_.push_back({command, tid, error});
  return error;
}

std::vector<Kernel::ThreadCall> Kernel::threadCalls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return thread_calls_;
}

bool Kernel::hasIoPrivileges(int tid) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return io_privileged_.count(tid) != 0;
}

FaultSwitch& Kernel::schedFaults(int command) {
  std::lock_guard<std::mutex> lock(mutex_);
  return sched_faults_[command];
}

int Kernel::createPartition(const std::string& name, unsigned budget_percent, int critical_budget_ms,
                            unsigned parameter, int& id) {
  int error = schedFaults(kCreate).take();
  std::lock_guard<std::mutex> lock(mutex_);
  if (error == 0) {
    // A taken name is reported as EEXIST before the budget is looked at.
    for (const auto& p : partitions_)
      if (p.name == name) error = EEXIST;
  }
  // The new partition's budget comes out of the System partition's.
  if (error == 0 && (name.empty() || budget_percent > partitions_[0].budget_percent)) error = EINVAL;
  if (error == 0) {
    // The id is the index in partitions_, which the range check in joinPartition relies on.
    id = static_cast<int>(partitions_.size());
    // With 100 percent in entry 0, creating a partition of 30 leaves 70, and a further request for
    // 80 gets EINVAL. The check above also keeps this unsigned subtraction from wrapping.
    partitions_[0].budget_percent -= budget_percent;
    partitions_.push_back({name, id, budget_percent, critical_budget_ms, parameter});
  }
  // On failure the record shows -1 and the caller's id stays as it was.
  sched_calls_.push_back({kCreate, name, error == 0 ? id : -1, 0, error});
  return error;
}

int Kernel::findPartition(const std::string& name, int& id) {
  int error = schedFaults(kLookup).take();
  std::lock_guard<std::mutex> lock(mutex_);
  if (error == 0) {
    // Not found is assumed until a name matches.
    error = EINVAL;
    for (const auto& p : partitions_) {
      if (p.name == name) {
        id = p.id;
        error = 0;
      }
    }
  }
  sched_calls_.push_back({kLookup, name, error == 0 ? id : -1, 0, error});
  return error;
}

int Kernel::joinPartition(int id, int tid, const std::string& thread_name) {
  int error = schedFaults(kJoin).take();
  std::lock_guard<std::mutex> lock(mutex_);
  if (error == 0 && (id < 0 || id >= static_cast<int>(partitions_.size()))) error = EINVAL;
  if (error == 0) {
    // Joining again replaces the thread's earlier partition and name.
    thread_partition_[tid] = id;
    thread_names_[tid] = thread_name;
  }
  sched_calls_.push_back({kJoin, {}, id, tid, error});
  // Creating and looking up append without trimming, so the next join trims their entries too.
  keep_latest(sched_calls_);
  return error;
}

std::vector<Kernel::Partition> Kernel::partitions() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return partitions_;
}

std::vector<Kernel::SchedCall> Kernel::schedCalls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sched_calls_;
}

std::optional<int> Kernel::partitionOf(int tid) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = thread_partition_.find(tid);
  if (it == thread_partition_.end()) return std::nullopt;
  return it->second;
}

std::map<int, std::string> Kernel::joinedThreads() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return thread_names_;
}

// Either pointer may be null, and a null new_ns makes this a plain query. The old period is handed
// out before the new one is set. A new period of 0 changes nothing yet returns 0, and an injected
// fault leaves everything untouched.
int Kernel::clockPeriod(const std::uint64_t* new_ns, std::uint64_t* old_ns) {
  const int error = clock_period_faults_.take();
  if (error != 0) return error;
  std::lock_guard<std::mutex> lock(mutex_);
  if (old_ns) *old_ns = clock_period_ns_;
  if (new_ns && *new_ns > 0) clock_period_ns_ = *new_ns;
  return 0;
}

std::uint64_t Kernel::clockPeriodNs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return clock_period_ns_;
}

}  // namespace sim
