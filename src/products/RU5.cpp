#include "products/RU5.h"

#include "core/NodeFactory.h"
#include "core/member.h"
#include "formats/HTML.h"

namespace {

NodeFactory::Registration<RU5> RU5_registration("ru5");

VTree ru5_defaults(const VTree& tree) {
  return VTree()
      .set("label", "RU5")
      .set("detail", "Industrial Magnetometer")
      .set("pruss/pru0/install/value", "ru5_pru0")
      .merge(tree);
}

}  // namespace

RU5::RU5(const VTree& tree)
    : AM335X(ru5_defaults(tree)),
      conversion_clock(member::tree(&i2c2, "conversion_clock", "Conversion Clock", "The clock used to drive the ADC.")
                           .set("clock/value", "150000")),
      adc(member::tree(this, "adc"), *this),
      dac(member::tree(this, "dac"), adc.conversion_frequency) {
  pinMuxI2C2();
  get(EVENT_NODE_INITIALIZED).connect([this] { onInitialized(); });
}

RU5::~RU5() = default;

void RU5::onInitialized() {
  conversion_clock.clock.value.get(EVENT_VALUE_CHANGED).connect([this] { followConversionClock(); });
  followConversionClock();
}

void RU5::followConversionClock() { adc.conversion_frequency.value.set(adc.selectedConversionFrequency()); }

HTML& RU5::renderContentHTML(HTML& element) const {
  HTML& column = element.addColumn("gaps grow-1");
  adc.renderSeriesConfiguration(column);
  return AM335X::renderContentHTML(column);
}
