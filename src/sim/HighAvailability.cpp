/*
 * Plays a process monitor: processes connect, attach named entities, and hang conditions with
 * actions on them. tick() fires conditions for missed heartbeats, and processDied() fires those
 * for a death. Both gather copies of the actions under mutex_ and hand them to run() after
 * releasing it. Calls that can fail return an errno value, 0 for success, and take a pending fault
 * before they do anything else.
 */
#include "sim/HighAvailability.h"

#include <algorithm>
#include <cerrno>
#include <limits>

namespace sim {

HighAvailability::HighAvailability(Clock clock) : clock_(std::move(clock)) {}

int HighAvailability::connect(int pid) {
  if (int error = connect_faults_.take()) return error;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!running_) return ENOENT;
  // Connections are counted per pid, so a process that connects twice must disconnect twice.
  ++connections_[pid];
  return 0;
}

int HighAvailability::disconnect(int pid) {
  if (int error = disconnect_faults_.take()) return error;
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = connections_.find(pid);
  if (it == connections_.end()) return EINVAL;
  // The entry goes at zero because attach() tests for its presence. Entities of the process stay
  // attached.
  if (--it->second == 0) connections_.erase(it);
  return 0;
}

int HighAvailability::attach(int pid, const std::string& name, std::uint64_t period_ns, int missed_low,
                             int missed_high, unsigned flags, int& entity) {
  if (int error = attach_faults_.take()) return error;
  std::uint64_t now = clock_();
  std::lock_guard<std::mutex> lock(mutex_);
  if (connections_.count(pid) == 0) return ENOTCONN;
  if (name.empty()) return EINVAL;
  auto same = [&](const Entity& e) { return e.name == name; };
  // Names are unique over the entities of all processes, not just those of this pid.
  if (std::any_of(entities_.begin(), entities_.end(), same)) return EEXIST;
  Entity e{next_id_++, name, pid, period_ns, missed_low, missed_high, flags, {}};
  // Missed beats count from the attach, so a process that never beats is caught too.
  e.last_beat_ns = now;
  entities_.push_back(e);
  entity = e.id;
  return 0;
}

int HighAvailability::detach(int entity) {
  if (int error = detach_faults_.take()) return error;
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = std::find_if(entities_.begin(), entities_.end(), [&](const Entity& e) { return e.id == entity; });
  if (it == entities_.end()) return ENOENT;
  // The conditions and actions of the entity go with it, and their ids are no longer found.
  entities_.erase(it);
  return 0;
}

// The pointer goes into entities_, so it holds only while mutex_ is held and nothing is added or
// erased.
HighAvailability::Entity* HighAvailability::entityById(int id) {
  for (Entity& e : entities_) {
    if (e.id == id) return &e;
  }
  return nullptr;
}

int HighAvailability::addCondition(int entity, int type, const std::string& name, unsigned flags, int& condition) {
  if (int error = condition_faults_.take()) return error;
  std::lock_guard<std::mutex> lock(mutex_);
  Entity* e = entityById(entity);
  if (e == nullptr) return ENOENT;
  for (const Condition& c : e->conditions) {
    // A condition's name need only be unique within its entity, and an action's within its
    // condition.
    if (c.name == name) return EEXIST;
  }
  e->conditions.push_back({next_id_++, name, type, flags, {}});
  condition = e->conditions.back().id;
  return 0;
}

int HighAvailability::addAction(int condition, ActionKind kind, const std::string& name, const std::string& path,
                                unsigned flags, int& action) {
  if (int error = action_faults_.take()) return error;
  std::lock_guard<std::mutex> lock(mutex_);
  for (Entity& e : entities_) {
    for (Condition& c : e.conditions) {
      // Entities, conditions and actions draw their ids from one counter, so at most one condition
      // matches and an entity's id finds none here.
      if (c.id != condition) continue;
      for (const Action& a : c.actions) {
        if (a.name == name) return EEXIST;
      }
      c.actions.push_back({next_id_++, name, kind, path, flags});
      action = c.actions.back().id;
      return 0;
    }
  }
  return ENOENT;
}

int HighAvailability::heartbeat(int pid) {
  std::uint64_t now = clock_();
  std::lock_guard<std::mutex> lock(mutex_);
  bool any = false;
  for (Entity& e : entities_) {
    // One beat serves every entity of the process.
    if (e.pid != pid) continue;
    any = true;
    ++e.beats;
    e.last_beat_ns = now;
    // A beat after a miss re-arms the conditions, as the device's manager does.
    e.low_fired = e.high_fired = false;
  }
  return any ? 0 : ENOENT;
}

void HighAvailability::setRunning(bool running) {
  std::lock_guard<std::mutex> lock(mutex_);
  running_ = running;
  if (!running) {
    // Stopping forgets the clients without firing death conditions. Starting again restores
    // nothing, so they must connect and attach anew; fired_ and the runner are kept.
    connections_.clear();
    entities_.clear();
  }
}

bool HighAvailability::running() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return running_;
}

void HighAvailability::collect(const Entity& entity, int type, std::vector<Fired>& out) {
  for (const Condition& c : entity.conditions) {
    if (c.type != type) continue;
    // Names and paths are copied because the actions run after the lock is gone, when the entity
    // may be erased.
    for (const Action& a : c.actions) out.push_back({entity.name, c.name, a.name, a.kind, a.path});
  }
}

void HighAvailability::run(const std::vector<Fired>& firing) {
  if (firing.empty()) return;
  ActionRunner runner;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Actions are recorded before they run, and also when no runner is set.
    fired_.insert(fired_.end(), firing.begin(), firing.end());
    runner = runner_;
  }
  if (!runner) return;
  // Called without mutex_, so a runner may call back into this object. It works on a copy, so
  // setActionRunner() does not disturb a run under way.
  for (const Fired& f : firing) runner(f);
}

std::uint64_t HighAvailability::nextDueNs() const {
  // The largest value means that nothing is due.
  std::uint64_t due = std::numeric_limits<std::uint64_t>::max();
  std::lock_guard<std::mutex> lock(mutex_);
  for (const Entity& e : entities_) {
    if (e.period_ns == 0) continue;
    int missed = 0;
    // The low limit is waited for first, then the high one. With a beat at 1000, a period of 100
    // and limits of 2 and 5, the result is 1200, and 1500 once the low one has fired.
    if (e.missed_low > 0 && !e.low_fired)
      missed = e.missed_low;
    else if (e.missed_high > 0 && !e.high_fired)
      missed = e.missed_high;
    if (missed == 0) continue;
    due = std::min(due, e.last_beat_ns + e.period_ns * static_cast<std::uint64_t>(missed));
  }
  return due;
}

void HighAvailability::tick() {
  std::vector<Fired> firing;
  {
    std::uint64_t now = clock_();
    std::lock_guard<std::mutex> lock(mutex_);
    for (Entity& e : entities_) {
      // The clock is read before the lock, so a heartbeat may get in between with a later time;
      // the unsigned difference would then wrap to a huge count.
      if (e.period_ns == 0 || now < e.last_beat_ns) continue;
      // Whole periods only: 250 ns after a beat with a period of 100 ns counts as 2 missed.
      std::uint64_t missed = (now - e.last_beat_ns) / e.period_ns;
      if (e.missed_low > 0 && missed >= static_cast<std::uint64_t>(e.missed_low) && !e.low_fired) {
        e.low_fired = true;
        collect(e, kHeartbeatMissedLow, firing);
      }
      if (e.missed_high > 0 && missed >= static_cast<std::uint64_t>(e.missed_high) && !e.high_fired) {
        // The flag holds the condition back until the next heartbeat. A late tick can fire both
        // limits at once, low before high.
        e.high_fired = true;
        collect(e, kHeartbeatMissedHigh, firing);
      }
    }
  }
  run(firing);
}

void HighAvailability::processDied(int pid) {
  std::vector<Fired> firing;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Entity& e : entities_) {
      // Gathered before the erase below, which destroys the conditions.
      if (e.pid == pid) collect(e, kDeath, firing);
    }
    entities_.erase(std::remove_if(entities_.begin(), entities_.end(), [&](const Entity& e) { return e.pid == pid; }),
                    entities_.end());
    connections_.erase(pid);
  }
  run(firing);
}

void HighAvailability::setActionRunner(ActionRunner runner) {
  std::lock_guard<std::mutex> lock(mutex_);
  runner_ = std::move(runner);
}

bool HighAvailability::hasActionRunner() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<bool>(runner_);
}

std::vector<HighAvailability::Entity> HighAvailability::entities() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // A copy, so the caller can read it without the lock; it does not follow later changes.
  return entities_;
}

bool HighAvailability::entity(const std::string& name, Entity& out) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const Entity& e : entities_) {
    if (e.name == name) {
      out = e;
      return true;
    }
  }
  return false;
}

int HighAvailability::connections(int pid) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = connections_.find(pid);
  return it == connections_.end() ? 0 : it->second;
}

std::vector<HighAvailability::Fired> HighAvailability::fired() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return fired_;
}

}  // namespace sim
