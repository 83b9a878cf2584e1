/*
 * Turns a condition into an interlock state: 0 is OK, 1 a fault and 2 a warning. The condition's
 * result goes to the child node state, and evaluateState derives the interlock's own value from it
 * by applying the enable, latch and time settings. Those settings are packed into one atomic word,
 * which is refreshed before a changed setting causes an evaluation. Observed nodes, most settings
 * and the PRU state trigger evaluations, but none takes effect until initialise has set ready_. A
 * bound PRU memory block can report a fault of its own, which overrides the condition.
 */
#include "core/InterlockIO.h"

#include <initializer_list>

#include "core/Component.h"
#include "core/NodeFactory.h"
#include "core/PermitIO.h"
#include "core/member.h"
#include "formats/HTML.h"
#include "formats/markdown.h"
#include "std/fmx.h"

namespace {

// Registers the class with the node factory under this name during static initialisation.
NodeFactory::Registration<InterlockIO> interlock_io_registration("interlock_io");

VTree interlock_defaults(const VTree& tree) {
  return VTree()
      .set("icon", "lock")
      .set("hidden", "true")
      .set("state_time/string_format/value", "")
      .merge(tree);
}

// A child whose changes evaluate the interlock; carried by the child's tree,
// so attached once the child has applied its own configuration.
VTree interlock_evaluating(VTree tree, InterlockIO* owner) {
  tree.events().get(EVENT_VALUE_CHANGED).connect([owner] { owner->evaluate(); });
  return tree;
}

VTree interlock_stored(VTree tree) { return tree.set("store", "interlocks").set("permissions", "protected"); }

VTree interlock_policy_option(Vertex* select, const char* name, const char* label, const char* icon, const char* detail) {
  return member::tree(select, name, label, detail).set("icon", icon);
}

// Only 0 and 2 have colours of their own; every other value, the fault 1 included, is red.
const char* interlock_colour(int state) {
  if (state == 0) return "green";
  if (state == 2) return "orange";
  return "red";
}

}  // namespace

// For an interlock whose state is set from outside through setConditionState. The delegated
// constructor gets an empty condition, and clearing runs_condition_ keeps evaluateState from
// calling it. Clearing it in the body is early enough, because evaluation does nothing before
// initialise.
InterlockIO::InterlockIO(const VTree& tree, Observed observed) : InterlockIO(tree, Condition(), std::move(observed)) {
  runs_condition_ = false;
}

InterlockIO::InterlockIO(const VTree& tree, Condition condition, Observed observed)
    : StateIO<int>(interlock_defaults(tree)),
      condition_(std::move(condition)),
      observed_(std::move(observed)),
      state(interlock_evaluating(member::tree(this, "state", "Condition State",
                                    "The state of the interlock if enabled and non latching.")
                           .set("readonly", "true")
                           .set("state_time/string_format/value", ""),
                       this)),
      enabled(interlock_evaluating(interlock_stored(member::tree(this, "enabled", "Enabled",
                                             "Enable and disable the interlock, clears a latching event."))
                             .set("value", "true"),
                         this)),
      permission_policy(interlock_stored(member::tree(this, "permission_policy", "Permission Policy",
                                            "The permission policy used by the configurable parameters."))
                            .set("value", "protected")
                            .set("dropdown/value", "true")),
      policy_develop(interlock_policy_option(&permission_policy, "develop", "Develop", "lab-test",
                                   "IO only modifiable in develop mode, used for factory settings.")),
      policy_protected(interlock_policy_option(&permission_policy, "protected", "Protected", "lock",
                                     "IO protected in medical mode but modifiable in product mode.")),
      policy_prescription(interlock_policy_option(&permission_policy, "prescription", "Prescription", "prescription",
                                        "Policy for IO related to a specific process control session.")),
      enabled_evaluation(member::tree(this, "enabled_evaluation", "Enabled Evaluation",
                                      "Enable or disable evaluation interlock")
                             .set("value", "true")
                             .set("hidden", "true")),
      pru_state([this] {
        VTree pru = member::tree(this, "pru_state", "PRU Condition State", "The state of the interlock evaluated in PRU")
                        .set("hidden", "true")
                        .set("readonly", "true")
                        .set("state_time/string_format/value", "");
        pru.events().get(EVENT_VALUE_CHANGED).connect([this] {
          // The argument is the force flag. A fault reported by an enabled PRU is therefore
          // evaluated even while enabled_evaluation is false; any other change of this node is
          // evaluated as usual.
          evaluate(pru_enabled.isTrue() && !pru_state.value.isUnset() && pru_state.value.get() == 1);
        });
        return pru;
      }()),
      pru_enabled(interlock_evaluating(interlock_stored(member::tree(this, "pru_enabled", "PRU Enabled",
                                                 "PRU Enable and disable the interlock, clears a latching event."))
                                 .set("value", "false")
                                 .set("hidden", "true"),
                             this)),
      latching(interlock_evaluating(interlock_stored(member::tree(this, "latching", "Latching Fault",
                                              "Determines if the interlock is latching or not. Latching interlocks "
                                              "will remain in fault until disabled.")),
                          this)),
      propagating(member::tree(this, "propagating", "Propagating",
                               "If true, this interlock state will propagate up the interlock hierarchy.")
                      .set("value", "true")
                      .set("hidden", "true")),
      notifications_enabled(interlock_stored(member::tree(this, "notifications_enabled", "Enable Fault Notification",
                                                "Enable and disable the interlock notification when a fault occurs."))
                                .set("value", "false")),
      condition_time(interlock_evaluating(interlock_stored(member::tree(this, "condition_time", "Condition Time",
                                                    "The time in seconds that the interlocking condition must be "
                                                    "true for this interlock to be in the fault or warning state."))
                                    .set("units", "s"),
                                this)),
      requirement(member::tree(this, "requirement", "Requirement", "The requirement this interlock is associated with.")
                      .set("readonly", "true")),
      test_fault_button([this] {
        VTree button = member::tree(this, "test_fault_button", "Test Fault",
                                    "This button will immediately generate a fake fault on this interlock. This is "
                                    "useful for testing and validating system responses to interlocks.")
                           .set("icon", "bug");
        button.events().get(EVENT_IO_PRESSED).connect([this] { testFault(); });
        return button;
      }()) {
  // Before the tree's evaluation of the same change, so that the block is
  // current when the evaluation reads it.
  enabled.get(EVENT_VALUE_CHANGED).connect([this] {
    // The pointer is null until bindPRU has been given a block, and a change of enabled then has
    // nothing to write to.
    volatile std::uint8_t* block = pru_.load();
    if (block) block[kPRUEnabledOffset] = enabled.isTrue() ? 1 : 0;
  });
  // Also before the tree's evaluations: they read the word.
  for (Vertex* parameter : std::initializer_list<Vertex*>{&enabled, &enabled_evaluation, &latching, &pru_enabled,
                                                          &condition_time})
    parameter->get(EVENT_VALUE_CHANGED).connect([this] { refreshParameters(); });
  refreshParameters();
  get(EVENT_VALUE_CHANGED).connect([this] { stateChanged(); });
}

void InterlockIO::started() {
  StateIO<int>::started();
  initialise();
}

// The interlock leaves the lists that point to it under the tree lock. That lock is released
// before foreign_mutex_ is taken, so the two are not held together here.
InterlockIO::~InterlockIO() {
  {
    Component::TreeLock lock;
    if (permit_) permit_->leaveInterlock(this);
    if (listedIn_) listedIn_->leaveInterlock(this);
    Component::unitGone(this);
  }
  std::lock_guard<std::mutex> lock(foreign_mutex_);
  // These handlers sit on other nodes and capture this interlock; left connected, they would call
  // evaluate on a destroyed object.
  for (const Disconnector& disconnect : foreign_) disconnect();
}

void InterlockIO::keepSubscription(Disconnector disconnector) {
  std::lock_guard<std::mutex> lock(foreign_mutex_);
  foreign_.push_back(std::move(disconnector));
}

void InterlockIO::initialise() {
  {
    Component::TreeLock lock;
    // A parent permit that is itself listed takes the interlock; otherwise the component found by
    // listParent does, if there is one.
    auto* permit = dynamic_cast<PermitIO*>(getParent());
    if (permit && permit->listed_)
      permit->enterInterlock(this);
    else if (Component* parent = Component::listParent(this))
      parent->enterInterlock(this);
  }
  refreshParameters();
  // Opens evaluation, so the parameter word must be current by now. The evaluation at the end of
  // this method then picks up changes made before the observed nodes were subscribed.
  ready_ = true;
  permission_policy.get(EVENT_VALUE_CHANGED).connect([this] { setPermissions(permission_policy.value.get()); });
  setPermissions(permission_policy.value.get());
  for (Vertex& vertex : observed_) keepSubscription(vertex.get(EVENT_VALUE_CHANGED).connect([this] { evaluate(); }));
  evaluate();
}

// Runs on a change of the interlock's value, so a fault that merely persists is not notified
// again. A warning changes the colour but sends no notification.
void InterlockIO::stateChanged() {
  const int now = value.get();
  color.set(interlock_colour(now));
  if (now == 1 && notifications_enabled.isTrue()) notifyFault();
}

// --- condition ------------------------------------------------------------------

int InterlockIO::runCondition() {
  // The mutex keeps a run of the condition apart from its replacement in setCondition.
  std::lock_guard<std::mutex> lock(condition_mutex_);
  return condition_();
}

void InterlockIO::setCondition() {
  Condition old;
  {
    // Built under the lock: the members a kind rebuilds for its new
    // condition are read by the old one, which must not run meanwhile.
    std::lock_guard<std::mutex> lock(condition_mutex_);
    Condition fresh = makeCondition();
    // After the swap, fresh holds the previous condition, which is moved out so that it outlives
    // the lock.
    std::swap(condition_, fresh);
    old = std::move(fresh);
  }
  // The old condition is destroyed here, outside the lock.
  old.reset();
  // Evaluated at once, so that the value does not rest on the replaced condition until the next
  // change.
  evaluate();
}

// The default condition reports 0, so the interlock stays OK.
InterlockIO::Condition InterlockIO::makeCondition() { return Condition([] { return 0; }); }

void InterlockIO::updateCondition() { updateConditionState(parameters_.load(std::memory_order_acquire)); }

void InterlockIO::updateConditionState(std::uint32_t parameters) {
  // An enabled PRU that reports a fault decides the state alone, and the condition is not run.
  if ((parameters & kPruEnabled) && !pru_state.value.isUnset() && pru_state.value.get() == 1) {
    state.value.set(1);
    return;
  }
  // Set outside the lock: the change evaluates the interlock again.
  state.value.set(runCondition());
}

// Packs the settings that evaluateState needs into one word, so that an evaluation works on a
// single snapshot. An unset enabled_evaluation counts as on, and the time flag says only that a
// condition time is set, even if it is 0.
std::uint32_t InterlockIO::readParameters() const {
  std::uint32_t parameters = 0;
  if (enabled.isTrue()) parameters |= kEnabled;
  if (!enabled_evaluation.value.isUnset() && !enabled_evaluation.value.get()) parameters |= kEvaluationOff;
  if (latching.isTrue()) parameters |= kLatching;
  if (pru_enabled.isTrue()) parameters |= kPruEnabled;
  if (!condition_time.value.isUnset()) parameters |= kTimed;
  return parameters;
}

void InterlockIO::refreshParameters() {
  // Compared and exchanged: of two threads refreshing at once, the one whose
  // exchange comes last has seen the other's word, so read after its change.
  std::uint32_t seen = parameters_.load(std::memory_order_acquire);
  // The settings are read again on every pass, so a failed exchange never retries with an outdated
  // word.
  while (!parameters_.compare_exchange_weak(seen, readParameters(), std::memory_order_acq_rel,
                                            std::memory_order_acquire)) {
  }
}

void InterlockIO::setConditionState(int state_value) { state.value.set(state_value); }

// --- evaluation -------------------------------------------------------------------

void InterlockIO::evaluate(bool force) { evaluateState(force, false); }

// Force passes over a switched-off evaluation, and release passes over the latch for this one
// call. The order of the tests matters: a test fault comes before everything else, then the
// evaluation switch, then enabled, and only then the condition.
void InterlockIO::evaluateState(bool force, bool release) {
  if (!ready_.load(std::memory_order_acquire)) return;
  // Read first: the exchange writes, and a test fault is rare.
  if (test_fault_.load(std::memory_order_relaxed) && test_fault_.exchange(false)) {
    // A test fault shows even on a disabled interlock. It is used up here, so without a latch the
    // next evaluation returns to the usual rules.
    value.set(1);
    return;
  }
  const std::uint32_t parameters = parameters_.load(std::memory_order_acquire);
  if (!force && (parameters & kEvaluationOff)) return;
  // Disabling sets the value to 0 whatever the latch says, which is how a latched fault is cleared
  // by hand.
  if (!(parameters & kEnabled)) {
    value.set(0);
    return;
  }

  // Run before state is read, so that the decision below uses the present result.
  if (runs_condition_) updateConditionState(parameters);
  const int condition = state.value.isUnset() ? 0 : state.value.get();
  const bool latched = !release && (parameters & kLatching);
  // A latched interlock takes a new value only from rest: once at 1, it stays there when the
  // condition falls back to 0.
  const bool at_rest = value.isUnset() || value.get() == 0;

  // A fault must last for the condition time before it counts. With 5 s and a state that became 1
  // at 10 s, an evaluation at 12 s gives 0 and one at 16 s gives 1. It takes an evaluation after
  // that time to raise the fault. While waiting, a latched value is left as it is. A warning is
  // not delayed.
  if (condition == 1 && (parameters & kTimed) && !state.state_time.hasElapsed(condition_time.value.get())) {
    if (!latched) value.set(0);
    return;
  }
  if (condition == 1) {
    if (!latched || at_rest) value.set(1);
    return;
  }
  if (!latched) {
    value.set(condition);
  } else if (condition != 0 && at_rest) {
    value.set(condition);
  }
}

void InterlockIO::testFault() {
  // The flag is set before the evaluation that reads it. If the interlock is not ready yet, the
  // flag waits for the first evaluation.
  test_fault_ = true;
  evaluate();
}

void InterlockIO::clearLatch() {
  // Released, not disabled: the state follows the condition again at once,
  // so a fault that persists stays without passing through 0.
  if (latching.isTrue() && enabled.isTrue()) evaluateState(true, true);
  clearPRUFault();
}

// Sets the interlock to 0 without asking the condition, so a later evaluation can raise a fault
// that persists. The value is set last, because a change of state evaluates the interlock and may
// set the value again.
void InterlockIO::clearFault() {
  clearLatch();
  state.value.set(0);
  value.set(0);
}

// --- permissions and texts ----------------------------------------------------------

VTree InterlockIO::enablePolarityTree() {
  VTree tree = member::tree(this, "enable_polarity", "Enable Polarity",
                            "The Boolean value that will enable the interlock to be checked.")
                   .set("value", "true")
                   .set("readonly", "true")
                   .set("hidden", "true");
  // The polarity is part of the condition, so a change builds a new condition instead of only
  // evaluating the old one.
  tree.events().get(EVENT_VALUE_CHANGED).connect([this] { setCondition(); });
  return tree;
}

std::string InterlockIO::enableText(const DigitalIO& enable, const DigitalIO& polarity) {
  std::string text;
  // The text ends in "and " so that it can stand in front of the description of a condition.
  fmx::format(text, "{0} == {1} and ", fmx::Arguments().add(enable.getLabel()).add(polarity.value.get()));
  return text;
}

// Only these two settings follow the chosen policy; the other stored ones keep the "protected"
// permission from interlock_stored.
void InterlockIO::setPermissions(const std::string& policy) {
  latching.permissions.set(policy);
  condition_time.permissions.set(policy);
}

// An unset value, and any number other than 1 and 2, reads as "OK".
std::string InterlockIO::stateText() const {
  if (value.isUnset()) return "OK";
  switch (value.get()) {
    case 1:
      return "Fault";
    case 2:
      return "Warning";
    default:
      return "OK";
  }
}

std::string InterlockIO::conditionText() const {
  std::string text;
  // An unset or zero time adds nothing. The text starts with a space so that it can be appended to
  // a condition, as in " for 2.5sec".
  if (!condition_time.value.isUnset() && condition_time.value.get() > 0)
    fmx::format(text, " for {}sec", condition_time.value.get());
  return text;
}

void InterlockIO::notifyFault() { logEvent(stateText(), "fault"); }

// --- PRU block ----------------------------------------------------------------------

void InterlockIO::bindPRU(volatile std::uint8_t* block) {
  // Stored before the null test, so passing null unbinds the block.
  pru_.store(block);
  if (!block) return;
  // The handler of enabled could not write while no block was bound, so the present setting is
  // copied here.
  block[kPRUEnabledOffset] = enabled.isTrue() ? 1 : 0;
  // A limit of 0 makes the PRU fault count at once, as any count reaches it. If a condition time
  // is set, the limit bytes are left untouched.
  if (condition_time.value.isUnset())
    for (std::size_t i = 0; i < 4; ++i) block[kPRULimitOffset + i] = 0;
}

// Reports 1 only if the fault word is 1 and the count has reached the limit: with a limit of 100,
// a count of 40 gives 0 and a count of 100 gives 1. Without a block it reports 0. The reads are
// volatile because the block can change outside this program's control.
void InterlockIO::updatePRUState() {
  volatile std::uint8_t* block = pru_.load();
  int reported = 0;
  if (block) {
    const std::uint16_t fault = *reinterpret_cast<volatile std::uint16_t*>(block + kPRUFaultOffset);
    const std::uint32_t limit = *reinterpret_cast<volatile std::uint32_t*>(block + kPRULimitOffset);
    const std::uint32_t count = *reinterpret_cast<volatile std::uint32_t*>(block + kPRUCountOffset);
    if (fault == 1 && count >= limit) reported = 1;
  }
  pru_state.value.set(reported);
}

void InterlockIO::clearPRUFault() {
  volatile std::uint8_t* block = pru_.load();
  if (!block) return;
  // The fault is a 16-bit word, so both of its bytes are cleared; the count and the limit stay.
  block[kPRUFaultOffset] = 0;
  block[kPRUFaultOffset + 1] = 0;
}

// --- pages ----------------------------------------------------------------------------

HTML& InterlockIO::renderObservedIO(HTML& element) const { return element; }

HTML& InterlockIO::renderValueHTML(HTML& element) const {
  renderPreviewHTML(element).addClass("bp5-inline bp5-large");
  return Node::renderValueHTML(element);
}

HTML& InterlockIO::renderSummaryHTML(HTML& element, StringView label) const {
  HTML& summary = Node::renderSummaryHTML(element, label);
  summary.addDiv("grow-1");
  HTML& row = renderInputHTML(summary);
  // Only the state tag is made iconic, and only in the summary; the same row drawn elsewhere by
  // renderInputHTML keeps the full tag.
  for (std::size_t i = 0; i < row.childCount(); ++i)
    if (row.child(i).tag() == "x-state-tag") row.child(i).setAttribute("iconic", "true");
  return summary;
}

HTML& InterlockIO::renderInputHTML(HTML& element) const {
  HTML& row = element.addRow("gaps align-center justify-between");
  // The test button appears only in develop mode, since a press raises a real fault state on this
  // interlock.
  if (Node::isDevelopMode()) test_fault_button.renderInputHTML(row).setAttribute("iconic", "true").addClass("bp5-small");
  enabled.renderPreviewHTML(row);
  renderFieldAttributes(row.addChild("x-state-tag"));
  return row;
}

HTML& InterlockIO::renderContentHTML(HTML& element) const {
  if (!detail.get().empty()) element.addSpan("bp5-text-small bp5-text-muted").setText(detail.get());
  renderObservedIO(element);
  for (const IOBase* io : childrenByIndex<IOBase>()) {
    // The state, the enable switch and the test button are left out of the settings list, and the
    // notification switch is held back so that it comes last.
    if (io == &state || io == &enabled || io == &notifications_enabled || io == &test_fault_button) continue;
    // Hidden children and those without a value are left out, so a condition time that was never
    // set does not appear.
    if (io->hidden.get() || io->valueField() == nullptr || io->valueField()->isUnset()) continue;
    io->renderPreviewHTML(element).addClass("bp5-inline");
  }
  notifications_enabled.renderPreviewHTML(element).addClass("bp5-inline");
  return element;
}

markdown::Document& InterlockIO::describeClass(markdown::Document& doc) const {
  IOBase::describeClass(doc);
  return doc.append(
      "This type of IO is used to configure, monitor, and report the state of interlocking conditions. ");
}

markdown::Document& InterlockIO::describeType(markdown::Document& doc) const {
  IOBase::describeType(doc);
  return doc.append("This IO allows the programmer monitor state or configure the parameters of the interlock. ");
}
