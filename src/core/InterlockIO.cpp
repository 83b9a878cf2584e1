#include "core/InterlockIO.h"

#include "core/NodeFactory.h"

namespace {

NodeFactory::Registration<InterlockIO> interlock_io_registration("interlock_io");

VTree interlock_defaults(const VTree& tree) { return VTree().set("icon", "lock").set("hidden", "true").merge(tree); }

VTree condition_tree(InterlockIO* owner) {
  return VTree(owner)
      .set("name", "state")
      .set("label", "Condition State")
      .set("detail", "The state of the interlock if enabled and non latching.")
      .set("readonly", "true");
}

const char* colour_of(int state) {
  if (state == 0) return "green";
  if (state == 2) return "orange";
  return "red";
}

}  // namespace

InterlockIO::InterlockIO(const VTree& tree, Observed observed) : InterlockIO(tree, Condition(), std::move(observed)) {}

InterlockIO::InterlockIO(const VTree& tree, Condition condition, Observed observed)
    : StateIO<int>(interlock_defaults(tree)),
      condition_(std::move(condition)),
      observed_(std::move(observed)),
      state(condition_tree(this)) {
  state.get(EVENT_VALUE_CHANGED).connect([this] { evaluate(); });
  get(EVENT_VALUE_CHANGED).connect([this] { color.set(colour_of(value.get())); });
}

void InterlockIO::started() {
  StateIO<int>::started();
  initialise();
}

InterlockIO::~InterlockIO() = default;

void InterlockIO::initialise() {
  ready_ = true;
  for (Vertex& vertex : observed_) vertex.get(EVENT_VALUE_CHANGED).connect([this] { evaluate(); });
  evaluate();
}

void InterlockIO::updateCondition() {
  if (condition_) state.value.set(condition_());
}

void InterlockIO::setConditionState(int state_value) { state.value.set(state_value); }

void InterlockIO::evaluate(bool) {
  if (!ready_) return;
  updateCondition();
  value.set(state.value.get());
}
