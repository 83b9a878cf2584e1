#include "products/EY730.h"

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
