/*
 * Keeps three averages of its parent analog, over bins of 0.1, 1 and 60 seconds. Once initialized
 * it copies the parent's display settings, then feeds each change of the parent's value through
 * the filters into the readonly averages.
 */
#include "core/AnalogBinsNode.h"

#include <string>

#include "core/NodeFactory.h"
#include "core/member.h"

namespace {

NodeFactory::Registration<AnalogBinsNode> AnalogBinsNode_registration{"analog_bins_node"};

// The duration is given in seconds, as text.
VTree bins_filter(Vertex* owner, const char* name, const char* seconds) {
  return member::tree(owner, name).set("bin_duration/value", seconds);
}

}  // namespace

AnalogBinsNode::AnalogBinsNode(const VTree& tree)
    : Node(tree),
      average_100ms(member::tree(this, "average_100ms").set("readonly", "true")),
      filter_100ms(bins_filter(this, "filter_100ms", "0.1")),
      average_1s(member::tree(this, "average_1s").set("readonly", "true")),
      filter_1s(bins_filter(this, "filter_1s", "1")),
      average_1m(member::tree(this, "average_1m").set("readonly", "true")),
      filter_1m(bins_filter(this, "filter_1m", "60")) {
  get(EVENT_NODE_INITIALIZED).connect([this] { bind(); });
}

// Disconnects before the members go, since the handler uses the filters and averages.
AnalogBinsNode::~AnalogBinsNode() { source_disconnect_(); }

void AnalogBinsNode::bind() {
  auto* source = dynamic_cast<AnalogIO*>(getParent());
  // Under any other parent the node stays idle.
  if (!source) return;
  // Copied only where the source has them; later changes are not followed.
  auto copy = [this](const StringField& from, auto field) {
    // A zero timestamp marks a field the source never set; the averages then keep their own.
    if (from.timestamp() == 0) return;
    const std::string text = from.get();
    for (AnalogIO* average : {&average_100ms, &average_1s, &average_1m}) (average->*field).set(text);
  };
  copy(source->units, &AnalogIO::units);
  copy(source->color, &AnalogIO::color);
  copy(source->icon, &AnalogIO::icon);
  copy(source->format, &AnalogIO::format);
  copy(source->label, &AnalogIO::label);
  copy(source->detail, &AnalogIO::detail);
  source_disconnect_ = source->value.get(EVENT_VALUE_CHANGED).connect([this, source] { update(source->value.get()); });
  // Feeds the present value at once, as the connection reports only later changes.
  update(source->value.get());
}

void AnalogBinsNode::update(double sample) {
  average_100ms.value.set(filter_100ms.apply(sample));
  average_1s.value.set(filter_1s.apply(sample));
  average_1m.value.set(filter_1m.apply(sample));
}
