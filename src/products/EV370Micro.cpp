#include "products/EV370Micro.h"

#include "core/NodeFactory.h"
#include "core/member.h"
#include "formats/HTML.h"

namespace {

NodeFactory::Registration<EV370Micro> EV370Micro_registration("ev370_micro");

VTree ev370_micro_defaults(const VTree& tree) {
  return VTree()
      .set("label", "EV370-MICRO")
      .set("detail", "128 Channel Charge Integrator")
      .set("pruss/pru0/install/value", "ev370_micro_pru0")
      .set("gpio_1/5/output_enable/value", "true")
      .merge(tree);
}

}  // namespace

EV370Micro::EV370Micro(const VTree& tree)
    : AM335X(ev370_micro_defaults(tree)),
      adc(member::tree(this, "adc", "ADC")),
      adc_routine_period(member::tree(this, "adc_routine_period", "ADC Routine", "Polling period of adc threads")
                             .set("value", "2")
                             .set("units", "ms")
                             .set("store", "config")) {}

EV370Micro::~EV370Micro() = default;

HTML& EV370Micro::renderContentHTML(HTML& element) const {
  HTML& column = element.addColumn("gaps grow-1");
  adc.renderArraySummary(column);
  adc.renderBarPlot(column);
  adc.renderSettings(column);
  return element;
}
