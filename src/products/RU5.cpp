#include "products/RU5.h"

#include "core/NodeFactory.h"
#include "core/member.h"
#include "formats/HTML.h"

namespace {

NodeFactory::Registration<RU5> RU5_registration("ru5");

VTree ru5_defaults(const VTree& tree) {
  return VTree()
      .set("label", "RU5")
      .set("detail", "Industrial Magnetometer")
      .set("pruss/pru0/install/value", "ru5_pru0")
      .set("gpio_1/" + std::to_string(RU5::kRangeGainLine) + "/output_enable/value", "true")
      .merge(tree);
}

struct Ru5Option {
  const char* name;
  const char* label;
  bool develop;
};
constexpr Ru5Option kRu5RangeOptions[] = {{"0", "28kG", false}, {"1", "7kG", false}, {"2", "2.8kG", false},
                                          {"3", "700G", false}};
constexpr Ru5Option kRu5FieldUnitOptions[] = {
    {"g", "G", false}, {"kg", "kG", false}, {"mt", "mT", false}, {"t", "T", false}, {"v", "V", true}};
constexpr Ru5Option kRu5TemperatureUnitOptions[] = {
    {"f", "\u00b0F", false}, {"c", "\u00b0C", false}, {"k", "K", false}, {"v", "V", true}};

VTree ru5_select(Vertex* owner, const char* name, const char* label, const char* detail, const char* value) {
  return member::tree(owner, name, label, detail)
      .set("store", "config")
      .set("permissions", "protected")
      .set("value", value);
}

// The nominal amplification of a field range: the x10 amplifier on "2" and "3".
bool ru5_amplified(const std::string& range) { return range == "2" || range == "3"; }

}  // namespace

RU5::RU5(const VTree& tree)
    : AM335X(ru5_defaults(tree)),
      range_gain_line(gpio_1[kRangeGainLine]),
      conversion_clock(member::tree(&i2c2, "conversion_clock", "Conversion Clock", "The clock used to drive the ADC.")
                           .set("clock/value", "150000")),
      adc(member::tree(this, "adc"), *this),
      field(adc.channel_1),
      temperature(adc.channel_2),
      range(ru5_select(this, "range", "Input Range", "The input range for the magnetic field measurement.", "0")),
      probe_field_units(ru5_select(this, "probe_field_units", "Magnetic Field Units",
                                   "The user selected units for magnetic field measurements.", "g")),
      probe_temperature_units(ru5_select(this, "probe_temperature_units", "Temperature Units",
                                         "The user selected units for temperature measurements.", "c")),
      temperature_frontend(VTree(&temperature.frontend).set("name", "0").set("voltage_offset/hidden", "true"),
                           temperature),
      calibration(member::tree(this, "calibration"), *this),
      dac(member::tree(this, "dac"), adc.conversion_frequency) {
  auto add_options = [this](SelectIO& select, const auto& options) {
    for (const Ru5Option& option : options) {
      VTree button = VTree(&select).set("name", option.name).set("label", option.label);
      if (option.develop) button.set("permissions", "develop").set("hidden", "true");
      options_.push_back(std::make_unique<ButtonIO>(button));
    }
  };
  add_options(range, kRu5RangeOptions);
  add_options(probe_field_units, kRu5FieldUnitOptions);
  add_options(probe_temperature_units, kRu5TemperatureUnitOptions);
  for (std::size_t i = 0; i < kFieldRanges; ++i) {
    const std::string name = kRu5RangeOptions[i].name;
    VTree frontend = VTree(&field.frontend).set("name", name);
    if (ru5_amplified(name)) frontend.set("voltage_gain/value", "10");
    field_frontends[i] = std::make_unique<INAFrontendIO>(frontend, field);
  }
  pinMuxI2C2();
  get(EVENT_NODE_INITIALIZED).connect([this] { onInitialized(); });
}

RU5::~RU5() = default;

void RU5::onInitialized() {
  conversion_clock.clock.value.get(EVENT_VALUE_CHANGED).connect([this] { followConversionClock(); });
  followConversionClock();
  range.value.get(EVENT_VALUE_CHANGED).connect([this] { applyRange(); });
  applyRange();
}

void RU5::followConversionClock() { adc.conversion_frequency.value.set(adc.selectedConversionFrequency()); }

void RU5::applyRange() {
  adc.stop();
  const std::string selected = range.value.get();
  field.frontend.value.set(selected);
  temperature.frontend.value.set("0");
  range_gain_line.setOutput(ru5_amplified(selected));
  adc.reset();
  adc.start();
}

HTML& RU5::renderContentHTML(HTML& element) const {
  HTML& column = element.addColumn("gaps grow-1");
  adc.renderSeriesConfiguration(column);
  return AM335X::renderContentHTML(column);
}
