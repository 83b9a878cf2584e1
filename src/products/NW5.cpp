#include "products/NW5.h"

#include "core/NodeFactory.h"
#include "core/member.h"

namespace {

NodeFactory::Registration<NW5> NW5_registration("nw5");

VTree nw5_product_defaults(const VTree& tree) {
  return VTree()
      .set("label", "NW5")
      .set("detail", "Unipolar/Bipolar Programmable Input PulSAR\u00ae ADC")
      .set("pruss/pru0/install/value", "nw5_pru0")
      .set("pruss/pru1/install/value", "nw5_pru1")
      .merge(tree);
}

}  // namespace

NW5::NW5(const VTree& tree)
    : AM335X(nw5_product_defaults(tree)),
      adc(member::tree(this, "adc").set("data_acquisition/label", "NW5 Data Acquisition")),
      calibration(member::tree(this, "calibration", "High Current Calibration"), *this) {}

NW5::~NW5() = default;

void NW5::init1() {
  AM335X::init1();
  for (unsigned bit = 0; bit < 3; ++bit) rangeLine(bit).output_enable.value.set(true);
}
