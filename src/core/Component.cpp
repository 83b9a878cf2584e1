#include "core/Component.h"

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

Component::Component(const VTree& tree)
    : Node(component_defaults(tree)), state(state_tree(this)) {}

Component::~Component() = default;

void Component::started() {
  Node::started();
  fillLists();
}

void Component::fillLists() {
  for (Component* component : childrenByIndex<Component>()) components_.push_back(component);
  for (PermitIO* permit : childrenByIndex<PermitIO>()) {
    permits_.push_back(permit);
    permit->get(EVENT_VALUE_CHANGED).connect([this] { onEvaluate(); });
  }
  for (InterlockIO* interlock : childrenByIndex<InterlockIO>()) {
    interlocks_.push_back(interlock);
    interlock->get(EVENT_VALUE_CHANGED).connect([this] { onEvaluate(); });
  }
  onEvaluate();
}

// --- control loop -------------------------------------------------------------------

void Component::evaluate() {
  for (Component* component : components_) component->evaluate();
  for (PermitIO* permit : permits_) permit->evaluate();
  for (InterlockIO* interlock : interlocks_) interlock->evaluate(false);
  emitOwn(EVENT_COMPONENT_EVALUATE);
  onEvaluate();
}

void Component::evaluateSlow() {
  for (Component* component : components_) component->evaluateSlow();
  emitOwn(EVENT_COMPONENT_EVALUATE_SLOW);
}

void Component::updateOutputs() {
  for (Component* component : components_) component->updateOutputs();
  for (PermitIO* permit : permits_) permit->updateOutput();
  emitOwn(EVENT_COMPONENT_UPDATE_OUTPUTS);
}

void Component::clearFaults() {
  for (Component* component : components_) component->clearFaults();
  for (PermitIO* permit : permits_) permit->clearFaults();
  for (InterlockIO* interlock : interlocks_) interlock->clearLatch();
}

bool Component::hasInterlocksBelow() const {
  for (const Component* component : components_)
    if (component->hasInterlocks() || component->hasInterlocksBelow()) return true;
  return false;
}

// --- pages --------------------------------------------------------------------------

HTML& Component::renderSummaryHTML(HTML& element, StringView label) const {
  HTML& summary = Node::renderSummaryHTML(element, label);
  if (!state.isUnset()) {
    summary.addDiv("grow-1");
    state.renderFieldAttributes(summary.addChild("x-state-tag"));
  }
  return summary;
}

HTML& Component::renderSummaryHTML(HTML& element) const { return renderSummaryHTML(element, getLabel()); }

HTML& Component::renderInterlocksHTML(HTML& element) const {
  for (const Component* component : components_) {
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
