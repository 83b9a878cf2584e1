#include "products/ZEK6.h"

#include "core/NodeFactory.h"
#include "core/member.h"
#include "formats/HTML.h"

namespace {

NodeFactory::Registration<ZEK6> ZEK6_registration("zek6");

VTree zek6_defaults(const VTree& tree) {
  return VTree()
      .set("label", "ZEK6")
      .set("detail", "ZEK6 Demonstration")
      .set("pruss/pru0/install/value", "zek6_pru0")
      .set("pruss/pru1/install/value", "zek6_pru1")
      .set("gpio_1/5/output_enable/value", "true")
      .merge(tree);
}

}  // namespace

ZEK6::ZEK6(const VTree& tree)
    : AM335X(zek6_defaults(tree)),
      adc(member::tree(this, "adc", "ADC")),
      adc_routine_period(member::tree(this, "adc_routine_period", "ADC Routine", "Polling period of adc threads")
                             .set("value", "2")
                             .set("units", "ms")
                             .set("store", "config")),
      zek6_calibration(member::tree(this, "zek6_calibration", "ZEK6 Calibration").set("icon", "clean"), *this) {}

ZEK6::~ZEK6() = default;

HTML& ZEK6::renderContentHTML(HTML& element) const {
  HTML& column = element.addColumn("gaps grow-1");
  adc.renderSeriesConfiguration(column);
  adc.renderPlot(column.addChild("figure"));
  adc.renderChannelMap(column);
  return element;
}
