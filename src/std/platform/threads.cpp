#include "std/platform/threads.h"

#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <mutex>
#include <sstream>
#include <unordered_map>

namespace threads {

namespace {

struct Entry {
  std::uint64_t start_time = 0;  // tells a reused thread id from the thread that was registered
  std::string name;
  int priority = 0;  // 0: none given here
  bool realtime = false;
};

struct Registry {
  std::mutex mutex;
  std::unordered_map<Id, Entry> entries;
};

Registry& registry() {
  static Registry r;
  return r;
}

std::string task_file(Id tid, const char* leaf) {
  return "/proc/self/task/" + std::to_string(tid) + "/" + leaf;
}

// The kernel's start time of the thread (field 22 of its stat line), 0 when it
// does not exist. The name field may hold blanks and parentheses, so the
// fields are counted from the last ')'.
std::uint64_t start_time(Id tid) {
  std::ifstream in(task_file(tid, "stat"));
  std::string line;
  if (!std::getline(in, line)) return 0;
  std::size_t close = line.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(line.substr(close + 2));
  std::string field;
  // Fields after the name start at 3 (state); the start time is 22.
  for (int index = 3; index <= 22 && fields >> field; ++index)
    if (index == 22) return std::stoull(field);
  return 0;
}

std::string kernel_name(Id tid) {
  // The log and the partitions ask for the caller's own name on every cycle of
  // a routine: that one comes without opening a file.
  if (tid == current_id()) {
    char buffer[16] = {};
    if (::prctl(PR_GET_NAME, buffer) == 0) return buffer;
  }
  std::ifstream in(task_file(tid, "comm"));
  std::string text;
  std::getline(in, text);
  return text;
}

// Removes the calling thread's entry when it ends, so that a later thread with
// the same id does not inherit it.
struct ForgetAtExit {
  Id tid = 0;
  ~ForgetAtExit() {
    if (tid == 0) return;
    std::lock_guard<std::mutex> lock(registry().mutex);
    registry().entries.erase(tid);
  }
};

void forget_at_exit(Id tid) {
  if (tid != current_id()) return;
  thread_local ForgetAtExit guard;
  guard.tid = tid;
}

// The registry entry of a live thread, created when missing; null (errno
// ESRCH) when the thread does not exist. Called under the registry's mutex.
Entry* live_entry(Id tid) {
  std::uint64_t started = start_time(tid);
  if (started == 0) {
    errno = ESRCH;
    return nullptr;
  }
  Entry& entry = registry().entries[tid];
  if (entry.start_time != started) entry = Entry{started, {}, 0, false};
  return &entry;
}

}  // namespace

Id current_id() { return static_cast<Id>(::gettid()); }

bool set_name(Id tid, StringView name) {
  std::string full = name.substr(0, kMaxNameLength).str();
  std::string cut = full.substr(0, kKernelNameLength);
  {
    std::lock_guard<std::mutex> lock(registry().mutex);
    Entry* entry = live_entry(tid);
    if (!entry) return false;
    entry->name = full;
  }
  forget_at_exit(tid);
  if (tid == current_id()) {
    int error = pthread_setname_np(pthread_self(), cut.c_str());
    if (error != 0) {
      errno = error;
      return false;
    }
    return true;
  }
  std::ofstream out(task_file(tid, "comm"));
  out << cut;
  out.flush();
  if (!out) {
    errno = ESRCH;
    return false;
  }
  return true;
}

std::string name(Id tid) {
  std::string kernel = kernel_name(tid);
  std::lock_guard<std::mutex> lock(registry().mutex);
  auto it = registry().entries.find(tid);
  // A name given by another route (pthread_setname_np, or the thread id now
  // belongs to another thread) shows as a different kernel name.
  if (it == registry().entries.end() || it->second.name.empty() ||
      it->second.name.substr(0, kKernelNameLength) != kernel)
    return kernel;
  return it->second.name;
}

std::string current_name() { return name(current_id()); }

bool set_priority(Id tid, int priority) {
  if (priority < kMinPriority || priority > kMaxPriority) {
    errno = EINVAL;
    return false;
  }
  sched_param param{};
  param.sched_priority = std::min(priority, sched_get_priority_max(SCHED_FIFO));
  // A thread that this one starts does not inherit the real-time policy: a
  // node's thread whose priority nothing fixes (a load generator, a library's
  // worker) runs at the default one, else two such threads spinning on a
  // two-core machine starve every thread below them, the start included.
  bool realtime = sched_setscheduler(static_cast<pid_t>(tid), SCHED_FIFO | SCHED_RESET_ON_FORK, &param) == 0;
  if (!realtime && errno != EPERM) return false;
  {
    std::lock_guard<std::mutex> lock(registry().mutex);
    Entry* entry = live_entry(tid);
    if (!entry) return false;
    entry->priority = priority;
    entry->realtime = realtime;
  }
  forget_at_exit(tid);
  return true;
}

int priority(Id tid) {
  {
    std::lock_guard<std::mutex> lock(registry().mutex);
    auto it = registry().entries.find(tid);
    if (it != registry().entries.end() && it->second.priority != 0 && it->second.start_time == start_time(tid))
      return it->second.priority;
  }
  int policy = sched_getscheduler(static_cast<pid_t>(tid));
  if (policy == -1) return -1;
  if (policy == SCHED_FIFO || policy == SCHED_RR) {
    sched_param param{};
    if (sched_getparam(static_cast<pid_t>(tid), &param) == -1) return -1;
    return param.sched_priority;
  }
  return kDefaultPriority;
}

bool is_realtime(Id tid) {
  std::lock_guard<std::mutex> lock(registry().mutex);
  auto it = registry().entries.find(tid);
  return it != registry().entries.end() && it->second.realtime && it->second.start_time == start_time(tid);
}

}  // namespace threads
