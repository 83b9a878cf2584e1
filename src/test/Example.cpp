#include "test/Example.h"

#include "core/NodeFactory.h"
#include "core/member.h"
#include "std/logging.h"

namespace {

NodeFactory::Registration<Example> Example_registration("example");

}  // namespace

Example::Example(const VTree& tree)
    : Component(tree),
      my_counter(member::hooked(member::tree(this, "my_counter"), EVENT_VALUE_CHANGED, [this] { onCounterChanged(); })),
      my_analog(member::tree(this, "my_analog", "My Analog")
                    .set("value", "0")
                    .set("units", "V")
                    .set("readonly", "true")),
      my_service(member::hooked(member::tree(this, "my_service").set("rate/value", "1"), Service::EVENT_PROCESS,
                                [this] { onProcess(); })) {
  get(EVENT_NODE_INITIALIZED).connect([this] { onInitialized(); });
}

Example::~Example() = default;

void Example::onCounterChanged() { LOG("[my_counter] changed ", my_counter.value.get()); }

void Example::onInitialized() {
  my_counter.value.set(1);
  counting_.store(true, std::memory_order_release);
}

void Example::onProcess() {
  if (!counting_.load(std::memory_order_acquire)) return;
  const int counter = my_counter.value.get() + 1;
  my_counter.value.set(counter);
  my_analog.value.set(static_cast<double>(counter) / 2);
}
