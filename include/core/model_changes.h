#pragma once
// A count of the changes of the object model that anything rendered from it
// could show: every stored change of a field's value (the setters of Field
// and FieldBuffered, the recording ones included) and every vertex that joins,
// leaves or is renamed among its parent's children. Whoever keeps something
// made from the tree (a rendered page) remembers the count read before it
// made it, and its copy is current while the count has not moved since.
//
// Threads: counted from any thread. A change is counted after it is stored,
// so a reader that read the count before it made its copy either saw the
// change while making it or sees the count move afterwards. Field sets are
// the control loop's most frequent operation: each thread counts in a slot
// of its own (a plain store, no locked instruction, no cache line shared
// with another writer), and `count` adds the slots up.

#include <atomic>
#include <cstdint>

namespace model_changes {

namespace detail {

struct alignas(64) Slot {
  std::atomic<std::uint64_t> count{0};
  // The slot of the counts that threads make after their own slot ended
  // (in their last destructors), which several may write at once.
  bool shared = false;
};
// This thread's slot; null until the thread first counts.
inline thread_local Slot* slot = nullptr;
Slot* enter();

}  // namespace detail

inline void note() {
  detail::Slot* slot = detail::slot;
  if (!slot) slot = detail::enter();
  if (slot->shared) {
    slot->count.fetch_add(1, std::memory_order_acq_rel);
    return;
  }
  // Only this thread writes its slot.
  slot->count.store(slot->count.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

// Every change counted so far, by every thread (those that ended included).
std::uint64_t count();

}  // namespace model_changes
