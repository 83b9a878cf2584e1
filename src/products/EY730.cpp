#include "products/EY730.h"

#include "pru/PRUICSS.h"

#include "core/NodeFactory.h"
#include "core/member.h"
#include "formats/HTML.h"

namespace {

NodeFactory::Registration<EY730> EY730_registration("ey730");

VTree ey730_defaults(const VTree& tree) {
  return VTree()
      .set("label", "EY730")
      .set("detail", "EY730")
      .set("pruss/packet_inbox/buffer_size/value", "5220")
      .set("pruss/pru0/install/value", "ey730_pru0")
      .set("pruss/pru1/install/value", "zek6_pru1")
      .merge(tree);
}

}  // namespace

EY730::EY730(const VTree& tree)
    : ZEK6(ey730_defaults(tree)),
      mezzanine(member::tree(this, "mezzanine").set("data_acquisition/label", "NW6 Data Acquisition"), *this) {}

EY730::~EY730() = default;

std::array<float, 8> EY730::partialStripSums() const {
  const ZEK6ADC::Lanes x = adc.sumX;
  const ZEK6ADC::Lanes y = adc.sumY;
  return {x[0], x[1], x[2], x[3], y[0], y[1], y[2], y[3]};
}

std::int64_t EY730::pointRawCharge() const {
  const std::uint64_t low = adc.statusWords[kStatusPointChargeLow];
  const std::uint64_t high = adc.statusWords[kStatusPointChargeHigh];
  return static_cast<std::int64_t>((high << 32) | low);
}

std::uint16_t EY730::overrunCount() const {
  const IO<unsigned short>& overrun = pruss.packet_inbox.overrun;
  return overrun.value.isUnset() ? 0 : overrun.value.get();
}

HTML& EY730::renderValueHTML(HTML& element) const {
  mezzanine.renderValueHTML(element);
  return ZEK6::renderValueHTML(element);
}

HTML& EY730::renderContentHTML(HTML& element) const {
  HTML& column = element.addColumn("gaps grow-1");
  mezzanine.renderPlot(column.addChild("figure"));
  // Below it the board's series settings, plot and channel map.
  adc.renderSeriesConfiguration(column);
  adc.renderPlot(column.addChild("figure"));
  adc.renderChannelMap(column);
  return element;
}
