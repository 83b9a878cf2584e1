#include "products/NZ8.h"

#include <atomic>
#include <cstdio>
#include <string>

#include "core/AdminManager.h"
#include "core/NodeFactory.h"
#include "core/member.h"
#include "devices/CurrentInput.h"
#include "formats/FigureSettings.h"
#include "formats/HTML.h"
#include "std/pin.h"

namespace {

NodeFactory::Registration<NZ8> NZ8_registration("nz8");
NodeFactory::Registration<NZ8> NZ8_class_registration("NZ8");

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

// The columns of the dose controller's control points, in their order.
constexpr const char* kNz8PointColumns[] = {
    "spot_no",
    "layer_id",
    "ic3_dose_target",
    "ic3_dose_timeout",
    "ic3_current_high_cmd",
    "ic3_current_low_cmd",
    "ic3_current_high_est",
    "ic3_current_low_est",
    "beam_off",
    "map_checksum",
    "ic3_current_high_cmd_pru",
    "ic3_current_low_cmd_pru",
    "ic3_current_high_est_first",
    "ic3_current_high_est_second",
    "ic3_current_low_est_first",
    "ic3_current_low_est_second",
    "ic3_current_cmd",
    "measured_dose",
    "measured_time",
    "measured_time_rate",
    "target_dose_rate_first",
    "target_dose_rate_second",
    "measured_dose_rate_first",
    "measured_dose_rate_second",
    "measured_duty_cycle_binary",
};

std::string nz8_point_columns() {
  std::string joined;
  for (const char* name : kNz8PointColumns) joined += (joined.empty() ? "" : ",") + std::string(name);
  return joined;
}

VTree nz8_defaults(const VTree& tree) {
  return VTree()
      .set("label", "NZ8")
      .set("detail", "Four channel precision electrometer.")
      .set("pruss/pru0/install/value", "nz8_pru0")
      .set("pruss/pru1/install/value", "zek5_pru1")
      .set("adc/active_channels/value", "4")
      .set("control_point_table/ordered_column_names/value", nz8_point_columns())
      .set("high_voltage/widget/hidden", "false")
      .merge(tree);
}

// One interlock on a state text, built as every state interlock of the product.
VTree nz8_state_interlock(Vertex* permit, const char* name, const char* label, const char* detail,
                          const char* safe_state, bool enabled) {
  VTree tree = member::tree(permit, name, label, detail)
                   .set("safe_state/value", safe_state)
                   .set("unsafe_state/value", "")
                   .set("condition_time/value", "0.0");
  if (!enabled) tree.set("enabled/value", "false");
  return tree;
}

constexpr const char* kHvStateLabel = "High Voltage State";
constexpr const char* kHvStateDetail = "The high voltage must be in the safe state to deliver dose.";
constexpr const char* kSensorStateLabel = "Environment Sensor State";
constexpr const char* kSensorStateDetail = "The environment sensor must be in the safe state to deliver dose.";
constexpr const char* kDoseStateLabel = "Dose Controller State Interlock";
constexpr const char* kDoseStateDetail = "The dose controller must be in the safe state to close.";

std::string microseconds_text(double microseconds) {
  char text[64];
  std::snprintf(text, sizeof text, "%f", microseconds);
  return text;
}

}  // namespace

NZ8::NZ8(const VTree& tree)
    : ZEK5(nz8_defaults(tree)),
      range_lines{&gp_line_13, &gp_line_14, &gp_line_15},
      inputs{&adc.channels[0], &adc.channels[1], &adc.channels[2], &adc.channels[3]},
      channel_sum(member::tree(&adc, "channel_sum", "Channel Sum", "The sum of all input channels.")
                      .set("color", "white")
                      .set("symbol", "is")
                      .set("overrange/hidden", "false")
                      .set("readonly", "true"),
                  adc.offset_correction),
      channel_sum_widget(member::tree(this, "channel_sum_widget")
                             .set("label_widget/value", "SUM")
                             .set("unit_widget/value", "nA")
                             .set("format_widget/value", "{0:+.4f}")
                             .set("row_widget/value", "0")
                             .set("hidden", "false")),
      range(current_input::range_tree(this)),
      adc_unit(current_input::unit_tree(this)),
      quadrant_detector(VTree(this), *inputs[0], *inputs[1], *inputs[2], *inputs[3], channel_sum),
      dose_controller(VTree(this), *admin, control_point_table, quadrant_detector),
      stopping_hv_state_interlock(nz8_state_interlock(&dose_controller.stopping_permit, "hv_state_interlock",
                                                      kHvStateLabel, kHvStateDetail, "enabled", false),
                                  high_voltage.state),
      pausing_hv_state_interlock(nz8_state_interlock(&dose_controller.pausing_permit, "hv_state_interlock",
                                                     kHvStateLabel, kHvStateDetail, "enabled", false),
                                 high_voltage.state),
      stopping_environment_sensor_state_interlock(
          nz8_state_interlock(&dose_controller.stopping_permit, "environment_sensor_state_interlock",
                              kSensorStateLabel, kSensorStateDetail, "ready", false),
          digital_expansion.environmental_sensor.state),
      pausing_environment_sensor_state_interlock(
          nz8_state_interlock(&dose_controller.pausing_permit, "environment_sensor_state_interlock",
                              kSensorStateLabel, kSensorStateDetail, "ready", false),
          digital_expansion.environmental_sensor.state),
      hv_transient_test(VTree(&dose_controller.safety_test).set("name", "hv_transient_test"), high_voltage,
                        &adc.integrator),
      adc_test(member::tree(this, "adc_test", "ADC Test", "Tests analog in signals")
                   .set("icon", "form")
                   .set("fail_notification/value", "false")
                   .set("fail_notification/hidden", "true")),
      channel_1_wf_counter(VTree(&adc_test).set("name", "channel_1_wf_counter"), *inputs[0]),
      channel_2_wf_counter(VTree(&adc_test).set("name", "channel_2_wf_counter"), *inputs[1]),
      channel_3_wf_counter(VTree(&adc_test).set("name", "channel_3_wf_counter"), *inputs[2]),
      channel_4_wf_counter(VTree(&adc_test).set("name", "channel_4_wf_counter"), *inputs[3]),
      calibration(VTree(this).set("name", "calibration"), *this),
      workspace(member::tree(this, "workspace", "Workspace").set("hidden", "true")),
      relay_b_dose_controller_state_interlock(
          nz8_state_interlock(&relay_b.permit, "dose_controller_state_interlock", kDoseStateLabel, kDoseStateDetail,
                              "dosing", true),
          dose_controller.state),
      relay_a_dose_controller_state_interlock(
          nz8_state_interlock(&relay_a.permit, "dose_controller_state_interlock", kDoseStateLabel, kDoseStateDetail,
                              "dosing", true),
          dose_controller.state) {
  // The range lines switch the front ends' gain: the range select drives them.
  for (GPIOModule::Channel* line : range_lines) line->claimFor(*this);
  current_input::addRangeOptions(range, kNz8Ranges, range_options_);
  for (AnalogInIO* input : inputs) current_input::addFrontends(*input, kNz8Ranges, frontends_);
  for (const current_input::Unit& u : current_input::kUnits) {
    VTree option = VTree(&adc_unit).set("name", u.name).set("label", u.label);
    // Volts at the converter are for development only.
    if (std::string(u.name) == "v") option.set("permissions", "develop").set("hidden", "true");
    unit_options_.push_back(std::make_unique<ButtonIO>(option));
  }

  const char* const channel_labels[kInputs] = {"Channel 1 A", "Channel 2 B", "Channel 3 C", "Channel 4 D"};
  const char* const dac_labels[kInputs] = {"Analog Output A", "Analog Output B", "Analog Output C",
                                           "Analog Output D"};
  for (std::size_t i = 0; i < kInputs; ++i) {
    inputs[i]->label.set(channel_labels[i]);
    inputs[i]->symbol.set("i" + std::to_string(i + 1));
    inputs[i]->integrator.symbol.set("q" + std::to_string(i + 1));
    dac.channel[i]->label.set(dac_labels[i]);
  }
  adc.integrator.symbol.set("qs");
  for (std::size_t i = kInputs; i < dac.channel.size(); ++i) dac.channel[i]->hidden.set(true);
  adc.data_acquisition.addChannel(channel_sum);

  get(EVENT_NODE_INITIALIZED).connect([this] { onInitialized(); });
  pruss.get(PRUICSS::EVENT_SHARED_RAM_CLEARED).connect([this] { onSharedRAMCleared(); });
  ft3.process_signal.value.get(EVENT_VALUE_CHANGED).connect([this] { updateBeamIntensityFlag(); });
}

NZ8::~NZ8() = default;

std::size_t NZ8::activeInputs() const {
  const std::size_t active = adc.active_channels.value.get();
  return active < kInputs ? active : kInputs;
}

void NZ8::onInitialized() {
  for (std::size_t i = 0; i < activeInputs(); ++i) {
    AnalogInIO& channel = *inputs[i];
    channel.zero_offset.units.set("nA");
    channel.zero_offset.format.set(".7~g");
    channel.integrator.units.set("C");
  }
  adc_unit.value.get(EVENT_VALUE_CHANGED).connect([this] { applyUnits(); });
  applyUnits();
  range.value.get(EVENT_VALUE_CHANGED).connect([this] { applyRange(); });
  applyRange();
  adc.conversion_frequency.value.get(EVENT_VALUE_CHANGED).connect([this] { onConversionFrequency(); });
  updateDeltaTime();
  adc.sample_frequency.value.get(EVENT_VALUE_CHANGED).connect([this] { onSampleFrequency(); });
  updateSamplePeriod();
  inputs[3]->value.get(EVENT_VALUE_CHANGED).connect([this] { updateChannelSum(); });
  addRoutine(
      kLcdPeriodMs,
      [this] {
        if (!channel_sum.value.isUnset()) channel_sum_widget.updateText(channel_sum.value.get());
      },
      kLcdPriority);
  // The volt option shows only while the policy lets it be written.
  ButtonIO& volts = *unit_options_.back();
  auto follow = [&volts] { volts.hidden.set(!volts.writable.get()); };
  volts.writable.get(EVENT_VALUE_CHANGED).connect(follow);
  follow();
}

// ------------------------------------------------------------------ range and units

unsigned NZ8::rangeCode() const { return current_input::range_index(kNz8Ranges, range.getSelectedName()); }

void NZ8::applyRange() {
  adc.stop();
  // Puts back what it found: a lock held by a firmware installation stays.
  ControllerBase::RegisterLock held(&dose_controller);
  const std::string name = range.value.isUnset() ? std::string() : range.value.get();
  for (std::size_t i = 0; i < activeInputs(); ++i) inputs[i]->frontend.value.set(name);
  const unsigned code = rangeCode();
  for (unsigned bit = 0; bit < range_lines.size(); ++bit) {
    GPIOModule::Channel& line = *range_lines[bit];
    line.output_enable.value.set(true);
    line.command.value.set(((code >> bit) & 1u) != 0);
  }
  adc.reset();
  adc.start();
}

void NZ8::applyUnits() {
  adc.stop();
  const std::string units = adc_unit.getSelectedLabel();
  for (std::size_t i = 0; i < activeInputs(); ++i) current_input::apply_units(*inputs[i], units);
  channel_sum.units.set(units);
  channel_sum.format.set(inputs[0]->format.get());
  channel_sum_widget.unit_widget.value.set(units == "\u00b5A" ? std::string("uA") : units);
  workspace.figure_tooltip.time_unit.value.set(std::string("\u00b5s"));
  workspace.figure_tooltip.value_unit.value.set(units);
  adc.reset();
  adc.start();
}

// ------------------------------------------------------------------ rates

void NZ8::updateDeltaTime() {
  const double conversion = adc.conversion_frequency.value.get();
  if (conversion <= 0) return;
  const double microseconds = 1000000.0 / conversion;
  dose_controller.delta_time.value.set(microseconds);
}

void NZ8::onConversionFrequency() {
  AnalogIO& conversion = adc.conversion_frequency;
  // The handler runs again for the raised value.
  if (conversion.value.get() < kMinConversionFrequency) {
    conversion.value.set(kMinConversionFrequency);
    return;
  }
  const double cf = conversion.value.get();
  AnalogIO& sample = adc.sample_frequency;
  if (sample.value.get() > cf)
    sample.value.set(cf);
  else if (sample.value.isUnset())
    sample.value.set(sample.value.get());
  updateDeltaTime();
}

void NZ8::onSampleFrequency() {
  AnalogIO& sample = adc.sample_frequency;
  const double cf = adc.conversion_frequency.value.get();
  const double sf = sample.value.get();
  double clamped = sf < kMinSampleFrequency ? kMinSampleFrequency : sf;
  if (cf > 0 && clamped > cf) clamped = cf;
  // The handler runs again for the clamped value.
  if (clamped != sf || sample.value.isUnset()) {
    sample.value.set(clamped);
    return;
  }
  updateSamplePeriod();
}

void NZ8::updateSamplePeriod() {
  const double sf = adc.sample_frequency.value.get();
  if (sf <= 0) return;
  workspace.figure_tooltip.period.value.set(microseconds_text(1000000.0 / sf));
}

// ------------------------------------------------------------------ channel sum

void NZ8::updateChannelSum() {
  const std::uint64_t time = inputs[3]->value.timestamp();
  const float a = inputs[0]->value.get();
  const float b = inputs[1]->value.get();
  const float c = inputs[2]->value.get();
  const float d = inputs[3]->value.get();
  channel_sum.value.setAlwaysAt(((a + b) + c) + d, time);
  bool over = false;
  for (const AnalogInIO* input : inputs) {
    if (!input->overrange.value.isUnset() && input->overrange.value.get()) {
      over = true;
      break;
    }
  }
  if (channel_sum.overrange.value.isUnset() || channel_sum.overrange.value.get() != over)
    channel_sum.overrange.value.setAlwaysAt(over, time);
  adc.data_acquisition.poll();
}

// ------------------------------------------------------------------ shared RAM

void NZ8::onSharedRAMCleared() {
  std::uint8_t* shared = pruss.shared_ram.load(std::memory_order_acquire);
  if (!shared) return;
  if (!dose_controller.registers()) dose_controller.attachRegisters(shared + kControllerBlock);
  updateBeamIntensityFlag();
}

void NZ8::updateBeamIntensityFlag() {
  std::uint8_t* shared = pruss.shared_ram.load(std::memory_order_acquire);
  if (shared)
    for (std::uint32_t i = 0; i < kBeamIntensityBytes; ++i)
      std::atomic_ref<std::uint8_t>(shared[kBeamIntensityFlag + i]).store(0, std::memory_order_release);
  const SelectIO& signal = ft3.process_signal;
  if (!signal.value.isUnset() && signal.value.get() == "out_beam_intensity") {
    if (shared) std::atomic_ref<std::uint8_t>(shared[kBeamIntensityFlag]).store(1, std::memory_order_release);
  } else {
    // The PWM output that ft3 can carry comes back; before the module's
    // registers are mapped (the first shared-RAM clear) there is none to restore.
    if (pwm_0.isMapped()) pwm_0.writeCompareB();
  }
}

// ------------------------------------------------------------------ pins

void NZ8::resetPinModes() {
  ZEK5::resetPinModes();
  for (std::uint32_t pad : kRangePads) pin::mux(pad, kRangePadMode);
}

// ------------------------------------------------------------------ pages

HTML& NZ8::renderChildHTML(HTML& element) const {
  HTML& figure = element.addChild("figure");
  figure.setAttribute("class", "column grow-1");
  FigureSettings{.bottom_max = 1, .right_label = "Input Current"}.apply(figure);
  figure.setAttribute("tooltip-data-path", workspace.figure_tooltip.getPath());
  for (const AnalogInIO* input : inputs) input->renderDataSourceHTML(figure, true);
  return element;
}

HTML& NZ8::renderLayoutHTML(HTML& element) const {
  HTML& column = element.addColumn("gaps grow-1");
  renderChildHTML(column);
  high_voltage.renderChartHTML(column.addRow("gaps grow-1"));
  digital_expansion.environmental_sensor.renderSensorPlotsHTML(column.addRow("gaps grow-1"));
  return column;
}

HTML& NZ8::renderValueHTML(HTML& element) const {
  range.renderPreviewHTML(element).addClass("bp5-inline");
  adc_unit.renderPreviewHTML(element).addClass("bp5-inline bp5-small");
  ZEK5::renderValueHTML(element);
  channel_sum.renderPreviewHTML(element).addClass("bp5-inline bp5-large");
  return element;
}

HTML& NZ8::renderConfigurationHTML(HTML& element) const {
  ZEK5::renderConfigurationHTML(element);
  quadrant_detector.renderDetailsHTML(element);
  return element;
}

HTML& NZ8::renderLinksHTML(HTML& element) const {
  HTML& plot = element.addDiv("");
  plot.setAttribute("path", getPath() + "/plot")
      .setAttribute("icon", "timeline-line-chart")
      .setAttribute("label", "Current Input Plot");
  renderChildHTML(plot);
  HTML& quadrant = element.addDiv("");
  quadrant.setAttribute("path", getPath() + "/quadrant")
      .setAttribute("icon", "grid-view")
      .setAttribute("label", "Quadrant Plots");
  quadrant_detector.renderLayoutHTML(quadrant);
  HTML& aux = element.addDiv("");
  aux.setAttribute("path", getPath() + "/aux-plots").setAttribute("icon", "temperature").setAttribute("label", "Auxilary Plots");
  renderLayoutHTML(aux);
  return AM335X::renderLinksHTML(element);
}
