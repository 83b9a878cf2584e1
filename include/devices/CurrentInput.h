#pragma once
// What the current-input boards (NW5, NZ5 and the NW6 dose mezzanine) build
// alike: their transimpedance ranges as select options and as TIA front ends
// of a channel, the select of the units their channels report in, the
// stop-change-restart cycle of their packet inbox, and the frame of their
// dose figure.
//
// A change of range or units must never mix samples of two settings: the
// inbox stops (reset, not ready) before the change, and afterwards the
// channels' partial means and the packets queued under the old setting are
// dropped before the firmware may write again.

#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/ButtonIO.h"
#include "core/SelectIO.h"
#include "devices/AnalogInIO.h"
#include "devices/FrontendIO.h"

class HTML;
class PRUPacketInbox;

namespace current_input {

struct TIARange {
  const char* name;
  const char* label;
  const char* resistance;
  const char* bandwidth;
  // Null: the front end's own default.
  const char* calibration_voltage_maximum = nullptr;
};

// The option labels of the units select: pA to A, and V for the raw voltage.
struct Unit {
  const char* name;
  const char* label;
};
inline constexpr Unit kUnits[] = {{"pa", "pA"}, {"na", "nA"}, {"ua", "\u00b5A"},
                                  {"ma", "mA"}, {"a", "A"},   {"v", "V"}};

// One button option per range (its name and label) on the select.
void addRangeOptions(SelectIO& select, std::span<const TIARange> ranges,
                     std::vector<std::unique_ptr<ButtonIO>>& options);
// One TIA front end per range, an option of the channel's frontend select.
void addFrontends(AnalogInIO& channel, std::span<const TIARange> ranges,
                  std::vector<std::unique_ptr<TIAFrontendIO>>& frontends);
void addUnitOptions(SelectIO& select, std::vector<std::unique_ptr<ButtonIO>>& options);

// The programmable-input boards' (NW5, NZ5) "range" (protected, range "4"
// unless configured) and "adc_unit" (nA unless configured); their options
// come from addRangeOptions and kUnits.
VTree range_tree(Vertex* owner);
VTree unit_tree(Vertex* owner);

// The index of the range of that name, 0 for a name that is none.
unsigned range_index(std::span<const TIARange> ranges, const std::string& name);

// The channel reports in `units` (a unit option's label); its table is in
// volts for "V" and in microamps otherwise, the channel's sample scalar
// taking microamps to the units.
void apply_units(AnalogInIO& channel, const std::string& units);

// Stops the stream (inbox reset, not ready), runs the change, drops what the
// channels averaged and the packets that arrived meanwhile, starts again.
void restartAround(PRUPacketInbox& inbox, std::initializer_list<AnalogInIO*> channels,
                   const std::function<void()>& change);

// A "figure" in place of the element with the attributes both boards share
// (time axis 0 to 10, grid, the right axis with its label, ".4g" and padding
// 80) and the right axis' domain mode and limits.
HTML& figure(HTML& element, const char* classes, const char* axis_label, const char* domain_mode, double domain_min,
             double domain_max);

}  // namespace current_input
