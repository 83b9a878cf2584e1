/*
 * Shared building blocks for current inputs: they fill the range and unit selects, create one
 * frontend per range, set the units of a channel and start its figure. Settings that affect
 * sampling are changed through restartAround, which keeps earlier packets out of the new averages.
 */
#include "devices/CurrentInput.h"

#include "core/member.h"
#include "formats/FigureSettings.h"
#include "formats/HTML.h"
#include "pru/PRUPacketInbox.h"

namespace current_input {

// The caller's vector owns the buttons, while select is only their parent and so has to stay alive
// as long as they do.
void addRangeOptions(SelectIO& select, std::span<const TIARange> ranges,
                     std::vector<std::unique_ptr<ButtonIO>>& options) {
  for (const TIARange& r : ranges)
    options.push_back(std::make_unique<ButtonIO>(VTree(&select).set("name", r.name).set("label", r.label)));
}

void addFrontends(AnalogInIO& channel, std::span<const TIARange> ranges,
                  std::vector<std::unique_ptr<TIAFrontendIO>>& frontends) {
  for (const TIARange& r : ranges) {
    VTree tree = VTree(&channel.frontend)
                     .set("name", r.name)
                     .set("resistance/value", r.resistance)
                     .set("bandwidth/value", r.bandwidth);
    // A zero maximum counts as not given, and the entry is left out of the tree instead of being
    // set to 0.
    if (r.calibration_voltage_maximum) tree.set("calibration_voltage_maximum/value", r.calibration_voltage_maximum);
    frontends.push_back(std::make_unique<TIAFrontendIO>(tree, channel));
  }
}

void addUnitOptions(SelectIO& select, std::vector<std::unique_ptr<ButtonIO>>& options) {
  for (const Unit& u : kUnits)
    options.push_back(std::make_unique<ButtonIO>(VTree(&select).set("name", u.name).set("label", u.label)));
}

VTree range_tree(Vertex* owner) {
  return member::tree(owner, "range", "Input Range",
                      "Capacitor and feedback resistor selection, effects input stability and sensitivity.")
      .set("value", "4")
      .set("store", "config")
      .set("permissions", "protected");
}

VTree unit_tree(Vertex* owner) {
  return member::tree(owner, "adc_unit", "Sample Units", "Units for the sample values.")
      .set("value", "na")
      .set("store", "config")
      .set("permissions", "protected");
}

// An unknown name gives 0, the same as the first range. An empty span also gives 0, so the caller
// has to check for that before indexing.
unsigned range_index(std::span<const TIARange> ranges, const std::string& name) {
  for (std::size_t i = 0; i < ranges.size(); ++i)
    if (name == ranges[i].name) return static_cast<unsigned>(i);
  return 0;
}

void apply_units(AnalogInIO& channel, const std::string& units) {
  // Units and format are written only when they differ, to avoid setting a value that is already
  // in place; isUnset is tested before get.
  if (channel.units.isUnset() || channel.units.get() != units) channel.units.set(units);
  // Everything but V uses uA here, so a channel shown in A or na still has its table in uA.
  channel.lut_units.value.set(std::string(units == "V" ? "V" : "uA"));
  // Amperes need an exponent: 0.0000012 prints as +1.2000e-06, where the fixed format would show
  // +0.0000.
  const std::string format = units == "A" ? "+.4e" : "+.4f";
  if (channel.format.isUnset() || channel.format.get() != format) channel.format.set(format);
}

// The order matters: the inbox is reset and marked not ready before the change, then averages are
// cleared and packets still pending are discarded, and only then is it marked ready again.
// Discarding before the change could let samples taken under the old setting into the new
// averages.
void restartAround(PRUPacketInbox& inbox, std::initializer_list<AnalogInIO*> channels,
                   const std::function<void()>& change) {
  inbox.reset();
  inbox.clearReady();
  change();
  for (AnalogInIO* channel : channels) channel->resetAverage();
  inbox.discardPending();
  inbox.setReady();
}

HTML& figure(HTML& element, const char* classes, const char* axis_label, const char* domain_mode, double domain_min,
             double domain_max) {
  // The assignment replaces whatever element held, so children have to be added after this call.
  element = HTML("figure");
  element.setAttribute("class", classes);
  return FigureSettings{.right_label = axis_label,
                        .right_mode = domain_mode,
                        .right_min = domain_min,
                        .right_max = domain_max}
      .apply(element);
}

}  // namespace current_input
