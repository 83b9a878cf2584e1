/*
 * Drives a magnetometer whose ADC delivers a field channel and a temperature channel, and keeps
 * its gains, units and conversion tables in step with the user's selections. The constructor
 * builds the nodes, init1 and init3 set up pins and labels, and the initialized event connects the
 * remaining handlers and applies the current settings once. A change of range or units stops the
 * ADC, updates what depends on it and ends in restartADC, so no sampling runs across the change.
 * The rendering methods present the same nodes as pages.
 */
#include "products/RU5.h"

#include <cstdio>
#include <string>

#include "core/AdminManager.h"
#include "core/NodeFactory.h"
#include "core/member.h"
#include "formats/HTML.h"
#include "std/pin.h"

namespace {

// Makes the class available to the node factory under the name "ru5".
NodeFactory::Registration<RU5> RU5_registration("ru5");

VTree ru5_defaults(const VTree& tree) {
  return VTree()
      .set("label", "RU5")
      .set("detail", "Industrial Magnetometer")
      .set("pruss/pru0/install/value", "ru5_pru0")
      .merge(tree);
}

// One button of a select. An option with develop set is created hidden and with develop
// permission; here that is the "v" option of both unit lists.
struct Ru5Option {
  const char* name;
  const char* label;
  bool develop;
};
// The names are more than labels: ru5_amplified and ru5_probe_4x compare against them, and
// applyRange uses the selected one as the name of the field frontend. The constructor also indexes
// this table up to kFieldRanges.
constexpr Ru5Option kRu5RangeOptions[] = {{"0", "28kG", false}, {"1", "7kG", false}, {"2", "2.8kG", false},
                                          {"3", "700G", false}};
constexpr Ru5Option kRu5FieldUnitOptions[] = {
    {"g", "G", false}, {"kg", "kG", false}, {"mt", "mT", false}, {"t", "T", false}, {"v", "V", true}};
constexpr Ru5Option kRu5TemperatureUnitOptions[] = {
    {"f", "\u00b0F", false}, {"c", "\u00b0C", false}, {"k", "K", false}, {"v", "V", true}};

// The pads of the start pass, in the order they are written: the ADC's
// serial lines and its conversion clock input for the PRU, and the lines of
// the monitor output.
constexpr std::uint32_t kRu5Pads[][2] = {
    {0x994, 0x15}, {0x84C, 0x2F}, {0x984, 0x2E}, {0x990, 0x0D}, {0x998, 0x2E}, {0x99C, 0x2E}, {0x9A0, 0x2E},
    {0x9A8, 0x2E}, {0x844, 0x0F}, {0x9A4, 0x15}, {0x840, 0x17}, {0x830, 0x16}, {0x9AC, 0x4D}};
constexpr std::uint32_t kRu5ControlModule = 0x44E10000;

VTree ru5_select(Vertex* owner, const char* name, const char* label, const char* detail, const char* value) {
  return member::tree(owner, name, label, detail)
      .set("store", "config")
      .set("permissions", "protected")
      .set("value", value);
}

// The nominal amplification of a field range: the x10 amplifier on "2" and "3".
bool ru5_amplified(const std::string& range) { return range == "2" || range == "3"; }
// The probe's own 4x gain on "1" and "3".
bool ru5_probe_4x(const std::string& range) { return range == "1" || range == "3"; }

// Each of these writes happens only when the value differs.
std::string ru5_period_text(double period) {
  char text[64];
  // Six decimals, so a period of 0.0001 becomes "0.000100". A text longer than the buffer is cut
  // off, not written past its end.
  std::snprintf(text, sizeof text, "%f", period);
  return text;
}

}  // namespace

RU5::RU5(const VTree& tree)
    : AM335X(ru5_defaults(tree)),
      range_gain_line(gpio_1[kRangeGainLine]),
      conversion_clock(member::tree(&i2c2, "conversion_clock", "Conversion Clock", "The clock used to drive the ADC.")
                           .set("clock/value", "150000")),
      adc(member::tree(this, "adc"), *this),
      field(adc.channel_1),
      temperature(adc.channel_2),
      protected_interlock(acquisitionInterlockTree(&PermissionManager::protected_),
                          [this] { return isAcquisitionActive(); },
                          InterlockIO::Observed{adc.data_acquisition.active}),
      prescription_interlock(acquisitionInterlockTree(&PermissionManager::prescription),
                             [this] { return isAcquisitionActive(); },
                             InterlockIO::Observed{adc.data_acquisition.active}),
      probe_a(member::tree(this, "probe_a", "Probe"), i2c2, field, temperature),
      range(ru5_select(this, "range", "Input Range", "The input range for the magnetic field measurement.", "0")),
      probe_field_units(ru5_select(this, "probe_field_units", "Magnetic Field Units",
                                   "The user selected units for magnetic field measurements.", "g")),
      probe_temperature_units(ru5_select(this, "probe_temperature_units", "Temperature Units",
                                         "The user selected units for temperature measurements.", "c")),
      temperature_frontend(VTree(&temperature.frontend).set("name", "0").set("voltage_offset/hidden", "true"),
                           temperature),
      calibration(member::tree(this, "calibration"), *this),
      dac(member::tree(this, "dac"), adc.conversion_frequency),
      figure_tooltip(member::tree(this, "figure_tooltip")
                         .set("time_unit/value", "s")
                         .set("x_axis_lines_disabled/value", "false")) {
  auto add_options = [this](SelectIO& select, const auto& options) {
    for (const Ru5Option& option : options) {
      // Constructing the tree with the select's address makes the button its child, while options_
      // owns the object.
      VTree button = VTree(&select).set("name", option.name).set("label", option.label);
      if (option.develop) button.set("permissions", "develop").set("hidden", "true");
      options_.push_back(std::make_unique<ButtonIO>(button));
    }
  };
  add_options(range, kRu5RangeOptions);
  add_options(probe_field_units, kRu5FieldUnitOptions);
  add_options(probe_temperature_units, kRu5TemperatureUnitOptions);
  // One frontend per field range, named like the range option so that applyRange can select it by
  // that name. The ranges "2" and "3" get a voltage gain of 10, matching the amplifier that the
  // range gain line switches in.
  for (std::size_t i = 0; i < kFieldRanges; ++i) {
    const std::string name = kRu5RangeOptions[i].name;
    VTree frontend = VTree(&field.frontend).set("name", name);
    if (ru5_amplified(name)) frontend.set("voltage_gain/value", "10");
    field_frontends[i] = std::make_unique<INAFrontendIO>(frontend, field);
  }
  pinMuxI2C2();
  field.symbol.set("field");
  temperature.symbol.set("temperature");
  get(EVENT_NODE_INITIALIZED).connect([this] { onInitialized(); });
  // A change of either unit goes through the same method, which sets up both channels and restarts
  // the ADC once.
  probe_field_units.value.get(EVENT_VALUE_CHANGED).connect([this] { applyUnits(); });
  probe_temperature_units.value.get(EVENT_VALUE_CHANGED).connect([this] { applyUnits(); });
}

RU5::~RU5() = default;

VTree RU5::acquisitionInterlockTree(PermissionPolicy PermissionManager::*which) const {
  // The member pointer picks the permission policy, so one function serves both the protected and
  // the prescription interlock. Without an administration node the parent passed on is null.
  Vertex* permit = admin ? &(admin->permission.*which).write_permit : nullptr;
  return member::tree(permit, "data_acquisition_interlock", "Data Acquisition Interlock",
                      "The Data Acquisition must not be collecting in order to write.");
}

bool RU5::isAcquisitionActive() const {
  const DigitalIO& active = adc.data_acquisition.active;
  // An unset value counts as not collecting; it is tested first so that get is called just on a
  // value that has been set.
  return !active.value.isUnset() && active.value.get();
}

void RU5::init1() {
  AM335X::init1();
  // The first number of a pad is an offset from the control module's base, the second the value to
  // write: the first entry puts 0x15 at 0x44E10994.
  for (const auto& pad : kRu5Pads) pin::mux(kRu5ControlModule + pad[0], pad[1]);
  // Both lines are driven by this device, the range gain line from applyRange, so they have to be
  // outputs.
  for (unsigned line : {kOutputLine, kRangeGainLine}) gpio_1[line].output_enable.value.set(true);
}

// The labels and colors are set after the base class has done its own part of this stage.
void RU5::init3() {
  AM335X::init3();
  field.label.set(std::string("Probe Field"));
  field.color.set(std::string("blue"));
  temperature.label.set(std::string("Probe Temperature"));
  temperature.color.set(std::string("red"));
  temperature.format.set(std::string(".2f"));
  conversion_clock.clock.label.set(std::string("Conversion Frequency"));
  conversion_clock.clock.dropdown.value.set(true);
}

void RU5::onInitialized() {
  // Here and for the range and sample period below, the handler is connected first and then called
  // once by hand, because a value that is already set would not announce itself as a change.
  conversion_clock.clock.value.get(EVENT_VALUE_CHANGED).connect([this] { followConversionClock(); });
  followConversionClock();
  range.value.get(EVENT_VALUE_CHANGED).connect([this] { applyRange(); });
  applyRange();
  applyUnits();
  adc.sample_frequency.value.get(EVENT_VALUE_CHANGED).connect([this] { updatePeriod(); });
  updatePeriod();
  // Just the voltage options depend on their permission for being shown; the other units are left
  // visible.
  for (SelectIO* select : {&probe_field_units, &probe_temperature_units})
    for (IOBase* option : select->options())
      if (std::string(option->getName()) == "v") {
        option->writable.get(EVENT_VALUE_CHANGED).connect([option] { followWritable(*option); });
        // A mode that allows it already at the start shows it from there on.
        followWritable(*option);
      }
  // The probe is enabled last, after its gain, conversions and units have been applied.
  probe_a.enable();
}

// The frequency is taken from the ADC's own selection, not copied from the clock value that
// announced the change.
void RU5::followConversionClock() { adc.conversion_frequency.value.set(adc.selectedConversionFrequency()); }

// The tooltip's period follows the sample period, formatted as text.
void RU5::updatePeriod() { figure_tooltip.period.value.set(ru5_period_text(adc.sample_period.value.get())); }

// Hidden is the exact opposite of writable, so an option the user may not choose is not displayed.
void RU5::followWritable(IOBase& option) { option.hidden.set(!option.writable.get()); }

// Combines two gains. Range "0" uses neither and spans 28 kG; "1" uses the probe's 4x for 28 / 4 =
// 7 kG; "2" the x10 amplifier for 2.8 kG; "3" both, for 28 / 40 = 0.7 kG, which is 700 G. The ADC
// is stopped first, so no samples are taken while frontend and gains disagree.
void RU5::applyRange() {
  adc.stop();
  const std::string selected = range.value.get();
  field.frontend.value.set(selected);
  // Temperature has a single frontend, named "0", whatever the field range.
  temperature.frontend.value.set("0");
  range_gain_line.command.value.set(ru5_amplified(selected));
  probe_a.gain.value.set(ru5_probe_4x(selected));
  // Runs after the gain is set, and before restartADC rebuilds the lookup tables.
  probe_a.applyConversions();
  restartADC();
}

// Works from the selected labels, such as "kG", not the option names, so the comparisons below
// must match the label texts exactly.
void RU5::applyUnits() {
  adc.stop();
  const std::string field_unit = probe_field_units.getSelectedLabel();
  field.units.set(field_unit);
  // The field table is kept in gauss for all units but volts; mT, T and kG are handled as display
  // units.
  field.lut_units.value.set(std::string(field_unit == "V" ? "V" : "G"));
  figure_tooltip.value_unit.value.set(field_unit);
  // Small fields would vanish in fixed notation with the larger units: 0.1 G is 0.00001 T, which
  // "+.4f" shows as zero and "+.4e" keeps.
  field.format.set(std::string(field_unit == "T" || field_unit == "kG" ? "+.4e" : "+.4f"));
  const std::string temperature_unit = probe_temperature_units.getSelectedLabel();
  temperature.units.set(temperature_unit);
  // The temperature table, unlike the field's, is kept in the selected unit itself.
  temperature.lut_units.value.set(temperature_unit);
  restartADC();
}

void RU5::restartADC() {
  // The firmware converts through the tables as they are when it converts,
  // and the inbox refreshes stale tables only after a poll that hands
  // packets on, which the discarding poll after the reset is not: without
  // this the first values after the restart would carry the old conversion
  // under the new units. The ADC is stopped meanwhile: no poll hands packets on.
  for (AnalogInIO* input : {&field, &temperature}) input->refreshLookupTable();
  // The callers have already stopped the ADC. The reset comes before the start, so acquisition
  // begins anew with the refreshed tables.
  adc.reset();
  adc.start();
}

// ------------------------------------------------------------------ pages

HTML& RU5::renderValueHTML(HTML& element) const {
  for (const SelectIO* select : {&probe_field_units, &probe_temperature_units, &range})
    select->renderPreviewHTML(element).addClass("bp5-inline compact");
  field.renderPreviewHTML(element).addClass("bp5-inline bp5-large");
  temperature.renderPreviewHTML(element).addClass("bp5-inline");
  return element;
}

HTML& RU5::renderLinksHTML(HTML& element) const {
  HTML& plot = element.addChild("div");
  plot.setAttribute("path", getPath() + "/plot")
      .setAttribute("icon", "timeline-line-chart")
      .setAttribute("label", "Field Probe Plot");
  HTML& figure = plot.addChild("figure");
  // The figure is tied to figure_tooltip by its path, so the period and unit that updatePeriod and
  // applyUnits store there reach this plot.
  figure.setAttribute("class", "column grow-1")
      .setAttribute("line-settings-area", false)
      .setAttribute("bottom-axis-label-visible", true)
      .setAttribute("bottom-axis-domain-mode", "fixed_soft")
      .setAttribute("bottom-axis-rounded", true)
      .setAttribute("bottom-axis-domain-min", 0)
      .setAttribute("bottom-axis-domain-max", 0.001)
      .setAttribute("right-axis-label-visible", true)
      .setAttribute("right-axis-label-text", "Magnetic Field")
      .setAttribute("right-axis-format", ".4g")
      .setAttribute("right-axis-domain-mode", "fixed_soft")
      .setAttribute("right-axis-padding", 80)
      .setAttribute("right-axis-domain-min", -1)
      .setAttribute("right-axis-domain-max", 1)
      .setAttribute("grid-visible-x", true)
      .setAttribute("grid-visible-y", true)
      .setAttribute("tooltip-data-path", figure_tooltip.getPath());
  field.renderDataSourceHTML(figure, true);
  // The tables follow the plot, and the base class adds its links last.
  renderTablesHTML(element);
  return AM335X::renderLinksHTML(element);
}

// Gathers the settings of the probe, the ADC and the monitor output on one page; range and units
// are not here but in renderValueHTML.
HTML& RU5::renderConfigurationHTML(HTML& element) const {
  probe_a.renderDetailsHTML(element);
  adc.renderSeriesConfiguration(element);
  adc.offset_correction.renderDetailsHTML(element);
  adc.data_acquisition.renderDetailsHTML(element);
  dac.renderDetailsHTML(element);
  return element;
}
