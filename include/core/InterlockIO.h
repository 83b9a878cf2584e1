#pragma once
// An interlock: an IO whose integer value is the state of one interlocking
// condition, 0 OK, 1 fault, 2 warning (unset until its first evaluation).
// Its child "state" ("Condition State") holds the condition's raw result:
// an interlock built with a condition computes it on every evaluation, one
// without is driven by its owner through setConditionState. Permits are
// revoked while one of their interlocks is in fault; components evaluate the
// interlocks placed directly under them.
//
// What the base adds to the condition: enabling, a condition time that a fault
// must persist before it counts (a warning shows at once), latching (a fault or
// warning stays until the latch is cleared), a test fault that trips the
// interlock for one evaluation, a notification on every transition into fault,
// the permission policy of the configuration parameters, and the mirror of a
// condition that PRU firmware evaluates in a block of shared memory.
//
// Clearing a latch releases it and keeps the interlock armed: a condition
// that persists faults again (after its condition time). Disabling would
// leave a stored "enabled" false behind, so that the interlock never trips
// again, across restarts too.
//
// Evaluations before the interlock is initialised are ignored (a test fault
// requested then waits for the first one). The colour follows the state:
// green, orange for a warning, red for a fault.
//
// Threads: evaluations run on whichever thread triggers them (the control
// loop, a change of the condition state, of a parameter or of an observed
// value). The ready and test-fault flags are atomic, and so is the word in
// which every change of a parameter (enabled, evaluation enabled, latching,
// PRU enabled, whether a condition time is set) leaves what an evaluation
// reads of them, so that a tick reads one word instead of a field of each
// parameter IO. A small lock guards the condition while it is built,
// replaced or called, and is never held while a
// field is set or an event fires, so nested evaluations and evaluations of
// other interlocks from inside a condition cannot deadlock. Because
// makeCondition runs under that lock, a kind may keep the parts of its
// condition (predicates, copied texts) as members that makeCondition rebuilds:
// no condition runs meanwhile. Otherwise evaluations rely on the value field
// ignoring an equal value: repeated evaluations of an unchanged condition
// notify nobody.
//
// Subscriptions on vertices the interlock does not own (observed values, their
// units) are removed when it is destroyed, so an observed IO that outlives it
// never calls into a gone interlock.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "core/AnalogIO.h"
#include "core/ButtonIO.h"
#include "core/DigitalIO.h"
#include "core/RequirementIO.h"
#include "core/SelectIO.h"
#include "core/StateIO.h"
#include "std/InPlaceFunction.h"

class Component;
class PermitIO;

class InterlockIO : public StateIO<int> {
 public:
  // 0 OK, 1 fault, 2 warning.
  using Condition = InPlaceFunction<int()>;
  using Observed = std::vector<std::reference_wrapper<Vertex>>;

  // The bytes of a PRU interlock block that the interlock touches; the rest
  // belong to the controller that binds it.
  static constexpr std::size_t kPRUFaultOffset = 0;    // 16 bits, set by the firmware
  static constexpr std::size_t kPRUEnabledOffset = 8;  // 8 bits, copy of "enabled"
  static constexpr std::size_t kPRULimitOffset = 12;   // 32 bits
  static constexpr std::size_t kPRUCountOffset = 16;   // 32 bits
  static constexpr std::size_t kPRUTouchedBytes = 20;

  explicit InterlockIO(const VTree& tree, Observed observed = {});
  // The condition runs on every evaluation; changes of the observed vertices
  // evaluate the interlock.
  InterlockIO(const VTree& tree, Condition condition, Observed observed = {});
  // A condition that answers whether there is a fault: true is 1, false 0.
  template <typename F, typename = std::enable_if_t<std::is_same_v<std::invoke_result_t<F&>, bool>>>
  InterlockIO(const VTree& tree, F condition, Observed observed = {})
      : InterlockIO(tree, Condition([condition]() mutable -> int { return condition() ? 1 : 0; }),
                    std::move(observed)) {}
  ~InterlockIO() override;

  // Recomputes the state; `force` evaluates also while "enabled_evaluation"
  // is false.
  void evaluate(bool force = false);
  // Replaces the condition with a new one from makeCondition, then evaluates.
  void setCondition();
  // "Condition State" := 1 while the PRU reports a fault and is enabled, else
  // the condition's result.
  void updateCondition();
  // Drives "Condition State" directly.
  void setConditionState(int state_value);
  // Releases the latch, then "Condition State" and the state := 0.
  void clearFault();

  bool isNone() const { return !value.isUnset() && value.get() == 0; }
  bool isFault() const { return !value.isUnset() && value.get() == 1; }
  bool isWarning() const { return !value.isUnset() && value.get() == 2; }
  bool isTripped() const { return !value.isUnset() && value.get() != 0; }

  // Binds the interlock's block in PRU shared memory: copies "enabled" into
  // it and, while "condition_time" was never set, writes a limit of 0.
  void bindPRU(volatile std::uint8_t* block);
  // "pru_state" := 1 when the bound block reports a fault and its count has
  // reached its limit, else 0.
  void updatePRUState();

  // --- virtual operations ---------------------------------------------------
  // A new condition built from the parameters of the moment (base: always 0).
  // Runs under the condition lock: it reads fields and must set none.
  virtual Condition makeCondition();
  // Names the policy in the "permissions" of every configuration parameter.
  virtual void setPermissions(const std::string& policy);
  // Releases a latched state of an enabled latching interlock (the state
  // follows the condition again), then clears the PRU fault.
  virtual void clearLatch();
  // Trips the interlock at its next evaluation (this one), even when disabled.
  virtual void testFault();
  // "Fault", "Warning" or "OK".
  virtual std::string stateText() const;
  // The condition for people; the base gives only " for {t}sec" when a
  // condition time is set.
  virtual std::string conditionText() const;
  // A fault notification of this node with the state text.
  virtual void notifyFault();
  // The observed value next to the interlock; nothing in the base.
  virtual HTML& renderObservedIO(HTML& element) const;

  // --- renderings -----------------------------------------------------------
  HTML& renderValueHTML(HTML& element) const override;
  HTML& renderContentHTML(HTML& element) const override;
  HTML& renderSummaryHTML(HTML& element, StringView label) const override;
  using StateIO<int>::renderSummaryHTML;
  HTML& renderInputHTML(HTML& element) const override;
  using StateIO<int>::renderInputHTML;
  markdown::Document& describeClass(markdown::Document& doc) const override;
  markdown::Document& describeType(markdown::Document& doc) const override;

 protected:
  void started() override;
  // A subscription on a vertex the interlock does not own, removed with it.
  void keepSubscription(Disconnector disconnector);
  // For the kinds that check only while an enable IO has a polarity: the tree
  // of their hidden, read-only "enable_polarity" (true by default), whose
  // changes rebuild the condition, and the text "<enable> == <polarity> and ".
  VTree enablePolarityTree();
  static std::string enableText(const DigitalIO& enable, const DigitalIO& polarity);

 private:
  friend class Component;
  friend class PermitIO;

  // The bits of the parameter word.
  enum Parameter : std::uint32_t {
    kEnabled = 1,
    kEvaluationOff = 2,  // "enabled_evaluation" set and false
    kLatching = 4,
    kPruEnabled = 8,
    kTimed = 16,  // "condition_time" set
  };
  std::uint32_t readParameters() const;
  void refreshParameters();
  void initialise();
  void stateChanged();
  // The evaluation; `release` reads the interlock as not latching once.
  void evaluateState(bool force, bool release);
  void updateConditionState(std::uint32_t parameters);
  int runCondition();
  void clearPRUFault();

  std::atomic<bool> ready_{false};
  std::atomic<bool> test_fault_{false};
  std::atomic<std::uint32_t> parameters_{0};
  // False for an interlock whose owner drives the condition state.
  bool runs_condition_ = true;
  // Guards condition_ while it is replaced or called.
  mutable std::mutex condition_mutex_;
  Condition condition_;
  std::atomic<volatile std::uint8_t*> pru_{nullptr};
  Observed observed_;
  std::mutex foreign_mutex_;
  std::vector<Disconnector> foreign_;
  // The permit or component whose list holds this interlock (under the tree
  // lock); null while none does.
  PermitIO* permit_ = nullptr;
  Component* listedIn_ = nullptr;

 public:
  StateIO<int> state;
  DigitalIO enabled;
  SelectIO permission_policy;
  ButtonIO policy_develop;
  ButtonIO policy_protected;
  ButtonIO policy_prescription;
  DigitalIO enabled_evaluation;
  StateIO<int> pru_state;
  DigitalIO pru_enabled;
  DigitalIO latching;
  DigitalIO propagating;
  DigitalIO notifications_enabled;
  AnalogIO condition_time;
  RequirementIO requirement;
  ButtonIO test_fault_button;
};
