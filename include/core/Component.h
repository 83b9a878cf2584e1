#pragma once
// The node that organises IOs into nested structures and carries the hooks of
// the control loop. A component keeps three lists of its direct children, in
// construction order: its sub-components, its permits and its interlocks,
// built when it is initialised. A child that starts later under an
// initialised component enters its list then, and a child that is destroyed
// leaves it. The root drives the whole tree through them on every tick:
//  - evaluate: sub-components (depth first), then permits, then interlocks,
//    then the evaluation listeners (event 44), then onEvaluate;
//  - updateOutputs: sub-components, permit outputs, output listeners (46);
//  - evaluateSlow: sub-components, slow listeners (45);
//  - clearFaults: sub-components, permits, interlock latches.
// onEvaluate also runs once when the lists are built and whenever one of the
// component's permits or interlocks changes value.
//
// Plans. A tick does not walk the tree: the component it is called on keeps,
// for each of the three walks, a flat list of the work of its whole subtree in
// the order above, and runs that. A sub-component whose class replaces the
// walk's member is one entry that calls its own; empty listener events, the
// empty base hook and the empty base permit output take no entry, so a tick
// touches only what has work. The plans are rebuilt at the next tick after any
// list changed anywhere, or after a component got its first listener event.
//
// Threads: evaluate, evaluateSlow and updateOutputs run on the control loop;
// the lists, the plans and the ticks share one lock (re-entrant, so that a
// listener may evaluate or change the tree on the ticking thread), so a
// change made on another thread waits for the tick under way. A unit that is
// destroyed during a tick on its own thread is dropped from that tick's plan
// and the remaining work runs. onEvaluate may also run on any thread that
// changes a permit or interlock, and overrides must allow for it. clearFaults
// runs on the caller's thread. The list accessors are for the thread that
// changes the tree.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/Node.h"
#include "core/StateIO.h"

class InterlockIO;
class PermitIO;

class Component : public Node {
 public:
  explicit Component(const VTree& tree);
  ~Component() override;

  // --- Node operations ----------------------------------------------------------
  // The node's summary, then the state tag once the state has been set.
  HTML& renderSummaryHTML(HTML& element, StringView label) const override;
  HTML& renderSummaryHTML(HTML& element) const override;
  markdown::Document& describeClass(markdown::Document& doc) const override;
  markdown::Document& describeType(markdown::Document& doc) const override;
  // The listener events' first creation changes what a tick must call.
  Event<>& get(Events id) override;

  void started() override;

  // --- control loop -------------------------------------------------------------
  virtual void evaluate();
  virtual void evaluateSlow();
  virtual void onEvaluate() {}
  virtual void updateOutputs();
  virtual void clearFaults();
  // The interlock blocks of the sub-components (deeper ones lifted to this
  // level when a sub-component has none of its own), then the details of
  // this component's permits and interlocks.
  virtual HTML& renderInterlocksHTML(HTML& element) const;
  // A collapsible block: the component's label, its permits' state tags,
  // and renderInterlocksHTML inside.
  virtual HTML& renderInterlockDetailsHTML(HTML& element) const;

  void forEachComponent(const std::function<void(Component*)>& function) const {
    for (Component* component : components_) function(component);
  }
  // Whether this component has permits or interlocks of its own.
  bool hasInterlocks() const { return !permits_.empty() || !interlocks_.empty(); }
  // Whether any component below this one has.
  bool hasInterlocksBelow() const;

  const std::vector<Component*>& components() const { return components_; }
  const std::vector<PermitIO*>& permits() const { return permits_; }
  const std::vector<InterlockIO*>& interlocks() const { return interlocks_; }

  // Holds the lock of every component's lists and ticks, and of every
  // permit's interlock list, for its scope; a thread that holds it already
  // takes it again (a tick holds it while its permits evaluate).
  class TreeLock {
   public:
    TreeLock();
    ~TreeLock();
    TreeLock(const TreeLock&) = delete;
    TreeLock& operator=(const TreeLock&) = delete;

   private:
    std::lock_guard<std::recursive_mutex> guard_;
  };
  // Called with the lock held after any list changed: every plan is rebuilt
  // before its next run.
  static void treeChanged();
  // Called with the lock held by a permit or interlock that is destroyed:
  // drops it from the plans that run on this thread now.
  static void unitGone(const void* unit);

  // For PermitIO and InterlockIO: a unit that starts enters the lists of its
  // parent when the parent's lists are built; one that is destroyed leaves
  // them. Lock held.
  static Component* listParent(Vertex* child);
  void enterPermit(PermitIO* permit);
  void enterInterlock(InterlockIO* interlock);
  void leavePermit(PermitIO* permit);
  void leaveInterlock(InterlockIO* interlock);

  // One piece of work of a plan, and a plan (defined where plans run).
  struct Step;
  struct Plan;

 private:
  struct Plans;

  // Builds the lists from the children (each child once, keeping those
  // already listed) and enters this component in its parent's.
  void fillLists();
  void subscribe(Node* unit);
  void dropSubscription(const Node* unit);
  void enterComponent(Component* component);
  void leaveComponent(Component* component);
  // The work of this component's subtree for each walk, in walk order.
  void appendEvaluation(std::vector<Step>& steps);
  void appendSlowEvaluation(std::vector<Step>& steps);
  void appendOutputUpdate(std::vector<Step>& steps);
  // Rebuilds the plan of the walk (0 evaluate, 1 slow, 2 outputs) when the
  // tree changed since, then runs it.
  void run(int walk_index, void (Component::*append)(std::vector<Step>&));

  std::vector<Component*> components_;
  std::vector<PermitIO*> permits_;
  std::vector<InterlockIO*> interlocks_;
  // The change subscriptions on the listed permits and interlocks, removed
  // when this component goes first.
  std::vector<std::pair<const Node*, Disconnector>> subscriptions_;
  // The component whose lists hold this one; null while none does.
  Component* listedIn_ = nullptr;
  bool listed_ = false;  // the lists were built
  // Made at the first tick run on this component (usually only the root's);
  // shared with the walks under way, which may outlive the component.
  std::shared_ptr<Plans> plans_;

 public:
  // Set by subclasses with state names of their own; hidden.
  StateIO<std::string> state;
};
