#include "core/Event.h"

namespace {

// Creating an event is rare (a first subscription), so one lock serves every
// map; lookups never take it.
std::mutex& creation_mutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

EventMap::~EventMap() { clear(); }

void EventMap::clear() {
  Entry* entry = head_.exchange(nullptr, std::memory_order_acq_rel);
  while (entry) {
    Entry* next = entry->next;
    delete entry;
    entry = next;
  }
}

EventMap& EventMap::operator=(const EventMap& other) {
  if (this == &other) return *this;
  clear();
  appendCopies(other);
  return *this;
}

Event<>* EventMap::find(Events id) { return findOwn(id); }

const Event<>* EventMap::find(Events id) const { return findOwn(id); }

Event<>& EventMap::get(Events id) {
  if (Event<>* event = find(id)) return *event;
  return getOwn(id);
}

Event<>& EventMap::getOwn(Events id) {
  if (Event<>* event = findOwn(id)) return *event;
  std::lock_guard<std::mutex> lock(creation_mutex());
  // Another thread may have created it since the lookup: that one is kept.
  if (Event<>* event = findOwn(id)) return *event;
  auto* entry = new Entry(id);
  entry->next = head_.load(std::memory_order_relaxed);
  head_.store(entry, std::memory_order_release);
  return entry->event;
}

void EventMap::appendCopies(const EventMap& from) {
  if (&from == this) {
    EventMap copy(from);
    appendCopies(copy);
    return;
  }
  for (Events id : from.eventIds()) {
    if (const Event<>* event = from.find(id)) get(id).appendCopies(*event);
  }
}

std::vector<Events> EventMap::eventIds() const {
  std::vector<Events> ids;
  for (Entry* entry = head_.load(std::memory_order_acquire); entry; entry = entry->next) ids.push_back(entry->id);
  return ids;
}
