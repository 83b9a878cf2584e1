/*
 * Runs the control loop over a tree of components. The evaluate, evaluateSlow and updateOutputs
 * walks each flatten the tree below into a plan, a list of steps that run() replays and rebuilds
 * once the shared tree version has moved on. Sub-components, permits and interlocks sit in lists
 * sorted by index, filled on start and updated as units enter and leave. The recursive tree lock
 * makes walks and list changes on different threads wait for each other, while a step may still
 * add or destroy units on its own thread.
 */
#include "core/Component.h"

#include <algorithm>
#include <atomic>

#include "core/InterlockIO.h"
#include "core/NodeFactory.h"
#include "core/PermitIO.h"
#include "formats/HTML.h"
#include "formats/markdown.h"

namespace {

NodeFactory::Registration<Component> component_registration("component");

VTree component_defaults(const VTree& tree) { return VTree().set("icon", "cube").merge(tree); }

VTree state_tree(Component* owner) {
  return VTree(owner)
      .set("name", "state")
      .set("label", "State")
      .set("detail", "The current state of the component.")
      .set("hidden", "true");
}

}  // namespace

// --- plans ----------------------------------------------------------------------

// One piece of work of a flat plan. `unit` is what the work belongs to, so that
// a unit destroyed during a tick can be dropped from it.
struct Component::Step {
  enum class Work : std::uint8_t {
    kEvaluate,       // a sub-component whose class replaces the walk's member
    kEvaluateSlow,   // the same
    kUpdateOutputs,  // the same
    kPermit,
    kPermitOutput,
    kInterlock,
    kListeners,
    kHook,
  };
  Work work;
  // Null once the unit has been destroyed; run() skips such steps.
  const void* unit;
  // Set for kListeners steps and null for the other kinds.
  Event<>* event;
};

struct Component::Plan {
  std::vector<Step> steps;
  // Differs from the starting tree_version of 1, so the first run builds the plan.
  std::uint64_t version = 0;
  // A count and not a flag, because a step may start the same walk again. The steps must not be
  // rebuilt while it is above zero.
  int running = 0;
};

// By walk: evaluate, evaluateSlow, updateOutputs.
struct Component::Plans {
  Plan walks[3];
};

namespace {

// Bumped under the tree lock by every change that a plan depends on.
std::atomic<std::uint64_t> tree_version{1};

// The plans that run on this thread now, innermost last.
struct Walks {
  std::vector<std::vector<Component::Step>*> running;
};
// Per thread, as a unit is destroyed inside a walk only by the thread that runs it; the tree lock
// holds the others back.
thread_local Walks walks;

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpmf-conversions"
// Whether the object's class replaces the member: such a member is called
// instead of inlining the base's work, or taken into a plan at all when the
// base's is empty. (GCC resolves the object's overrider; elsewhere every
// member counts as replaced, which costs a call and stays correct.)
template <typename Base, typename Object>
bool replaced(Object* object, void (Base::*member)()) {
  using Function = void (*)(Base*);
  // Compares the function that the object would really call with the base's own; equal addresses
  // mean that it is not overridden.
  return reinterpret_cast<Function>(object->*member) != reinterpret_cast<Function>(member);
}
#pragma GCC diagnostic pop
#else
template <typename Base, typename Object>
bool replaced(Object*, void (Base::*)()) {
  return true;
}
#endif

template <typename T>
void enter_sorted(std::vector<T*>& list, T* unit) {
  // upper_bound places a unit behind those with the same index, so equal ones keep their order of
  // entry.
  auto at = std::upper_bound(list.begin(), list.end(), unit,
                             [](const T* a, const T* b) { return a->getIndex() < b->getIndex(); });
  list.insert(at, unit);
}

template <typename T>
void leave(std::vector<T*>& list, const T* unit) {
  // Matches by address without looking into the unit, so it also serves a component that is being
  // destroyed.
  list.erase(std::remove(list.begin(), list.end(), unit), list.end());
}

}  // namespace

namespace {
// Recursive because a step runs under the lock and may itself call evaluate(), get() or a list
// change, which lock again.
std::recursive_mutex& tree_mutex() {
  static std::recursive_mutex mutex;
  return mutex;
}
}  // namespace

Component::TreeLock::TreeLock() : guard_(tree_mutex()) {}

Component::TreeLock::~TreeLock() = default;

// Relaxed order is enough: the mutex already orders a change before the walk that reads the new
// version.
void Component::treeChanged() { tree_version.fetch_add(1, std::memory_order_relaxed); }

void Component::unitGone(const void* unit) {
  // Entries are cleared and not erased: the walks go by index, and erasing would shift the steps
  // still to come.
  for (std::vector<Step>* steps : walks.running)
    for (Step& step : *steps)
      if (step.unit == unit) step.unit = nullptr;
  // Plans that are not running may still hold the pointer, so the version has to move before they
  // are used again.
  treeChanged();
}

// Children come first: for A with a child B that overrides nothing but the hook, the plan holds
// B's permits, interlocks, listeners and hook, and then the same for A.
void Component::appendEvaluation(std::vector<Step>& steps) {
  for (Component* component : components_) {
    // A component with its own evaluate() becomes a single step, and what lies below it is left to
    // that method.
    if (replaced(component, &Component::evaluate))
      steps.push_back({Step::Work::kEvaluate, component, nullptr});
    else
      component->appendEvaluation(steps);
  }
  for (PermitIO* permit : permits_) steps.push_back({Step::Work::kPermit, permit, nullptr});
  for (InterlockIO* interlock : interlocks_) steps.push_back({Step::Work::kInterlock, interlock, nullptr});
  // There is no step while the event does not exist; get() bumps the version when it creates one.
  if (Event<>* listeners = findOwn(EVENT_COMPONENT_EVALUATE)) steps.push_back({Step::Work::kListeners, this, listeners});
  if (replaced(this, &Component::onEvaluate)) steps.push_back({Step::Work::kHook, this, nullptr});
}

// The slow walk takes in sub-components and listeners but no permits, interlocks or hook.
void Component::appendSlowEvaluation(std::vector<Step>& steps) {
  for (Component* component : components_) {
    if (replaced(component, &Component::evaluateSlow))
      steps.push_back({Step::Work::kEvaluateSlow, component, nullptr});
    else
      component->appendSlowEvaluation(steps);
  }
  if (Event<>* listeners = findOwn(EVENT_COMPONENT_EVALUATE_SLOW))
    steps.push_back({Step::Work::kListeners, this, listeners});
}

void Component::appendOutputUpdate(std::vector<Step>& steps) {
  for (Component* component : components_) {
    if (replaced(component, &Component::updateOutputs))
      steps.push_back({Step::Work::kUpdateOutputs, component, nullptr});
    else
      component->appendOutputUpdate(steps);
  }
  for (PermitIO* permit : permits_)
    if (replaced(permit, &PermitIO::updateOutput)) steps.push_back({Step::Work::kPermitOutput, permit, nullptr});
  if (Event<>* listeners = findOwn(EVENT_COMPONENT_UPDATE_OUTPUTS))
    steps.push_back({Step::Work::kListeners, this, listeners});
}

// The tree lock is held for the entire walk, so list changes on other threads wait until the last
// step is done.
void Component::run(int walk_index, void (Component::*append)(std::vector<Step>&)) {
  TreeLock lock;
  if (!plans_) plans_ = std::make_shared<Plans>();
  Plan& plan = plans_->walks[walk_index];
  const std::uint64_t version = tree_version.load(std::memory_order_relaxed);
  // A plan that a walk of this thread is still running is kept: its entries
  // of destroyed units are cleared instead.
  if (plan.version != version && plan.running == 0) {
    plan.steps.clear();
    (this->*append)(plan.steps);
    // Stores the version read before the build, so a change made while building leads to another
    // rebuild on the next run.
    plan.version = version;
  }
  // Keeps the plans alive should this component be destroyed by its own work.
  std::shared_ptr<Plans> keep = plans_;
  // Undoes the bookkeeping when a step throws as well. Otherwise running would stay above zero and
  // the plan would never be rebuilt.
  struct Walk {
    Plan& plan;
    explicit Walk(Plan& p) : plan(p) {
      ++plan.running;
      walks.running.push_back(&plan.steps);
    }
    ~Walk() {
      walks.running.pop_back();
      --plan.running;
    }
  } walk(plan);
  // By index: a unit destroyed meanwhile clears its entries in place.
  std::vector<Step>& steps = plan.steps;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    // Copied, as the work may clear its own entry while it runs.
    const Step step = steps[i];
    if (!step.unit) continue;
    switch (step.work) {
      case Step::Work::kEvaluate:
        static_cast<Component*>(const_cast<void*>(step.unit))->evaluate();
        break;
      case Step::Work::kEvaluateSlow:
        static_cast<Component*>(const_cast<void*>(step.unit))->evaluateSlow();
        break;
      case Step::Work::kUpdateOutputs:
        static_cast<Component*>(const_cast<void*>(step.unit))->updateOutputs();
        break;
      case Step::Work::kPermit:
        static_cast<PermitIO*>(const_cast<void*>(step.unit))->evaluate();
        break;
      case Step::Work::kPermitOutput:
        static_cast<PermitIO*>(const_cast<void*>(step.unit))->updateOutput();
        break;
      case Step::Work::kInterlock:
        static_cast<InterlockIO*>(const_cast<void*>(step.unit))->evaluate(false);
        break;
      case Step::Work::kListeners:
        step.event->emit();
        break;
      case Step::Work::kHook:
        static_cast<Component*>(const_cast<void*>(step.unit))->onEvaluate();
        break;
    }
  }
}

// --- lists ----------------------------------------------------------------------

Component::Component(const VTree& tree)
    : Node(component_defaults(tree)), state(state_tree(this)) {}

Component::~Component() {
  TreeLock lock;
  if (listedIn_) listedIn_->leaveComponent(this);
  // The listed units may live on. Without this a sub-component's destructor would later call
  // leaveComponent() on a component that is gone.
  for (Component* component : components_) component->listedIn_ = nullptr;
  for (PermitIO* permit : permits_) permit->listedIn_ = nullptr;
  for (InterlockIO* interlock : interlocks_) interlock->listedIn_ = nullptr;
  // Each call cuts a connection whose handler captures this component.
  for (auto& subscription : subscriptions_) subscription.second();
  // A walk of this thread over this component's own plans (which keeps
  // them) finishes them without any further work.
  if (plans_)
    for (Plan& plan : plans_->walks)
      if (plan.running > 0)
        for (Step& step : plan.steps) step.unit = nullptr;
  // Clears this component from the plans of components above it that are running on this thread,
  // and makes the rest rebuild.
  unitGone(this);
}

Event<>& Component::get(Events id) {
  const bool listeners = id == EVENT_COMPONENT_EVALUATE || id == EVENT_COMPONENT_EVALUATE_SLOW ||
                         id == EVENT_COMPONENT_UPDATE_OUTPUTS;
  if (!listeners) return Node::get(id);
  // An event that exists already is returned without lock or version bump, since the plans account
  // for it.
  if (Event<>* event = findOwn(id)) return *event;
  TreeLock lock;
  Event<>& event = Node::get(id);
  // Plans built so far have no step for the new event; without the bump its listeners would stay
  // silent until some other change to the tree.
  treeChanged();
  return event;
}

// onEvaluate() comes last, when the lists and the subscriptions are in place.
void Component::started() {
  Node::started();
  fillLists();
  onEvaluate();
}

// Also null for a parent that has not filled its lists yet: its own fillLists() collects the child
// later.
Component* Component::listParent(Vertex* child) {
  auto* parent = dynamic_cast<Component*>(child->getParent());
  return parent && parent->listed_ ? parent : nullptr;
}

void Component::fillLists() {
  const std::vector<Component*> components = childrenByIndex<Component>();
  const std::vector<PermitIO*> permits = childrenByIndex<PermitIO>();
  const std::vector<InterlockIO*> interlocks = childrenByIndex<InterlockIO>();
  TreeLock lock;
  for (Component* component : components) enterComponent(component);
  for (PermitIO* permit : permits) enterPermit(permit);
  for (InterlockIO* interlock : interlocks) enterInterlock(interlock);
  listed_ = true;
  // Covers a component that starts after its parent, which has already gone through its children.
  if (Component* parent = listParent(this)) parent->enterComponent(this);
  treeChanged();
}

// A changed permit or interlock runs onEvaluate() at once, besides the regular walk. The unit is
// stored as the key by which dropSubscription() finds the connection again.
void Component::subscribe(Node* unit) {
  subscriptions_.emplace_back(unit, unit->get(EVENT_VALUE_CHANGED).connect([this] { onEvaluate(); }));
}

namespace {

// The three kinds of unit enter and leave their lists the same way; `listed_in`
// is the unit's record of the component whose list holds it. Entering answers
// false when the unit was listed there already.
template <typename T>
bool enter_unit(Component* owner, std::vector<T*>& list, T* unit, Component*& listed_in,
                void (Component::*leave_old)(T*)) {
  // Keeps a unit from being listed twice and, through the false result, from being subscribed
  // twice.
  if (listed_in == owner) return false;
  // Has to come before the new entry: leaving resets listed_in to null and, for permits and
  // interlocks, drops the old owner's subscription.
  if (listed_in) (listed_in->*leave_old)(unit);
  enter_sorted(list, unit);
  listed_in = owner;
  Component::treeChanged();
  return true;
}

template <typename T>
void leave_unit(std::vector<T*>& list, T* unit, Component*& listed_in) {
  leave(list, unit);
  listed_in = nullptr;
  Component::treeChanged();
}

}  // namespace

void Component::enterComponent(Component* component) {
  enter_unit(this, components_, component, component->listedIn_, &Component::leaveComponent);
}

void Component::enterPermit(PermitIO* permit) {
  if (enter_unit(this, permits_, permit, permit->listedIn_, &Component::leavePermit)) subscribe(permit);
}

void Component::enterInterlock(InterlockIO* interlock) {
  if (enter_unit(this, interlocks_, interlock, interlock->listedIn_, &Component::leaveInterlock)) subscribe(interlock);
}

// Stops at the first match, which also avoids using the iterator after the erase. A unit without a
// subscription is ignored.
void Component::dropSubscription(const Node* unit) {
  for (auto it = subscriptions_.begin(); it != subscriptions_.end(); ++it) {
    if (it->first != unit) continue;
    it->second();
    subscriptions_.erase(it);
    return;
  }
}

void Component::leaveComponent(Component* component) { leave_unit(components_, component, component->listedIn_); }

void Component::leavePermit(PermitIO* permit) {
  leave_unit(permits_, permit, permit->listedIn_);
  dropSubscription(permit);
}

void Component::leaveInterlock(InterlockIO* interlock) {
  leave_unit(interlocks_, interlock, interlock->listedIn_);
  dropSubscription(interlock);
}

// --- control loop -------------------------------------------------------------------

void Component::evaluate() { run(0, &Component::appendEvaluation); }

// The index picks the plan and has to stay paired with its append function; two walks on one index
// would replay each other's steps.
void Component::evaluateSlow() { run(1, &Component::appendSlowEvaluation); }

void Component::updateOutputs() { run(2, &Component::appendOutputUpdate); }

// Works from the bottom up: sub-components first, then this component's permits, then its
// interlocks.
void Component::clearFaults() {
  TreeLock lock;
  // By index: clearing runs listeners, which may change the lists.
  for (std::size_t i = 0; i < components_.size(); ++i) components_[i]->clearFaults();
  for (std::size_t i = 0; i < permits_.size(); ++i) permits_[i]->clearFaults();
  for (std::size_t i = 0; i < interlocks_.size(); ++i) interlocks_[i]->clearLatch();
}

// Looks at the sub-components alone; this component's own interlocks do not count.
bool Component::hasInterlocksBelow() const {
  for (const Component* component : components_)
    if (component->hasInterlocks() || component->hasInterlocksBelow()) return true;
  return false;
}

// --- pages --------------------------------------------------------------------------

HTML& Component::renderSummaryHTML(HTML& element, StringView label) const {
  HTML& summary = Node::renderSummaryHTML(element, label);
  // A component whose state was never set gets no tag.
  if (!state.isUnset()) {
    summary.addDiv("grow-1");
    state.renderFieldAttributes(summary.addChild("x-state-tag"));
  }
  return summary;
}

HTML& Component::renderSummaryHTML(HTML& element) const { return renderSummaryHTML(element, getLabel()); }

HTML& Component::renderInterlocksHTML(HTML& element) const {
  for (const Component* component : components_) {
    // A component with interlocks gets a details block of its own. One that has them only further
    // down adds no level, and the blocks of its descendants go straight into the element.
    if (component->hasInterlocks())
      component->renderInterlockDetailsHTML(element);
    else if (component->hasInterlocksBelow())
      component->renderInterlocksHTML(element);
  }
  for (const PermitIO* permit : permits_) permit->renderDetailsHTML(element);
  for (const InterlockIO* interlock : interlocks_) interlock->renderDetailsHTML(element);
  return element;
}

HTML& Component::renderInterlockDetailsHTML(HTML& element) const {
  HTML& details = element.addChild("details");
  // The node's plain summary: the component's own adds its state tag.
  HTML& summary = Node::renderSummaryHTML(details, getLabel() + " Interlocks");
  summary.addDiv("grow-1");
  // Permits show up twice: as inputs in the summary line, and with their details in the body
  // through renderInterlocksHTML().
  for (const PermitIO* permit : permits_) permit->renderInputHTML(summary);
  renderInterlocksHTML(details);
  return details;
}

// --- Markdown -----------------------------------------------------------------------

markdown::Document& Component::describeClass(markdown::Document& doc) const {
  Node::describeClass(doc);
  return doc.append("Components organize IO into nested structures and facilitate the management of interlocks and state. ");
}

markdown::Document& Component::describeType(markdown::Document& doc) const {
  Node::describeType(doc);
  doc.append("The ");
  markdown::code(doc, "Component");
  return doc.append(" class is a base class used to organize child IO and creates hooks for managing interlocks and state. ");
}
