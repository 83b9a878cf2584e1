#pragma once
// An interlock: an IO whose integer value is the state of one interlocking
// condition, 0 OK, 1 fault, 2 warning (unset until its first evaluation).
// Its child "state" ("Condition State") holds the condition's raw result:
// an interlock built with a condition computes it on every evaluation, one
// without is driven by its owner through setConditionState. Permits are
// revoked while one of their interlocks is in fault; components evaluate the
// interlocks placed directly under them.
//
// Evaluations before the interlock is initialised are ignored. The value's
// colour follows the state: green, orange for a warning, red for a fault.
//
// Threads: evaluations run on whichever thread triggers them (the control
// loop, a change of the condition state or of an observed value) without a
// lock; the value field ignores an equal value, so repeated evaluations of an
// unchanged condition notify nobody.

#include <functional>
#include <vector>

#include "core/StateIO.h"

class InterlockIO : public StateIO<int> {
 public:
  using Condition = std::function<int()>;
  using Observed = std::vector<std::reference_wrapper<Vertex>>;

  explicit InterlockIO(const VTree& tree, Observed observed = {});
  // The condition runs on every evaluation; changes of the observed vertices
  // evaluate the interlock.
  InterlockIO(const VTree& tree, Condition condition, Observed observed = {});
  ~InterlockIO() override;

  // Recomputes the state; `force` evaluates also where evaluation is held off.
  void evaluate(bool force = false);
  // "Condition State" := the condition's result.
  void updateCondition();
  void setConditionState(int state_value);

  // Releases a latched fault.
  virtual void clearLatch() {}

  bool isNone() const { return !value.isUnset() && value.get() == 0; }
  bool isFault() const { return !value.isUnset() && value.get() == 1; }
  bool isWarning() const { return !value.isUnset() && value.get() == 2; }
  bool isTripped() const { return !value.isUnset() && value.get() != 0; }

 protected:
  void started() override;

 private:
  void initialise();

  bool ready_ = false;
  Condition condition_;
  Observed observed_;

 public:
  StateIO<int> state;
};
