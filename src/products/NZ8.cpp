#include "products/NZ8.h"

#include <string>

#include "devices/CurrentInput.h"

namespace {

// Each full-scale current times its resistance is the 10 V reference.
constexpr current_input::TIARange kNz8Ranges[] = {
    {"0", "0: \u00b1100 nA & 1 kHz BW", "100000000", "1000"},
    {"1", "1: \u00b1100 nA & 10 kHz BW", "100000000", "10000"},
    {"2", "2: \u00b11 \u00b5A & 5 kHz BW", "10000000", "5000"},
    {"3", "3: \u00b11 \u00b5A & 50 kHz BW", "10000000", "50000"},
    {"4", "4: \u00b110 \u00b5A & 50 kHz BW", "1000000", "50000"},
    {"5", "5: \u00b1100 \u00b5A & 50 kHz BW", "100000", "50000"},
    {"6", "6: \u00b11 mA & 50 kHz BW", "10000", "50000"},
    {"7", "7: \u00b110 mA & 50 kHz BW", "1000", "50000"},
};

VTree nz8_defaults(const VTree& tree) {
  return VTree()
      .set("label", "NZ8")
      .set("detail", "Four channel precision electrometer.")
      .set("adc/active_channels/value", "4")
      .merge(tree);
}

}  // namespace

NZ8::NZ8(const VTree& tree)
    : ZEK5(nz8_defaults(tree)),
      range(current_input::range_tree(this)),
      adc_unit(current_input::unit_tree(this)),
      calibration(VTree(this).set("name", "calibration"), *this) {
  current_input::addRangeOptions(range, kNz8Ranges, options_);
  for (std::size_t i = 0; i < kInputs; ++i) current_input::addFrontends(adc.channels[i], kNz8Ranges, frontends_);
  for (const current_input::Unit& u : current_input::kUnits) {
    VTree option = VTree(&adc_unit).set("name", u.name).set("label", u.label);
    // Volts at the converter are for development only.
    if (std::string(u.name) == "v") option.set("permissions", "develop").set("hidden", "true");
    options_.push_back(std::make_unique<ButtonIO>(option));
  }
  get(EVENT_NODE_INITIALIZED).connect([this] { onInitialized(); });
}

NZ8::~NZ8() = default;

void NZ8::onInitialized() {
  adc_unit.value.get(EVENT_VALUE_CHANGED).connect([this] { applyUnits(); });
  applyUnits();
  range.value.get(EVENT_VALUE_CHANGED).connect([this] { applyRange(); });
  applyRange();
}

void NZ8::restartAround(const std::function<void()>& change) {
  adc.stop();
  change();
  adc.reset();
  adc.start();
}

void NZ8::applyRange() {
  restartAround([this] {
    const std::string name = range.getSelectedName();
    const unsigned char active = adc.active_channels.value.get();
    for (std::size_t i = 0; i < active && i < ZEK5ADC::kChannels; ++i)
      current_input::set_if_differs(adc.channels[i].frontend, name);
  });
}

void NZ8::applyUnits() {
  restartAround([this] {
    const std::string units = adc_unit.getSelectedLabel();
    const unsigned char active = adc.active_channels.value.get();
    for (std::size_t i = 0; i < active && i < ZEK5ADC::kChannels; ++i)
      current_input::apply_units(adc.channels[i], units);
  });
}
