#include "products/VL5.h"

#include "core/NodeFactory.h"
#include "core/member.h"

namespace {

NodeFactory::Registration<VL5> VL5_registration("vl5");

VTree vl5_defaults(const VTree& tree) {
  VTree defaults;
  defaults.set("label", "VL5")
      .set("detail", "Simultaneous Sampling ADC")
      .set("pruss/pru1/install/value", "vl5_pru1")
      .set("pruss/pru0/install/value", "vl5_pru0");
  for (unsigned line : {VL5::kRangeLine, VL5::kOverSampleLines[0], VL5::kOverSampleLines[1], VL5::kOverSampleLines[2]})
    defaults.set("gpio_1/" + std::to_string(line) + "/output_enable/value", "true");
  return defaults.merge(tree);
}

}  // namespace

VL5::VL5(const VTree& tree)
    : AM335X(vl5_defaults(tree)),
      adc(member::tree(this, "adc", "Analog_IN")),
      dac(member::tree(this, "dac"), adc.conversion_frequency) {}

VL5::~VL5() = default;
