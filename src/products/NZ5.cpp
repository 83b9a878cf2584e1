#include "products/NZ5.h"

#include "core/NodeFactory.h"
#include "core/member.h"
#include "formats/HTML.h"

namespace {

NodeFactory::Registration<NZ5> NZ5_registration("nz5");

VTree nz5_product_defaults(const VTree& tree) {
  return VTree()
      .set("label", "NZ5")
      .set("detail", "NZ5")
      .set("pruss/packet_inbox/buffer_size/value", "5120")
      .set("pruss/pru0/install/value", "nz5_pru0")
      .set("pruss/pru1/install/value", "zek6_pru1")
      .set("adc/data_acquisition/label", "256 Channels Acquisition")
      .merge(tree);
}

}  // namespace

NZ5::NZ5(const VTree& tree)
    : ZEK7(nz5_product_defaults(tree)),
      nz5_adc(member::tree(this, "nz5_adc").set("data_acquisition/label", "NZ5 Data Acquisition"), *this) {}

NZ5::~NZ5() = default;

void NZ5::resetOutputs() {
  ZEK7::resetOutputs();
  for (GPIOModule::Channel* line : {&gpio_2[4], &gpio_2[1], &gpio_0[26], &gpio_0[27], &gpio_0[11], &gpio_1[17]})
    line->output_enable.value.set(true);
}

HTML& NZ5::renderValueHTML(HTML& element) const {
  nz5_adc.renderValueHTML(element);
  return ZEK7::renderValueHTML(element);
}

HTML& NZ5::renderContentHTML(HTML& element) const {
  HTML& column = element.addColumn("gaps grow-1");
  nz5_adc.renderPlot(column.addChild("figure"));
  ZEK7::renderContentHTML(column);
  return element;
}
