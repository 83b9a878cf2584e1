#pragma once
// The node that organises IOs into nested structures and carries the hooks of
// the control loop. A component keeps three lists of its direct children, in
// construction order: its sub-components, its permits and its interlocks,
// built once when it is initialised. The root drives the whole tree through
// them on every tick:
//  - evaluate: sub-components (depth first), then permits, then interlocks,
//    then the evaluation listeners (event 44), then onEvaluate;
//  - updateOutputs: sub-components, permit outputs, output listeners (46);
//  - evaluateSlow: sub-components, slow listeners (45);
//  - clearFaults: sub-components, permits, interlock latches.
// onEvaluate also runs once when the lists are built and whenever one of the
// component's permits or interlocks changes value.
//
// Threads: evaluate, evaluateSlow and updateOutputs run on the control loop
// without a lock; onEvaluate may also run on any thread that changes a permit
// or interlock, and overrides must allow for it. clearFaults runs on the
// caller's thread.

#include <functional>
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

 private:
  // Run when the component starts: appends (never clears).
  void fillLists();

  std::vector<Component*> components_;
  std::vector<PermitIO*> permits_;
  std::vector<InterlockIO*> interlocks_;

 public:
  // Set by subclasses with state names of their own; hidden.
  StateIO<std::string> state;
};
