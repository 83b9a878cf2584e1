#pragma once
// Thread names and scheduling priorities as the device has them, on Linux.
//
// Names. The device keeps up to 89 characters of a thread's name; the Linux
// kernel keeps 15. A thread named here gets the first 15 characters from the
// kernel (what ps and debuggers show) and keeps its full name in a registry,
// which is what the log, the partitions and the pages read back.
//
// Priorities. The device's scale runs from 1 to 255, 10 being what a thread
// has when nobody changed it. Where the process may use real-time scheduling a
// thread given a priority runs under SCHED_FIFO at that priority, capped to the
// highest Linux allows (99); where it may not, the priority is only recorded.
// Either way the device priority is what `priority` reports, so a caller reads
// back what it was granted on the device's scale.
//
// Threads are addressed by their kernel thread id (gettid), the number that
// also appears in /proc and in the simulated kernel's records. Any thread may
// name or prioritise any thread of the process.

#include <cstdint>
#include <string>

#include "std/StringView.h"

namespace threads {

using Id = std::uint64_t;

constexpr int kMinPriority = 1;
constexpr int kMaxPriority = 255;
constexpr int kDefaultPriority = 10;
constexpr std::size_t kMaxNameLength = 89;
constexpr std::size_t kKernelNameLength = 15;

// The calling thread's kernel id.
Id current_id();

// Names the thread (cut to 89 characters; the kernel takes 15 of them). False,
// with errno set, when no thread of the process has that id.
bool set_name(Id tid, StringView name);
// The full name of the thread; the kernel's name when it was not named here;
// empty when the thread does not exist.
std::string name(Id tid);
std::string current_name();

// Gives the thread a device priority. False, with errno set, for a priority
// outside 1..255 (EINVAL) or a thread that does not exist (ESRCH); the thread
// then keeps the priority it had.
bool set_priority(Id tid, int priority);
// The thread's device priority: the one given here; else its real-time
// priority when it has one; else 10. -1 when the thread does not exist.
int priority(Id tid);

// Whether the last priority given here was applied by the kernel (real-time
// scheduling allowed) or only recorded.
bool is_realtime(Id tid);

}  // namespace threads
