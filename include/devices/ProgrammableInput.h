#pragma once
// What the programmable-input current boards (NW5, NZ5) share: one converter
// behind a transimpedance amplifier of eight ranges, named "0" to "7", whose
// samples the PRU firmware streams through the channel's lookup table into a
// packet inbox, and the units in which the channel reports them.
//
// A change of range or units must never mix samples of two settings: the
// inbox stops (reset, not ready) before the change, and afterwards the
// channel's partial mean and the packets queued under the old setting are
// dropped before the firmware may write again.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/member.h"

class AnalogInIO;
class ButtonIO;
class PRUPacketInbox;
class SelectIO;
class TIAFrontendIO;

namespace programmable_input {

inline constexpr unsigned kRanges = 8;

// A range: its option of the board's "range" and the channel's front end of
// the same name, whose feedback resistance turns the converter's volts into
// the input current. Values as configuration texts; a null one keeps the
// front end's default.
struct Range {
  const char* name;
  const char* label;
  const char* resistance;
  const char* bandwidth;
  const char* calibration_voltage_maximum;
};

struct Unit {
  const char* name;
  const char* label;
};

// The options of the boards' "adc_unit", in their order.
inline constexpr Unit kUnits[] = {{"pa", "pA"}, {"na", "nA"}, {"ua", "\u00b5A"},
                                  {"ma", "mA"}, {"a", "A"},   {"v", "V"}};

// The boards' "range" (protected, range "4" unless configured) and
// "adc_unit" (nA unless configured); their options come from add_ranges and
// kUnits.
inline VTree range_tree(Vertex* owner) {
  return member::tree(owner, "range", "Input Range",
                      "Capacitor and feedback resistor selection, effects input stability and sensitivity.")
      .set("value", "4")
      .set("store", "config")
      .set("permissions", "protected");
}

inline VTree unit_tree(Vertex* owner) {
  return member::tree(owner, "adc_unit", "Sample Units", "Units for the sample values.")
      .set("value", "na")
      .set("store", "config")
      .set("permissions", "protected");
}

template <typename Io, typename Value>
void set_if_differs(Io& io, const Value& value) {
  if (io.value.isUnset() || io.value.get() != value) io.value.set(value);
}

// Adds the kRanges options to `range` and their front ends to `channel`;
// `options` and `frontends` keep them.
void add_ranges(SelectIO& range, AnalogInIO& channel, const Range (&ranges)[kRanges],
                std::vector<std::unique_ptr<ButtonIO>>& options, std::vector<std::unique_ptr<TIAFrontendIO>>& frontends);

// The index of the range option of that name, 0 for a name that is none.
unsigned range_index(const std::string& name);

// Stops the inbox, runs the change, drops the partial mean and the pending
// packets, and lets the firmware write again.
void reconfigure(PRUPacketInbox& inbox, AnalogInIO& channel, const std::function<void()>& change);

// The channel reports in `units` (a unit option's label); its table is in
// volts for "V" and in microamps otherwise, the channel's sample scalar
// taking microamps to the units.
void apply_units(AnalogInIO& channel, const std::string& units);

}  // namespace programmable_input
