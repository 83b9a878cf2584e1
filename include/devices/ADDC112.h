#pragma once
// The settings of N DDC112 dual-channel 20-bit current-input integrating
// converters (2N channels): integrator clock, integration frequency and its
// limit, the integration capacitor, test mode and the front-end reset
// button. The node does not talk to the converters: the owning product
// drives the clock and conversion timers and the three range lines from
// these values, and the board converts codes with the full-scale charge of
// the selected capacitor.
//
// Range table, keyed by option name; the index is what rangeIndex holds and
// what the range lines carry. Index 0 is the large 1000 pF capacitor, not
// the smallest one:
//   0 range_0 "1000pF" 4000 pC   4 range_4 "50pF" 200 pC
//   1 range_1 "12pF"     50 pC   5 range_5 "62pF" 250 pC
//   2 range_2 "25pF"    100 pC   6 range_6 "75pF" 300 pC
//   3 range_3 "37pF"    150 pC   7 range_7 "87pF" 350 pC
// A full-scale conversion (code 1048575) is the full-scale charge.
//
// Threads: change handlers run on the setting thread; rangeIndex is an
// atomic because boards read it on their own threads. The name maps are
// process-wide, built once on first use under a one-time guard.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/AnalogIO.h"
#include "core/ButtonIO.h"
#include "core/Component.h"
#include "core/DigitalIO.h"
#include "core/IOArray.h"
#include "core/SelectIO.h"
#include "core/member.h"
#include "formats/HTML.h"

namespace ddc112 {

inline constexpr unsigned kRangeCount = 8;
// The largest 20-bit code; one code weighs full-scale charge / kFullScaleCode.
inline constexpr std::uint32_t kFullScaleCode = 0xFFFFF;
// Full-scale charge in pC by range index.
inline constexpr float kFullScaleCharge[kRangeCount] = {4000.0f, 50.0f,  100.0f, 150.0f,
                                                        200.0f,  250.0f, 300.0f, 350.0f};

// The full-scale charge of an index, 0 outside the table.
inline float full_scale_charge(unsigned index) { return index < kRangeCount ? kFullScaleCharge[index] : 0.0f; }

// Lookups by option name in the once-built maps; found false for a name
// outside the table.
bool range_index(std::string_view name, std::uint16_t& index);
float full_scale_charge(std::string_view name);
std::string capacitor_label(std::string_view name);

// The range options in the order the select offers them: range_1 .. range_7,
// then range_0.
struct RangeOption {
  const char* name;
  const char* label;
};
inline constexpr RangeOption kOptionOrder[kRangeCount] = {
    {"range_1", "12pF"}, {"range_2", "25pF"}, {"range_3", "37pF"}, {"range_4", "50pF"},
    {"range_5", "62pF"}, {"range_6", "75pF"}, {"range_7", "87pF"}, {"range_0", "1000pF"}};

}  // namespace ddc112

template <unsigned N>
class ADDC112 : public Component {
 public:
  explicit ADDC112(const VTree& tree);
  ~ADDC112() override = default;

  // The index of the selected option; 0 when it names no range.
  std::uint16_t selectedRangeIndex() const;
  // Stores that index; a selection that names no range leaves it.
  void updateRangeIndex();
  // pC; 0 for a name outside the table.
  float fullScaleCharge(std::string_view option) const { return ddc112::full_scale_charge(option); }
  // "" for a name outside the table.
  std::string capacitorLabel(std::string_view option) const { return ddc112::capacitor_label(option); }

  // The "Register Configuration" panel; with two chips, a list of the
  // hidden channel IOs after it.
  HTML& renderContentHTML(HTML& element) const override;

  static constexpr unsigned kChannelCount = 2 * N;

  std::atomic<std::uint16_t> rangeIndex{0};

 private:
  static VTree setting(Vertex* owner, const char* name, const char* label, const char* detail) {
    return member::tree(owner, name, label, detail);
  }
  void onInitialized();

 public:
  ButtonIO reset;
  DigitalIO test_mode;
  AnalogIO clock_frequency;
  AnalogIO frequency_maximum;
  AnalogIO integration_frequency;
  IOArray<AnalogIO, 2 * N> channel_;
  SelectIO range;

 private:
  // The select's options; after the select, so that they leave it first.
  std::vector<std::unique_ptr<ButtonIO>> options_;
};

template <unsigned N>
ADDC112<N>::ADDC112(const VTree& tree)
    : Component(VTree().set("label", "DDC112").set("detail", "Integrates and measures collected charge.").merge(tree)),
      reset(setting(this, "reset", "Reset", "Resets the analog front end to clear charges and stabilize the circuit.")
                .set("icon", "reset")),
      test_mode(setting(this, "test_mode", "Test Current", "Put DDC112 into test mode.").set("value", "false")),
      clock_frequency(setting(this, "clock_frequency", "Clock Frequency", "The frequency of the system integrator clock.")
                          .set("units", "Hz")
                          .set("value", "10000000")
                          .set("store", "config")
                          .set("permissions", "protected")),
      frequency_maximum(setting(this, "frequency_maximum", "Frequency Maximum", "Frequency maximum with continuous mode.")
                            .set("units", "Hz")
                            .set("value", "2000")
                            .set("store", "config")
                            .set("permissions", "protected")),
      integration_frequency(setting(this, "integration_frequency", "Integration Frequency",
                                    "The rate of integration cycles and analog to digital conversions. Sets the "
                                    "integration period and ultimately the full-scale range of input current.")
                                .set("units", "Hz")
                                .set("value", "1000")
                                .set("store", "config")
                                .set("permissions", "protected")),
      channel_(VTree(this).set("name", "channel_").set("hidden", "true")),
      range(setting(this, "range", "Integration Capacitor",
                    "Adjusted the input range by switching between different sized capacitors.")
                .set("units", "pF")
                .set("value", "range_4")
                .set("permissions", "protected")
                .set("store", "config")) {
  for (const ddc112::RangeOption& option : ddc112::kOptionOrder)
    options_.push_back(
        std::make_unique<ButtonIO>(VTree(&range).set("name", option.name).set("label", option.label)));
  get(EVENT_NODE_INITIALIZED).connect([this] { onInitialized(); });
}

template <unsigned N>
void ADDC112<N>::onInitialized() {
  range.value.get(EVENT_VALUE_CHANGED).connect([this] { updateRangeIndex(); });
  updateRangeIndex();
}

template <unsigned N>
std::uint16_t ADDC112<N>::selectedRangeIndex() const {
  std::uint16_t index = 0;
  return ddc112::range_index(range.value.get(), index) ? index : 0;
}

template <unsigned N>
void ADDC112<N>::updateRangeIndex() {
  std::uint16_t index = 0;
  if (ddc112::range_index(range.value.get(), index)) rangeIndex.store(index);
}

template <unsigned N>
HTML& ADDC112<N>::renderContentHTML(HTML& element) const {
  HTML& column = element.addColumn("grow-1 align-start justify-between");
  column.setAttribute("style", "width: 100%; height: 100%;");
  HTML& row = column.addRow("gaps align-center justify-between");
  row.setAttribute("style", "width: 100%; height: 100%;");
  HTML& fieldset = row.addFieldset("", "Register Configuration");
  HTML& inner = fieldset.addRow("gaps align-center justify-between");
  inner.setAttribute("style", "align-items: flex-start;");
  HTML& settings = inner.addColumn("gaps");
  settings.setAttribute("style", "width: 50%;");
  settings.addRow("gaps align-center")
      .addPreviews(HTML::NodeClasses{{&range, "bp5-inline bp5-small compact"}});
  settings.addPreviews(HTML::NodeList{&test_mode, &reset, &integration_frequency});
  HTML& closing = column.addRow("gaps align-center justify-between");
  if constexpr (N == 2) {
    HTML& list = closing.addColumn("gaps");
    list.setAttribute("style", "width: 300px; margin-right: 50px;");
    for (const AnalogIO& channel : channel_) list.addRow("gaps align-center justify-between").addPreview(channel);
  }
  return element;
}

extern template class ADDC112<1u>;
extern template class ADDC112<2u>;
