#include "core/model_changes.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

namespace model_changes {

namespace {

struct Registry {
  Registry() {
    late.shared = true;
    slots.push_back(&late);
  }
  std::mutex mutex;
  std::vector<detail::Slot*> slots;
  // The counts of the threads that ended.
  std::uint64_t ended = 0;
  detail::Slot late;
};

// Never destroyed: threads may count while statics go away.
Registry& registry() {
  static Registry* r = new Registry();
  return *r;
}

// Hands the slot's count to the registry when its thread ends.
struct Owner {
  std::unique_ptr<detail::Slot> slot;
  ~Owner() {
    if (!slot) return;
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.ended += slot->count.load(std::memory_order_acquire);
    r.slots.erase(std::remove(r.slots.begin(), r.slots.end(), slot.get()), r.slots.end());
    detail::slot = &r.late;
  }
};

thread_local Owner owner;

}  // namespace

detail::Slot* detail::enter() {
  owner.slot = std::make_unique<Slot>();
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.slots.push_back(owner.slot.get());
  slot = owner.slot.get();
  return slot;
}

std::uint64_t count() {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  std::uint64_t sum = r.ended;
  for (const detail::Slot* s : r.slots) sum += s->count.load(std::memory_order_acquire);
  return sum;
}

}  // namespace model_changes
