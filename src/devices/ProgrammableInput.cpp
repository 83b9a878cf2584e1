#include "devices/ProgrammableInput.h"

#include <map>

#include "core/ButtonIO.h"
#include "core/SelectIO.h"
#include "devices/AnalogInIO.h"
#include "devices/FrontendIO.h"
#include "pru/PRUPacketInbox.h"

namespace programmable_input {

void add_ranges(SelectIO& range, AnalogInIO& channel, const Range (&ranges)[kRanges],
                std::vector<std::unique_ptr<ButtonIO>>& options, std::vector<std::unique_ptr<TIAFrontendIO>>& frontends) {
  for (const Range& r : ranges) {
    options.push_back(std::make_unique<ButtonIO>(VTree(&range).set("name", r.name).set("label", r.label)));
    VTree frontend = VTree(&channel.frontend)
                         .set("name", r.name)
                         .set("resistance/value", r.resistance)
                         .set("bandwidth/value", r.bandwidth);
    if (r.calibration_voltage_maximum) frontend.set("calibration_voltage_maximum/value", r.calibration_voltage_maximum);
    frontends.push_back(std::make_unique<TIAFrontendIO>(frontend, channel));
  }
}

unsigned range_index(const std::string& name) {
  static const std::map<std::string, unsigned> index_of = [] {
    std::map<std::string, unsigned> table;
    for (unsigned i = 0; i < kRanges; ++i) table.emplace(std::to_string(i), i);
    return table;
  }();
  const auto it = index_of.find(name);
  return it == index_of.end() ? 0u : it->second;
}

void reconfigure(PRUPacketInbox& inbox, AnalogInIO& channel, const std::function<void()>& change) {
  inbox.reset();
  inbox.clearReady();
  change();
  channel.resetAverage();
  inbox.discardPending();
  inbox.setReady();
}

void apply_units(AnalogInIO& channel, const std::string& units) {
  if (channel.units.isUnset() || channel.units.get() != units) channel.units.set(units);
  set_if_differs(channel.lut_units, std::string(units == "V" ? "V" : "uA"));
  const std::string format = units == "A" ? "+.4e" : "+.4f";
  if (channel.format.isUnset() || channel.format.get() != format) channel.format.set(format);
}

}  // namespace programmable_input
