/*
 * Assembles the RZ6 product on top of the ZEK5 board: two Hall probes with a field and a
 * temperature input each, two target inputs, and the range, unit, calibration and motion control
 * nodes around them. Selections act through value events. A range or unit change stops the ADC,
 * rewrites front ends, gains, units and lookup tables, and starts it again, while a port change of
 * the I2C switch hands the shared bus from one probe to the other. The constructor builds the
 * nodes and option buttons; init3 labels the channels and applies range, units and port once, so
 * the start state agrees with the selections.
 */
#include "products/RZ6.h"

#include <string>

#include "core/NodeFactory.h"
#include "core/member.h"
#include "devices/I2CBus.h"
#include "formats/HTML.h"

// Constructed during static initialization, which makes the product known to the factory under the
// name "rz6".
NodeFactory::Registration<RZ6> RZ6_registration("rz6");

namespace {

// The defaults form the base onto which the caller's tree is merged, and the result is what the
// ZEK5 constructor receives.
VTree rz6_defaults(const VTree& tree) {
  return VTree()
      .set("label", "RZ6")
      .set("detail", "RZ6 Product")
      .set("pruss/pru0/install/value", "rz6_pru0")
      .set("pruss/pru1/install/value", "zek5_pru1")
      .set("high_voltage/hidden", "true")
      .set("adc/conversion_frequency/value", "30000")
      .merge(tree);
}

// The name is the value a select stores and the code compares; the label is the text shown. A
// develop option starts hidden and carries the develop permission.
struct Rz6Option {
  const char* name;
  const char* label;
  bool develop;
};
// The names double as front end names: each field front end is named after the entry at its own
// index, and applyRange selects it by the range's value. The table therefore needs at least
// kFieldRanges entries, and a renamed option must be renamed in the two gain tests below as well.
constexpr Rz6Option kRz6RangeOptions[] = {{"0", "28kG", false}, {"1", "7kG", false}, {"2", "2.8kG", false},
                                          {"3", "700G", false}};
// applyUnits compares the labels, not the names, so changing the text "V", "kG" or "T" here also
// changes which table unit and number format it picks.
constexpr Rz6Option kRz6FieldUnitOptions[] = {
    {"g", "G", false}, {"kg", "kG", false}, {"mt", "mT", false}, {"t", "T", false}, {"v", "V", true}};
constexpr Rz6Option kRz6TemperatureUnitOptions[] = {
    {"f", "\u00b0F", false}, {"c", "\u00b0C", false}, {"k", "K", false}, {"v", "V", true}};

// The switch routes port 0 to probe B's connector and port 1 to probe A's.
VTree rz6_switch(I2CBus& bus) {
  return member::tree(&bus, "i2c_switch")
      .set("active_port/0/label", "Channel B")
      .set("active_port/1/label", "Channel A")
      .set("active_port/2/hidden", "true")
      .set("active_port/3/hidden", "true");
}

VTree rz6_select(Vertex* owner, const char* name, const char* label, const char* detail, const char* value) {
  return member::tree(owner, name, label, detail)
      .set("store", "config")
      .set("permissions", "protected")
      .set("value", value);
}

VTree rz6_frontend(AnalogInIO& input, const char* name) { return VTree(&input.frontend).set("name", name); }

std::array<std::unique_ptr<INAFrontendIO>, RZ6::kFieldRanges> rz6_field_frontends(AnalogInIO& input) {
  std::array<std::unique_ptr<INAFrontendIO>, RZ6::kFieldRanges> frontends;
  // The front ends are built in table order, so index 2 becomes the front end "2" that serves the
  // 2.8kG range.
  for (std::size_t i = 0; i < frontends.size(); ++i)
    frontends[i] = std::make_unique<INAFrontendIO>(rz6_frontend(input, kRz6RangeOptions[i].name), input);
  return frontends;
}

// The x10 input gain on "2" and "3", the probes' 4x gain on "1" and "3".
bool rz6_amplified(const std::string& range) { return range == "2" || range == "3"; }
// The two gains multiply, which gives the full scales in the option table: 28 kG at gain 1 on "0",
// 28 / 4 = 7 kG on "1", 28 / 10 = 2.8 kG on "2", and 28000 / 40 = 700 G on "3".
bool rz6_probe_4x(const std::string& range) { return range == "1" || range == "3"; }

// Each of these writes happens only when the value differs.
template <typename F, typename V>
void rz6_set(F& field, const V& value) {
  // An unset field is written without being read first, so the first value always goes in.
  if (field.isUnset() || field.get() != value) field.set(value);
}

}  // namespace

// Probe A uses ADC channels 4 (field), 6 (temperature) and 3 (target), probe B channels 0, 2 and
// 1, which leaves 5 and 7 as spares. Calibration and the motion controller are handed objects set
// up here, so they depend on those being constructed before them.
RZ6::RZ6(const VTree& tree)
    : ZEK5(rz6_defaults(tree)),
      range_gain_lines{&gpio_0[11], &gpio_1[30]},
      probe_a_field(adc.channels[4]),
      probe_a_temperature(adc.channels[6]),
      target_a(adc.channels[3]),
      probe_b_field(adc.channels[0]),
      probe_b_temperature(adc.channels[2]),
      target_b(adc.channels[1]),
      spare_1(adc.channels[5]),
      spare_2(adc.channels[7]),
      i2c_switch(rz6_switch(i2c2)),
      probe_a(member::tree(this, "probe_a", "Probe A"), i2c2, probe_a_field, probe_a_temperature),
      probe_b(member::tree(this, "probe_b", "Probe B"), i2c2, probe_b_field, probe_b_temperature),
      range(rz6_select(this, "range", "Input Range", "The input range for the magnetic field measurement.", "0")),
      probe_field_units(rz6_select(this, "probe_field_units", "Magnetic Field Units",
                                   "The user selected units for magnetic field measurements.", "g")),
      probe_temperature_units(rz6_select(this, "probe_temperature_units", "Temperature Units",
                                         "The user selected units for temperature measurements.", "c")),
      probe_a_field_frontends(rz6_field_frontends(probe_a_field)),
      probe_a_temperature_frontend(rz6_frontend(probe_a_temperature, "0"), probe_a_temperature),
      target_a_frontend(rz6_frontend(target_a, "0"), target_a),
      probe_b_field_frontends(rz6_field_frontends(probe_b_field)),
      probe_b_temperature_frontend(rz6_frontend(probe_b_temperature, "0"), probe_b_temperature),
      target_b_frontend(rz6_frontend(target_b, "0"), target_b),
      calibration(member::tree(this, "calibration"), *this),
      motion_controller(member::tree(this, "motion_controller", "Motion Controller"), *admin, control_point_table,
                        target_a, probe_a_field),
      workspace(member::tree(this, "workspace", "Workspace")) {
  // Each button is created with the select as its parent, but options_ owns it and keeps it alive
  // for the life of the product.
  auto add_options = [this](SelectIO& select, const auto& options) {
    for (const Rz6Option& option : options) {
      VTree button = VTree(&select).set("name", option.name).set("label", option.label);
      if (option.develop) button.set("permissions", "develop").set("hidden", "true");
      options_.push_back(std::make_unique<ButtonIO>(button));
    }
  };
  add_options(range, kRz6RangeOptions);
  add_options(probe_field_units, kRz6FieldUnitOptions);
  add_options(probe_temperature_units, kRz6TemperatureUnitOptions);
  // Both unit selects share one handler, since applyUnits renews field and temperature units in a
  // single stop and start of the ADC.
  for (SelectIO* units : {&probe_field_units, &probe_temperature_units})
    units->value.get(EVENT_VALUE_CHANGED).connect([this] { applyUnits(); });
  pinMuxI2C2();
  // The motion registers lie in the PRU shared RAM, so they are attached only on the event that
  // reports this memory as cleared.
  pruss.get(PRUICSS::EVENT_SHARED_RAM_CLEARED).connect([this] { attachMotionRegisters(); });
  get(EVENT_NODE_INITIALIZED).connect([this] { watchConversionFrequency(); });
}

RZ6::~RZ6() = default;

void RZ6::init3() {
  Node::init3();
  struct Labelled {
    AnalogInIO* input;
    const char* label;
    const char* colour;
    bool temperature;
  };
  const Labelled labelled[] = {{&probe_a_field, "Probe Field A", "blue", false},
                               {&probe_a_temperature, "Probe Temperature A", "indigo", true},
                               {&target_a, "Target Channel A", "cobalt", false},
                               {&probe_b_field, "Probe Field B", "red", false},
                               {&probe_b_temperature, "Probe Temperature B", "violet", true},
                               {&target_b, "Target Channel B", "rose", false},
                               {&spare_1, "Unused 1", "white", false},
                               {&spare_2, "Unused 2", "white", false}};
  for (const Labelled& entry : labelled) {
    rz6_set(entry.input->label, std::string(entry.label));
    rz6_set(entry.input->color, std::string(entry.colour));
    // The degree sign is only a starting value, as applyUnits below writes the selected
    // temperature unit over units and lut_units. The two-decimal format stays, because applyUnits
    // leaves the format of the temperature inputs alone.
    if (entry.temperature) {
      rz6_set(entry.input->units, std::string("\u00b0C"));
      rz6_set(entry.input->lut_units.value, std::string("\u00b0C"));
      rz6_set(entry.input->format, std::string(".2f"));
    }
  }
  for (AnalogInIO* spare : {&spare_1, &spare_2}) rz6_set(spare->hidden, true);

  // Although hidden and labelled unused, this input has a job: it sits on channel 7, and each
  // change of its value polls the data acquisition.
  spare_2.value.get(EVENT_VALUE_CHANGED).connect([this] { adc.data_acquisition.poll(); });

  // The outputs are crossed: DAC channel 0 is labelled B and channel 1 is labelled A. Further
  // channels are hidden.
  for (std::size_t i = 0; i < dac.channel.size(); ++i) {
    if (i == 0) {
      rz6_set(dac.channel[i]->label, std::string("Analog Output B"));
    } else if (i == 1) {
      rz6_set(dac.channel[i]->label, std::string("Analog Output A"));
    } else {
      rz6_set(dac.channel[i]->hidden, true);
    }
  }

  // The subscription covers later changes only, so the range in force now is applied by a direct
  // call.
  range.value.get(EVENT_VALUE_CHANGED).connect([this] { applyRange(); });
  applyRange();

  // The volt option is visible exactly while it is writable, which replaces the fixed hidden flag
  // it got in the constructor.
  for (SelectIO* units : {&probe_field_units, &probe_temperature_units})
    for (IOBase* option : units->options())
      if (std::string(option->getName()) == "v") {
        option->writable.get(EVENT_VALUE_CHANGED).connect(
            [option] { rz6_set(option->hidden, !option->writable.get()); });
        // A mode that already grants writing at the start shows it from there on.
        rz6_set(option->hidden, !option->writable.get());
      }

  applyUnits();

  i2c_switch.active_port.value.get(EVENT_VALUE_CHANGED).connect([this] { selectProbe(); });
  selectProbe();

  const StateIO<int>& map = control_point_table.configuration_load_state;
  // Subscribing comes before loadFileXML, so a state change during the load is not missed. The
  // direct call at the end covers a state that already reads 2 by then.
  start_points_ = control_point_table.configuration_load_state.value.get(EVENT_VALUE_CHANGED).connect(
      [this] { loadStartPoints(); });
  if (!map.value.isUnset() && map.value.get() == 1) control_point_table.loadFileXML();
  loadStartPoints();
}

void RZ6::loadStartPoints() {
  const StateIO<int>& map = control_point_table.configuration_load_state;
  // This may be called at any state: until the state reads 2 it returns without doing anything,
  // and a later change of the state calls it again.
  if (map.value.isUnset() || map.value.get() != 2) return;
  start_points_();
  control_point_table.loadPoints();
}

// ------------------------------------------------------------------ PRU and timing

void RZ6::attachMotionRegisters() {
  if (!pruss.isSharedRAMMapped()) return;
  // The motion block starts kMotionControllerBlock past the mapped base. The acquire load makes
  // writes done before a release store of the pointer visible here.
  motion_controller.attachRegisters(pruss.shared_ram.load(std::memory_order_acquire) + kMotionControllerBlock);
}

void RZ6::watchConversionFrequency() {
  adc.conversion_frequency.value.get(EVENT_VALUE_CHANGED).connect([this] { applyConversionFrequency(); });
  // The starting frequency goes straight to setDeltaTime; later changes pass through
  // applyConversionFrequency and its minimum.
  setDeltaTime(adc.conversion_frequency.value.get());
}

void RZ6::applyConversionFrequency() {
  const double frequency = adc.conversion_frequency.value.get();
  // The change notifies again and comes back here with the minimum.
  if (frequency < kMinConversionHz) {
    adc.conversion_frequency.value.set(kMinConversionHz);
    return;
  }
  // The sample rate may not exceed the conversion rate, so a higher one is lowered to match and a
  // lower one is kept.
  if (adc.sample_frequency.value.get() > frequency) adc.sample_frequency.value.set(frequency);
  setDeltaTime(frequency);
}

void RZ6::setDeltaTime(double frequency) {
  // Guards the division below, which turns the frequency into a period in microseconds: 30000 Hz
  // gives 1e6 / 30000, about 33.33.
  if (frequency <= 0.0) return;
  rz6_set(motion_controller.delta_time.value, 1e6 / frequency);
}

// ------------------------------------------------------------------ range, units, probes

void RZ6::applyRange() {
  // Front end, input gain and probe gain have to change together, so the ADC stands still
  // meanwhile; otherwise samples could be taken with some of them old and some new. For range "3",
  // the field inputs get front end "3", both gain lines go on and both probes switch to 4x.
  adc.stop();
  const std::string selected = range.value.get();
  for (AnalogInIO* field : {&probe_a_field, &probe_b_field}) rz6_set(field->frontend.value, selected);
  // These inputs have a single front end, named "0", whatever the field range is.
  for (AnalogInIO* input : {&probe_a_temperature, &target_a, &probe_b_temperature, &target_b})
    rz6_set(input->frontend.value, std::string("0"));
  for (GPIOModule::Channel* line : range_gain_lines) rz6_set(line->command.value, rz6_amplified(selected));
  for (HallProbe* probe : {&probe_a, &probe_b}) rz6_set(probe->gain.value, rz6_probe_4x(selected));
  // The conversions are applied once the front end and probe gain are set, and before the tables
  // are refreshed from them.
  probe_a.applyConversions();
  probe_b.applyConversions();
  // The firmware converts through the tables as they are when it converts,
  // and the board refreshes stale tables only after a poll that hands
  // packets on, which none does while the ADC is stopped.
  for (AnalogInIO& input : adc.channels) input.refreshLookupTable();
  adc.reset();
  adc.start();
}

void RZ6::applyUnits() {
  adc.stop();
  const std::string field_unit = probe_field_units.getSelectedLabel();
  for (AnalogInIO* field : {&probe_a_field, &probe_b_field}) {
    rz6_set(field->units, field_unit);
    // Field tables are kept in volts or gauss only: with kG, mT or T selected, the table unit
    // stays G and just the units field differs.
    rz6_set(field->lut_units.value, std::string(field_unit == "V" ? "V" : "G"));
  }
  // Tesla and kilogauss make small numbers. A field of 1 G is 0.0001 T, which the fixed form would
  // show with one significant digit, while the exponent form keeps five.
  for (AnalogInIO* field : {&probe_a_field, &probe_b_field})
    rz6_set(field->format, std::string(field_unit == "T" || field_unit == "kG" ? "+.4e" : "+.4f"));
  const std::string temperature_unit = probe_temperature_units.getSelectedLabel();
  for (AnalogInIO* temperature : {&probe_a_temperature, &probe_b_temperature}) {
    rz6_set(temperature->units, temperature_unit);
    rz6_set(temperature->lut_units.value, temperature_unit);
  }
  for (AnalogInIO& input : adc.channels) input.refreshLookupTable();
  adc.reset();
  adc.start();
}

void RZ6::selectProbe() {
  // With neither port 0 nor port 1 selected, the function returns and both probes stay as they
  // are.
  HallProbe* routed = nullptr;
  HallProbe* other = nullptr;
  if (i2c_switch.active_port.isSelected(i2c_switch.port_1)) {
    routed = &probe_a, other = &probe_b;
  } else if (i2c_switch.active_port.isSelected(i2c_switch.port_0)) {
    routed = &probe_b, other = &probe_a;
  } else {
    return;
  }
  // Both probes answer at the same addresses: the one that loses the bus
  // leaves it, and the switch routes the other's connector, before that one
  // takes part; and none of it lands in the middle of a bus step, whose
  // transfers (a memory record among them) would otherwise reach the other
  // probe's chips for the probe they were meant for.
  i2c2.betweenSteps([&] {
    // The lambda borrows routed and other by reference, so betweenSteps has to run it before this
    // function returns.
    other->disable();
    i2c_switch.selectPort();
    i2c_switch.writeControl();
    routed->enable();
  });
}

void RZ6::resetPinModes() {
  // The board sets up its pins first, so the two gain lines end up as outputs whatever mode it
  // gave them.
  ZEK5::resetPinModes();
  for (GPIOModule::Channel* line : range_gain_lines) rz6_set(line->output_enable.value, true);
}

// ------------------------------------------------------------------ pages

HTML& RZ6::renderValueHTML(HTML& element) const {
  for (const SelectIO* select : {&probe_field_units, &probe_temperature_units, &range, &i2c_switch.active_port})
    select->renderPreviewHTML(element).addClass("bp5-inline");
  for (const AnalogInIO* field : {&probe_a_field, &probe_b_field})
    field->renderPreviewHTML(element).addClass("bp5-inline bp5-large");
  for (const AnalogInIO* target : {&target_a, &target_b}) target->renderPreviewHTML(element).addClass("bp5-inline");
  return element;
}

HTML& RZ6::renderConfigurationHTML(HTML& element) const {
  probe_a.renderDetailsHTML(element);
  probe_b.renderDetailsHTML(element);
  return ZEK5::renderConfigurationHTML(element);
}

// Draws two inputs against one shared right axis, so both should measure the quantity named in the
// title. The axis limits of 0 to 10 and -1 to 1 are given with the fixed_soft domain mode.
HTML& RZ6::renderFigure(HTML& element, const char* title, const AnalogInIO& first, const AnalogInIO& second,
                        bool line_settings) const {
  HTML& figure = element.addChild("figure");
  figure.setAttribute("class", "column grow-1")
      .setAttribute("line-settings-area", line_settings)
      .setAttribute("bottom-axis-label-visible", true)
      .setAttribute("bottom-axis-domain-mode", "fixed_soft")
      .setAttribute("bottom-axis-rounded", true)
      .setAttribute("bottom-axis-domain-min", 0)
      .setAttribute("bottom-axis-domain-max", 10)
      .setAttribute("right-axis-label-visible", true)
      .setAttribute("right-axis-label-text", title)
      .setAttribute("right-axis-format", ".4g")
      .setAttribute("right-axis-domain-mode", "fixed_soft")
      .setAttribute("right-axis-padding", 80)
      .setAttribute("right-axis-domain-min", -1.0)
      .setAttribute("right-axis-domain-max", 1.0)
      .setAttribute("grid-visible-x", true)
      .setAttribute("grid-visible-y", true);
  first.renderDataSourceHTML(figure, true);
  second.renderDataSourceHTML(figure, true);
  return figure;
}

HTML& RZ6::renderChildHTML(HTML& element) const {
  renderFigure(element, "Magnetic Field", probe_a_field, probe_b_field, true);
  return element;
}

// Adds one page for the field plot and one for the secondary plots, then the tables and the
// processor's own links. The field plot appears on both pages, but only the first asks for the
// line settings area.
HTML& RZ6::renderLinksHTML(HTML& element) const {
  HTML& fields = element.addDiv("");
  fields.setAttribute("path", getPath() + "/fields")
      .setAttribute("icon", "timeline-line-chart")
      .setAttribute("label", "Field Probe Plot");
  renderChildHTML(fields);
  HTML& secondary = element.addDiv("");
  secondary.setAttribute("path", getPath() + "/secondary")
      .setAttribute("icon", "series-add")
      .setAttribute("label", "Secondary Plots");
  HTML& row = secondary.addRow("gaps grow-1");
  renderFigure(row, "Magnetic Field", probe_a_field, probe_b_field, false);
  renderFigure(row, "Temperature", probe_a_temperature, probe_b_temperature, false);
  renderFigure(row, "Channel Voltage", target_a, target_b, false);
  renderTablesHTML(element);
  return AM335X::renderLinksHTML(element);
}
