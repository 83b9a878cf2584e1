#include "core/Event.h"

EventMap& EventMap::operator=(const EventMap& other) {
  if (this == &other) return *this;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.clear();
  }
  appendCopies(other);
  return *this;
}

Event<>* EventMap::find(Events id) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = events_.find(id);
  return it == events_.end() ? nullptr : &it->second;
}

const Event<>* EventMap::find(Events id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = events_.find(id);
  return it == events_.end() ? nullptr : &it->second;
}

Event<>& EventMap::get(Events id) {
  if (Event<>* event = find(id)) return *event;
  std::lock_guard<std::mutex> lock(mutex_);
  // Another thread may have created it since the lookup: try_emplace keeps it.
  return events_.try_emplace(id).first->second;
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
  std::lock_guard<std::mutex> lock(mutex_);
  ids.reserve(events_.size());
  for (const auto& entry : events_) ids.push_back(entry.first);
  return ids;
}
