#include "devices/PLLClockSelectModule.h"

#include "core/NodeFactory.h"
#include "core/member.h"

namespace {

NodeFactory::Registration<PLLClockSelectModule> pll_clock_select_module_registration("PLLClockSelectModule");

VTree pll_clock_select_defaults(const VTree& tree) {
  return VTree()
      .set("icon", "clock")
      .set("register_size/value", 0x100)
      .set("register_size/hidden", "true")
      .set("register_offset/hidden", "true")
      .merge(tree);
}

}  // namespace

PLLClockSelectModule::PLLClockSelectModule(const VTree& tree)
    : RegisterComponent(pll_clock_select_defaults(tree)),
      timer7_clock_source(member::tree(this, "timer7_clock_source", nullptr, "Timer7 Clock Source")
                              .set("readonly", "true")
                              .set("value", 1)) {
  get(EVENT_REGISTERS_MAPPED).connect([this] {
    timer7_clock_source.get(EVENT_VALUE_CHANGED).connect([this] {
      if (isMapped()) write32(CLKSEL_TIMER7_CLK, timer7_clock_source.value.get());
    });
    // Once with the current value, so that the register holds it from now on.
    timer7_clock_source.get(EVENT_VALUE_CHANGED).emit();
  });
}

PLLClockSelectModule::~PLLClockSelectModule() = default;
