#pragma once
// The device's high-availability manager, kept as bookkeeping: the processes
// connected to it, the entities they attached with their conditions and
// actions, and their heartbeats. It watches heartbeats on the machine's
// clock (each sim tick) and fires the conditions the device's manager would:
// a missed-heartbeat condition once a whole number of periods passed without
// a beat reaches its threshold, a death condition when a test declares the
// process dead. What a fired action does is up to the platform layer (its
// action runner); every firing is also recorded. Each call can be made to
// fail.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "sim/FaultSwitch.h"

namespace sim {

class HighAvailability {
 public:
  // Condition types, as the device numbers them.
  static constexpr int kDeath = 1, kHeartbeatMissedLow = 4, kHeartbeatMissedHigh = 5;

  enum class ActionKind { restart, execute };
  struct Action {
    int id;
    std::string name;
    ActionKind kind;
    std::string path;
    unsigned flags;
  };
  struct Condition {
    int id;
    std::string name;
    int type;
    unsigned flags;
    std::vector<Action> actions;
  };
  struct Entity {
    int id;
    std::string name;
    int pid;
    std::uint64_t period_ns;
    int missed_low;
    int missed_high;
    unsigned flags;
    std::vector<Condition> conditions;
    std::uint64_t beats = 0;
    std::uint64_t last_beat_ns = 0;  // the attach time before the first beat
    bool low_fired = false, high_fired = false;
  };
  struct Fired {
    std::string entity;
    std::string condition;
    std::string action;
    ActionKind kind;
    std::string path;
  };
  using ActionRunner = std::function<void(const Fired&)>;
  using Clock = std::function<std::uint64_t()>;

  explicit HighAvailability(Clock clock);

  // The process side. Each returns 0 or the error number of the failure.
  int connect(int pid);
  int disconnect(int pid);
  int attach(int pid, const std::string& name, std::uint64_t period_ns, int missed_low, int missed_high,
             unsigned flags, int& entity);
  int detach(int entity);
  int addCondition(int entity, int type, const std::string& name, unsigned flags, int& condition);
  int addAction(int condition, ActionKind kind, const std::string& name, const std::string& path, unsigned flags,
                int& action);
  // A beat for every entity the process attached itself as.
  int heartbeat(int pid);

  // The manager's own side.
  // Whether it runs: while stopped, connections fail with ENOENT.
  void setRunning(bool running);
  bool running() const;
  // Checks the heartbeats against the clock (the machine calls it each tick).
  void tick();
  // The earliest clock time at which tick() could fire a missed-heartbeat
  // condition as things stand; the largest number when nothing is watched.
  std::uint64_t nextDueNs() const;
  // The process died: its death conditions fire and its entities go.
  void processDied(int pid);
  // Called, outside the manager's lock, for every action that fires.
  void setActionRunner(ActionRunner runner);
  bool hasActionRunner() const;

  // What tests read back.
  std::vector<Entity> entities() const;
  bool entity(const std::string& name, Entity& out) const;
  int connections(int pid) const;
  std::vector<Fired> fired() const;

  FaultSwitch& connectFaults() { return connect_faults_; }
  FaultSwitch& attachFaults() { return attach_faults_; }
  FaultSwitch& conditionFaults() { return condition_faults_; }
  FaultSwitch& actionFaults() { return action_faults_; }
  FaultSwitch& detachFaults() { return detach_faults_; }
  FaultSwitch& disconnectFaults() { return disconnect_faults_; }

 private:
  Entity* entityById(int id);
  // The actions of the entity's conditions of that type, marked fired.
  void collect(const Entity& entity, int type, std::vector<Fired>& out);
  void run(const std::vector<Fired>& firing);

  Clock clock_;
  mutable std::mutex mutex_;
  bool running_ = true;
  std::map<int, int> connections_;  // pid -> open connections
  std::vector<Entity> entities_;
  std::vector<Fired> fired_;
  int next_id_ = 1;
  ActionRunner runner_;
  FaultSwitch connect_faults_, attach_faults_, condition_faults_, action_faults_, detach_faults_, disconnect_faults_;
};

}  // namespace sim
