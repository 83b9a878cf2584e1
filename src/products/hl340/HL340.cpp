#include "products/hl340/HL340.h"

#include "core/NodeFactory.h"
#include "core/member.h"

namespace {

NodeFactory::Registration<HL340> hl340_registration("hl340");

VTree hl340_defaults(const VTree& tree) {
  return VTree()
      .set("name", "HL340")
      .set("label", "Treatment Monitor Console")
      .set("pruss/pru0/install/value", "hl340_counter_app")
      .set("pruss/pru1/install/value", "hl340_pru1")
      .set("pll_clock_select_module/timer7_clock_source/value", "0")
      .set("i2c2/update_period/value", "5")
      .merge(tree);
}

}  // namespace

HL340::HL340(const VTree& tree)
    : AM335X(hl340_defaults(tree)),
      dose(member::tree(this, "dose", "Dose", "Dose controller for the HL340.").set("hidden", "true"), qep_0, timer_7) {
  pruss.get(PRUICSS::EVENT_SHARED_RAM_CLEARED).connect([this] { dose.start(); });
}

HL340::~HL340() = default;
