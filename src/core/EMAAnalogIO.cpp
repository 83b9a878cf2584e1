#include "core/EMAAnalogIO.h"

#include "core/member.h"

EMAAnalogIO::EMAAnalogIO(const VTree& tree, AnalogIO& source)
    : AnalogIO(tree), source_(source), alpha(member::tree(this, "alpha").set("value", "0.5")) {
  get(EVENT_NODE_INITIALIZED).connect([this] {
    source_disconnect_ = source_.value.get(EVENT_VALUE_CHANGED).connect(
        [this] { smooth(source_.value.get(), alpha.value.get()); });
  });
}

EMAAnalogIO::~EMAAnalogIO() { source_disconnect_(); }
