#pragma once
// The settings of an array of N DDC232 current-input integrating converters
// (32 channels each): integrator clock, integration frequency and its limit,
// feedback-capacitor range, output format, chip version, clock divider and
// test mode, and the 16-bit configuration word that every converter of the
// array is loaded with. The node does not talk to the converters: the board
// hands the word to the PRU firmware when "configuration_stale" is set,
// clears the mark, and checks the words the firmware reads back from each
// converter with checkReadback, whose mismatch lines name this file.
//
// Configuration word (bits 12 to 15 always 0): bit 0 test mode, bit 6 clock
// divider, bit 7 DDC232CK version, bit 8 20-bit format, bits 9 to 11 range.
//
// Threads: settings change on their writers' threads and recompute the word
// there; the board reads the word, range and scaling on its packet threads,
// so those are atomics.

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/AnalogIO.h"
#include "core/ButtonIO.h"
#include "core/DigitalIO.h"
#include "core/Node.h"
#include "core/SelectIO.h"
#include "core/member.h"
#include "formats/HTML.h"
#include "std/logging.h"

namespace ddc232 {

inline constexpr unsigned kRangeCount = 8;
// The full-scale charge of each range in pC, shared with the boards' scaling.
inline constexpr float kFullScaleCharge[kRangeCount] = {12.0f, 50.0f, 100.0f, 150.0f, 200.0f, 250.0f, 300.0f, 350.0f};
inline constexpr const char* kRangeNames[kRangeCount] = {"range_0", "range_1", "range_2", "range_3",
                                                         "range_4", "range_5", "range_6", "range_7"};
inline constexpr const char* kRangeLabels[kRangeCount] = {"3pF",  "12pF", "25pF", "37pF",
                                                          "50pF", "62pF", "75pF", "87pF"};

inline constexpr std::uint16_t kTestMode = 0x0001;
inline constexpr std::uint16_t kClockDivider = 0x0040;
inline constexpr std::uint16_t kVersionCK = 0x0080;
inline constexpr std::uint16_t kFormat20 = 0x0100;
inline constexpr unsigned kRangeShift = 9;

// The index of a range option's name; false for any other name.
inline bool range_index(std::string_view name, std::uint16_t& index) {
  for (unsigned i = 0; i < kRangeCount; ++i) {
    if (name == kRangeNames[i]) {
      index = static_cast<std::uint16_t>(i);
      return true;
    }
  }
  return false;
}

}  // namespace ddc232

template <unsigned N>
class ADDC232 : public Node {
 public:
  explicit ADDC232(const VTree& tree);
  ~ADDC232() override = default;

  // The "Register Configuration" panel.
  HTML& renderContentHTML(HTML& element) const override;

  // Recomputes the word, the range index and the charge per code, and marks
  // the configuration stale.
  void updateConfiguration();
  // The selected range's index, 0 for a name that is no range.
  std::uint16_t selectedRange() const;
  // Run once the node is initialised.
  void initialize();
  // Compares a converter's read-back configuration (its low 16 bits) with
  // the settings and logs one line per mismatching field; true when all match.
  bool checkReadback(std::uint16_t readback) const;

  std::atomic<std::uint16_t> configurationWord{0};
  std::atomic<std::uint16_t> rangeIndex{0};
  // 1 / integration_frequency, seconds.
  std::atomic<float> integrationPeriod{1.0f};
  // The charge of one output code at the selected range and format, pC.
  std::atomic<float> chargePerCode{1.0f};

 private:
  // A setting with units, stored with the configuration; like every setting
  // of the converters' configuration word or timing it changes what a count
  // means, so it is bound to the "protected" policy.
  static VTree storedSetting(Vertex* owner, const char* name, const char* label, const char* detail,
                             const char* units, const char* value) {
    return member::tree(owner, name, label, detail)
        .set("units", units)
        .set("value", value)
        .set("store", "config")
        .set("permissions", "protected");
  }
  void addOption(SelectIO& select, const char* name, const char* label) {
    options_.push_back(std::make_unique<ButtonIO>(VTree(&select).set("name", name).set("label", label)));
  }
  void updatePeriod() { integrationPeriod.store(static_cast<float>(1.0 / integration_frequency.value.get())); }

 public:
  AnalogIO clock_frequency;
  AnalogIO frequency_maximum;
  AnalogIO integration_frequency;
  SelectIO range;
  SelectIO format;
  SelectIO hardware_version;
  DigitalIO clock_divider;
  DigitalIO test_mode;
  DigitalIO configuration_stale;

 private:
  // The selects' options; after the selects, so that they leave them first.
  std::vector<std::unique_ptr<ButtonIO>> options_;
};

template <unsigned N>
ADDC232<N>::ADDC232(const VTree& tree)
    : Node(VTree().set("label", "DDC232").set("detail", "Integrates and measures collected charge.").merge(tree)),
      clock_frequency(storedSetting(this, "clock_frequency", "Clock Frequency",
                                    "The frequency of the system integrator clock.", "Hz", "10000000")),
      frequency_maximum(storedSetting(this, "frequency_maximum", "Frequency Maximum",
                                      "Frequency maximum with continuous mode.", "Hz", "6000")),
      integration_frequency(storedSetting(this, "integration_frequency", "Integration Frequency",
                                          "The rate of integration cycles and analog to digital conversions. Sets the "
                                          "integration period and ultimately the full-scale range of input current.",
                                          "Hz", "3000")),
      range(storedSetting(this, "range", "Range", "Feedback capacitor selection, effects input sensitivity.", "pF",
                          "range_7")),
      format(storedSetting(this, "format", "Format",
                           "Data output format. Selects how many bits are used in the data output word.", "bits",
                           "format_16")),
      hardware_version(member::tree(this, "hardware_version", "Hardware Version", "DDC232 C or CK selection.")
                           .set("value", "hw_version_ddc232ck")
                           .set("permissions", "protected")),
      clock_divider(member::tree(this, "clock_divider", "Clock Divider",
                                 "Enables internal 4x clock divider. Allowing for great conversion resolution.")
                        .set("permissions", "protected")),
      test_mode(member::tree(this, "test_mode", "Test Mode",
                             "Disconnects the inputs from the circuit allowing background to be measured.")),
      configuration_stale(
          member::tree(this, "configuration_stale", "Configuration Stale", "Config already re-calculated")
              .set("value", "false")) {
  for (unsigned i = 0; i < ddc232::kRangeCount; ++i) addOption(range, ddc232::kRangeNames[i], ddc232::kRangeLabels[i]);
  addOption(format, "format_16", "16");
  addOption(format, "format_20", "20");
  addOption(hardware_version, "hw_version_ddc232c", "DDC232C");
  addOption(hardware_version, "hw_version_ddc232ck", "DDC232CK");
  // Below 1 Hz the period would pass a second; the raised value re-enters here.
  integration_frequency.value.get(EVENT_VALUE_CHANGED).connect([this] {
    if (integration_frequency.value.get() < 1.0) integration_frequency.value.set(1.0);
  });
  get(EVENT_NODE_INITIALIZED).connect([this] { initialize(); });
}

template <unsigned N>
void ADDC232<N>::initialize() {
  for (IOBase* setting : std::initializer_list<IOBase*>{&range, &format, &hardware_version, &clock_divider, &test_mode})
    setting->get(EVENT_VALUE_CHANGED).connect([this] { updateConfiguration(); });
  integration_frequency.value.get(EVENT_VALUE_CHANGED).connect([this] { updatePeriod(); });
  updateConfiguration();
  updatePeriod();
}

template <unsigned N>
std::uint16_t ADDC232<N>::selectedRange() const {
  std::uint16_t index = 0;
  return ddc232::range_index(range.value.get(), index) ? index : 0;
}

template <unsigned N>
void ADDC232<N>::updateConfiguration() {
  std::uint16_t word = 0;
  if (test_mode.isTrue()) word |= ddc232::kTestMode;
  if (clock_divider.isTrue()) word |= ddc232::kClockDivider;
  if (hardware_version.value.get() == "hw_version_ddc232ck") word |= ddc232::kVersionCK;
  std::uint16_t index = rangeIndex.load();
  if (ddc232::range_index(range.value.get(), index)) rangeIndex.store(index);
  word |= static_cast<std::uint16_t>(index << ddc232::kRangeShift);
  const float full_scale = ddc232::kFullScaleCharge[index];
  if (format.value.get() == "format_20") {
    word |= ddc232::kFormat20;
    chargePerCode.store(full_scale * 0x1p-20f);
  } else {
    chargePerCode.store(full_scale * 0x1p-16f);
  }
  configurationWord.store(word);
  configuration_stale.value.set(true);
}

template <unsigned N>
bool ADDC232<N>::checkReadback(std::uint16_t readback) const {
  struct Flag {
    std::uint16_t bit;
    bool expected;
    const char* name;
  };
  const Flag flags[] = {{ddc232::kTestMode, test_mode.isTrue(), "test_mode"},
                        {ddc232::kClockDivider, clock_divider.isTrue(), "clock_divider"},
                        {ddc232::kVersionCK, hardware_version.value.get() == "hw_version_ddc232ck", "hardware_version"},
                        {ddc232::kFormat20, format.value.get() == "format_20", "format"}};
  bool matches = true;
  for (const Flag& flag : flags) {
    if (((readback & flag.bit) != 0) == flag.expected) continue;
    LOG("Error: ", "Wrong ", flag.name);
    matches = false;
  }
  const unsigned range_bits = (readback >> ddc232::kRangeShift) & 0x7u;
  if (range_bits != rangeIndex.load()) {
    LOG("Error: ", "Wrong range, current: ", rangeIndex.load(), " readback: ", range_bits);
    matches = false;
  }
  return matches;
}

template <unsigned N>
HTML& ADDC232<N>::renderContentHTML(HTML& element) const {
  HTML& column = element.addColumn("grow-1 align-start justify-between");
  column.setAttribute("style", "width: 100%; height: 100%;");
  HTML& row = column.addRow("gaps align-center justify-between");
  row.setAttribute("style", "width: 100%; height: 100%;");
  HTML& fieldset = row.addFieldset("", "Register Configuration");
  HTML& inner = fieldset.addRow("gaps align-center justify-between");
  inner.setAttribute("style", "align-items: flex-start;");
  HTML& settings = inner.addColumn("gaps");
  settings.setAttribute("style", "width: 50%;");
  HTML& range_row = settings.addRow("gaps align-center justify-between");
  range_row.addClass("bp5-inline bp5-small compact");
  range.renderPreviewHTML(range_row);
  settings.addPreviews(HTML::NodeList{&test_mode, &clock_divider, &hardware_version, &format, &integration_frequency});
  return element;
}

extern template class ADDC232<8u>;
