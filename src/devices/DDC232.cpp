/*
 * Presents a charge-integrating converter as a group of dual-integrator channels. A charge update
 * goes to each channel with the same period and time, and the page shows the raw binary charges in
 * two columns, one for the A sides and one for the B sides.
 */
#include "devices/DDC232.h"

#include "formats/HTML.h"

DDC232::DDC232(const VTree& tree)
    : Component(VTree().set("label", "DDC232").set("detail", "Integrates and measures collected charge.").merge(tree)),
      channel_(VTree(this).set("name", "channel_").set("hidden", "true")) {}

DDC232::~DDC232() = default;

void DDC232::updateCharge(double period, std::uint64_t time) {
  for (DualIntegratorChannel& channel : channel_) channel.updateCharge(period, time);
}

HTML& DDC232::renderContentHTML(HTML& element) const {
  HTML& row = element.addRow("gaps align-center justify-between");
  HTML& side_a = row.addColumn("gaps");
  HTML& side_b = row.addColumn("gaps");
  for (const DualIntegratorChannel& channel : channel_) {
    side_a.addPreviews(HTML::NodeClasses{{&channel.side_a.charge_raw_binary, "bp5-inline bp5-small compact"}});
    side_b.addPreviews(HTML::NodeClasses{{&channel.side_b.charge_raw_binary, "bp5-inline bp5-small compact"}});
  }
  return element;
}
