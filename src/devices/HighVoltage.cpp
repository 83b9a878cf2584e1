#include "devices/HighVoltage.h"

#include <cmath>

#include "core/member.h"
#include "devices/I2CBus.h"
#include "formats/HTML.h"

namespace {

VTree high_voltage_defaults(const VTree& tree) {
  return VTree()
      .set("detail",
           "High voltage power supply controller. Used to configure and monitor the on-board high voltage output. "
           "Includes safety interlocks and dynamic error corrections.")
      .set("icon", "lightning")
      .merge(tree);
}

VTree high_voltage_das(I2CBus& bus, int address, const std::string& prefix) {
  return VTree(&bus)
      .set("name", prefix + "_das")
      .set("label", "High Voltage DAS (" + prefix + ")")
      .set("address/value", std::to_string(address))
      .set("adc_range/value", "true")
      .set("adc_range/store", "calibration")
      .set("dac_range/value", "true")
      .set("dac_range/store", "calibration")
      .set("adc_sample_count/value", "4");
}

VTree high_voltage_eeprom(I2CBus& bus, const std::string& prefix) {
  return VTree(&bus)
      .set("name", prefix + "_eeprom")
      .set("label", "High Voltage Memory (" + prefix + ")")
      .set("detail", "The EEPROM used to store persistent module data.")
      .set("address/value", "84");
}

// An IO with its units and policies.
VTree high_voltage_io(Vertex* owner, const char* name, const char* label, const char* detail, const char* units,
                      const char* value) {
  VTree tree = member::tree(owner, name, label, detail);
  if (units) tree.set("units", units);
  if (value) tree.set("value", value);
  return tree;
}

VTree high_voltage_setting(Vertex* owner, const char* name, const char* label, const char* detail, const char* units,
                           const char* value, const char* store, const char* permissions) {
  return high_voltage_io(owner, name, label, detail, units, value).set("store", store).set("permissions", permissions);
}

VTree high_voltage_interlock(Vertex* permit, const char* name, const char* label, const char* detail, bool enabled) {
  return member::tree(permit, name, label, detail)
      .set("enabled/value", enabled ? "true" : "false")
      .set("condition_time/value", "3");
}

}  // namespace

HighVoltage::HighVoltage(const VTree& tree, I2CBus& bus, int das_address, const std::string& prefix, Mapping mapping)
    : Component(high_voltage_defaults(tree)),
      bus_(bus),
      das_address_(das_address),
      prefix_(prefix),
      _das(high_voltage_das(bus, das_address, prefix)),
      _eeprom(high_voltage_eeprom(bus, prefix)),
      read_button(member::tree(&_eeprom, "read_button", "Read EEMPROM", "Read data off the EEPROM into active memory.")
                      .set("icon", "reset")
                      .set("permissions", "develop")),
      write_button(member::tree(&_eeprom, "write_button", "Write EEMPROM",
                                "Write data to the EEPROM from active memory.")
                       .set("icon", "floppy-disk")
                       .set("confirm", "true")
                       .set("permissions", "develop")),
      pins_(mapping),
      enable_channel_(_das.channels[mapping.enable_output]),
      external_channel_(_das.channels[mapping.external_monitor]),
      internal_channel_(_das.channels[mapping.internal_monitor]),
      current_channel_(_das.channels[mapping.current_monitor]),
      command_channel_(_das.channels[mapping.voltage_command]),
      limit_channel_(_das.channels[mapping.current_limit]),
      auxiliary_command_channel_(_das.channels[mapping.auxiliary_command]),
      auxiliary_monitor_channel_(_das.channels[mapping.auxiliary_monitor]),
      enable_output(enable_channel_.gpo_command),
      widget(member::tree(this, "widget")
                 .set("label_widget/value", "HV")
                 .set("unit_widget/value", "V")
                 .set("format_widget/value", "{0:+.1f}")
                 .set("row_widget/value", "1")),
      serial(high_voltage_setting(this, "serial", "Serial Number", "Serial number of the high voltage module.", nullptr,
                                  nullptr, "calibration", "develop")),
      permit(member::tree(this, "permit", "Enable Permit", "Permit to enable the high voltage module."), enable_output),
      maximum_voltage(high_voltage_io(this, "maximum_voltage", "Maximum Voltage",
                                      "Maximum voltage for the high voltage module.", "V", nullptr)
                          .set("format", "+.0f")
                          .set("readonly", "true")),
      command_voltage(high_voltage_setting(this, "command_voltage", "Command Voltage",
                                           "Command voltage for the high voltage module.", "V", "0", "config",
                                           "protected")),
      drive_enable(high_voltage_setting(this, "drive_enable", "Dynamic Error Correction Enable",
                                        "Enable dynamic high voltage output corrections.", nullptr, "true", "config",
                                        "protected")),
      drive_dampening(high_voltage_setting(this, "drive_dampening", "Error Compensation Dampening",
                                           "The amount of error correction dampening. Between 0 and 1, where 1 is no "
                                           "dampening and 0 is full dampening.",
                                           nullptr, "0.02", "config", "protected")
                          .set("hidden", "true")),
      drive_voltage(high_voltage_io(this, "drive_voltage", "Drive Voltage",
                                    "The corrected driving voltage for the high voltage module.", "V", "0")
                        .set("readonly", "true")
                        .set("hidden", "true")),
      monitor_voltage_internal(high_voltage_io(this, "monitor_voltage_internal", "Monitor Internal",
                                               "The internal voltage monitor for the high voltage output.", "V", "0")
                                   .set("format", "+.1f")
                                   .set("symbol", "hvm")
                                   .set("readonly", "true")),
      monitor_voltage_external(high_voltage_io(this, "monitor_voltage_external", "Monitor External",
                                               "The external voltage monitor for the high voltage output.", "V", "0")
                                   .set("format", "+.1f")
                                   .set("symbol", "hve")
                                   .set("readonly", "true")),
      current_limit(high_voltage_setting(this, "current_limit", "Current Limit",
                                         "The total output current will be limited to this value.", "µA", "2000",
                                         "config", "protected")),
      monitor_current(high_voltage_io(this, "monitor_current", "Monitor Current",
                                      "The current monitor for the high voltage output.", "µA", "0")
                          .set("format", "+.1f")
                          .set("symbol", "hvi")
                          .set("readonly", "true")),
      monitor_current_zero(high_voltage_setting(this, "monitor_current_zero", "Current Monitor Zero",
                                                "A user settable zero for the current monitor.", "µA", "0", "config",
                                                "protected"),
                           &monitor_current),
      voltage_command_gain(high_voltage_setting(this, "voltage_command_gain", "Voltage Command Gain",
                                                "The gain for the command voltage.", "V/V", "200", "calibration",
                                                "develop")),
      monitor_voltage_internal_gain(high_voltage_setting(this, "monitor_voltage_internal_gain",
                                                         "Voltage Monitor Internal Gain",
                                                         "The gain for the internal voltage monitor.", "V/V", "200",
                                                         "calibration", "develop")),
      monitor_voltage_external_installed(high_voltage_io(this, "monitor_voltage_external_installed",
                                                         "External Monitor Installed",
                                                         "True if the external monitor is installed.", nullptr, "true")
                                             .set("readonly", "true")),
      monitor_voltage_external_gain(high_voltage_setting(this, "monitor_voltage_external_gain",
                                                         "Voltage Monitor External Gain",
                                                         "The gain for the external voltage monitor.", "V/V", "200",
                                                         "calibration", "develop")),
      current_limit_installed(high_voltage_io(this, "current_limit_installed", "Current Limit Installed",
                                              "True if the current limit is installed.", nullptr, "false")
                                  .set("readonly", "true")),
      current_limit_gain(high_voltage_setting(this, "current_limit_gain", "Current Limit Gain",
                                              "The gain for the current limit.", "µA/V", "1000", "calibration",
                                              "develop")),
      monitor_current_installed(high_voltage_io(this, "monitor_current_installed", "Current Monitor Installed",
                                                "True if the current monitor is installed.", nullptr, "false")
                                    .set("readonly", "true")),
      monitor_current_gain(high_voltage_setting(this, "monitor_current_gain", "Current Monitor Gain",
                                                "The gain for the current monitor.", "µA/V", "500", "calibration",
                                                "develop")),
      internal_tolerance_interlock(
          high_voltage_interlock(&permit, "internal_tolerance_interlock", "Internal Tolerance Interlock",
                                 "The command voltage and internal monitor voltage must be within tolerance to keep "
                                 "the output enabled.",
                                 true)
              .set("minimum/value", "10")
              .set("minimum/units", "V")
              .set("tolerance_limit/value", "10"),
          enable_output, command_voltage, monitor_voltage_internal),
      external_tolerance_interlock(
          high_voltage_interlock(&permit, "external_tolerance_interlock", "External Tolerance Interlock",
                                 "The command voltage and external monitor voltage must be within tolerance to keep "
                                 "the output enabled.",
                                 false)
              .set("minimum/value", "10")
              .set("minimum/units", "V")
              .set("tolerance_limit/value", "10"),
          enable_output, command_voltage, monitor_voltage_external),
      voltage_range_interlock(
          high_voltage_interlock(&permit, "voltage_range_interlock", "Voltage Range Interlock",
                                 "The output voltage readback must be within the given range to keep the output "
                                 "enabled.",
                                 false)
              .set("lower_limit/value", "10")
              .set("lower_limit/units", "V")
              .set("upper_limit/value", "200")
              .set("upper_limit/units", "V"),
          enable_output, monitor_voltage_internal,
          InterlockIO::Observed{std::ref<Vertex>(enable_output), std::ref<Vertex>(monitor_voltage_internal)}) {
  read_button.get(EVENT_IO_PRESSED).connect([] {});
  write_button.get(EVENT_IO_PRESSED).connect([] {});
  voltage_command_gain.get(EVENT_VALUE_CHANGED).connect([this] { updateMaximumVoltage(); });
  get(EVENT_NODE_INITIALIZED).connect([this] { onInitialized(); });
}

HighVoltage::HighVoltage(const VTree& tree, I2CBus& bus) : HighVoltage(tree, bus, 16, "hv", kBoardMapping) {}

HighVoltage::~HighVoltage() = default;

void HighVoltage::onInitialized() {
  permit.user_command.label.set("High Voltage Enable");
  const auto output = [](AD5593R::Channel& channel, const char* label) {
    channel.gpo_enable.value.set(true);
    channel.gpo_command.label.set(label);
  };
  const auto monitor = [](AD5593R::Channel& channel, const char* label, const char* offset) {
    channel.adc_enable.value.set(true);
    channel.adc.label.set(label);
    channel.adc_offset.label.set(offset);
  };
  const auto command = [](AD5593R::Channel& channel, const char* label) {
    channel.dac_enable.value.set(true);
    channel.dac_command.label.set(label);
  };
  output(enable_channel_, "HV Enable");
  monitor(external_channel_, "External Voltage Monitor", "External Voltage Offset");
  monitor(internal_channel_, "Internal Voltage Monitor", "Internal Voltage Offset");
  monitor(current_channel_, "Current Monitor", "Current Offset");
  command(command_channel_, "Voltage Command");
  command(limit_channel_, "Current Limit");
  command(auxiliary_command_channel_, "Auxiliary Command");
  monitor(auxiliary_monitor_channel_, "Auxiliary Monitor", "Auxiliary Offset");

  external_channel_.adc.get(EVENT_VALUE_CHANGED).connect(
      [this] { convert(external_channel_, monitor_voltage_external, monitor_voltage_external_gain); });
  internal_channel_.adc.get(EVENT_VALUE_CHANGED).connect(
      [this] { convert(internal_channel_, monitor_voltage_internal, monitor_voltage_internal_gain); });
  current_channel_.adc.get(EVENT_VALUE_CHANGED).connect(
      [this] { convert(current_channel_, monitor_current, monitor_current_gain); });
  addRoutine(1000, [this] { widget.updateText(monitor_voltage_internal.value.get()); }, 5);
  command_voltage.get(EVENT_VALUE_CHANGED).connect([this] { applyCommand(); });
  monitor_voltage_internal.get(EVENT_VALUE_CHANGED).connect([this] { updateDrive(); });
  enable_output.get(EVENT_VALUE_CHANGED).connect([this] { updateDrive(); });
  permit.get(EVENT_VALUE_CHANGED).connect([this] { updateDrive(); });
  current_limit.get(EVENT_VALUE_CHANGED).connect([this] { updateCurrentLimit(); });
  updateMaximumVoltage();
  updateDrive();
  updateCurrentLimit();
}

bool HighVoltage::reading(const AD5593R::Channel& channel, double& volts) const {
  if (!_das.connected.value.get()) return false;
  volts = channel.adc.value.get();
  return std::isfinite(volts);
}

void HighVoltage::convert(const AD5593R::Channel& channel, AnalogIO& target, const AnalogIO& gain) {
  double volts = 0;
  // Every reading is an update, also an equal one: the correction advances
  // once per reading, and would stall on a steady error otherwise.
  if (reading(channel, volts)) target.value.setAlways(volts * gain.value.get());
}

double HighVoltage::maximumCommand() const { return _das.fullScale() * voltage_command_gain.value.get(); }

double HighVoltage::clampCommand(double request) const {
  const double limit = maximumCommand();
  if (limit > 0) {
    if (request > limit) return limit;
    if (request < 0) return 0;
  } else if (limit < 0) {
    if (request < limit) return limit;
    if (request > 0) return 0;
  }
  return request;
}

bool HighVoltage::enable() { return permit.setUserCommand(true); }

bool HighVoltage::disable() { return permit.setUserCommand(false); }

void HighVoltage::enableWhenCommanded() {
  if (std::abs(command_voltage.value.get()) > 0.1) permit.setUserCommand(true);
}

void HighVoltage::updateMaximumVoltage() { maximum_voltage.value.set(maximumCommand()); }

void HighVoltage::applyCommand() {
  const double clamped = clampCommand(command_voltage.value.get());
  if (command_voltage.value.isUnset() || clamped != command_voltage.value.get()) command_voltage.value.set(clamped);
  updateDrive();
}

bool HighVoltage::correctable(double target, double error) const {
  if (std::abs(error) <= 0.1) return false;
  const AnalogIO& limit = internal_tolerance_interlock.tolerance_limit;
  const double band = limit.value.isUnset() ? NAN : std::abs(target * limit.value.get() * 0.01);
  // Without a band of its own the correction takes every error.
  if (!std::isfinite(band)) return true;
  return std::abs(error) <= band;
}

void HighVoltage::updateDrive() {
  // The drive is read, moved and written back as one step: two threads that
  // both saw the old target would each add the same change of target.
  std::lock_guard<std::mutex> lock(drive_mutex_);
  double target = 0;
  if (enable_output.value.get() && permit.isGranted()) target = command_voltage.value.get();
  if (drive_enable.value.isUnset() || !drive_enable.value.get()) {
    drive_voltage.value.set(target);
  } else {
    // A change of the target moves the drive with it: the correction learned
    // so far stays a trim on top, and a first enable starts at the command.
    double drive = drive_voltage.value.get() + (target - drive_target_);
    double internal = 0;
    const double error = target - monitor_voltage_internal.value.get();
    // Without a reading the correction would chase a 0 V monitor: it holds.
    if (reading(internal_channel_, internal) && correctable(target, error))
      drive += error * drive_dampening.value.get();
    drive_voltage.value.set(clampCommand(drive));
  }
  drive_target_ = target;
  const double gain = voltage_command_gain.value.get();
  if (gain != 0) command_channel_.dac_command.value.set(drive_voltage.value.get() / gain);
}

void HighVoltage::updateCurrentLimit() {
  const double gain = current_limit_gain.value.get();
  if (gain == 0) return;
  const double command = current_limit.value.get() / gain;
  if (limit_channel_.dac_command.value.isUnset() || limit_channel_.dac_command.value.get() != command)
    limit_channel_.dac_command.value.set(command);
}

void HighVoltage::onEvaluate() {
  const char* text = "ready";
  const char* color = "green";
  if (!permit.isGranted()) {
    text = "fault";
    color = "red";
  } else if (enable_output.value.get()) {
    text = "enabled";
    color = "orange";
  }
  state.value.set(text);
  state.color.set(color);
}

HTML& HighVoltage::renderValueHTML(HTML& element) const {
  state.renderPreviewHTML(element).addClass("bp5-large");
  permit.user_command.renderPreviewHTML(element).addClass("bp5-large");
  return element;
}

HTML& HighVoltage::renderSummaryHTML(HTML& element, StringView label) const {
  HTML& summary = Component::renderSummaryHTML(element, label);
  monitor_voltage_internal.renderInputHTML(summary).addClass("compact");
  permit.user_command.renderInputHTML(summary).addClass("bp5-large");
  return summary;
}

HTML& HighVoltage::renderLinksHTML(HTML& element) const {
  HTML& link = element.addDiv("");
  link.setAttribute("path", getPath() + "/monitor-plots");
  link.setAttribute("icon", "timeline-line-chart");
  link.setAttribute("label", "Monitor Plots");
  renderChartHTML(link.addColumn("gaps grow-1"));
  return Component::renderLinksHTML(element);
}

HTML& HighVoltage::renderChartHTML(HTML& element) const {
  const auto figure = [&element](const char* group, const char* axis, double maximum) -> HTML& {
    HTML& f = element.addChild("figure");
    f.setAttribute("class", "column grow-1");
    f.setAttribute("group", group);
    f.setAttribute("line-settings-area", true);
    f.setAttribute("bottom-axis-label-visible", true);
    f.setAttribute("bottom-axis-domain-mode", "fixed_soft");
    f.setAttribute("bottom-axis-rounded", true);
    f.setAttribute("bottom-axis-domain-min", 0);
    f.setAttribute("bottom-axis-domain-max", 10);
    f.setAttribute("right-axis-label-visible", true);
    f.setAttribute("right-axis-label-text", axis);
    f.setAttribute("right-axis-domain-mode", "fixed_soft");
    f.setAttribute("right-axis-domain-min", 0);
    f.setAttribute("right-axis-domain-max", maximum);
    f.setAttribute("right-axis-padding", 60);
    return f;
  };
  HTML& voltage = figure("hv", "High Voltage Monitor", maximum_voltage.value.get());
  voltage.setAttribute("right-axis-format", ".0f");
  if (monitor_voltage_external_installed.value.get()) monitor_voltage_external.renderDataSourceHTML(voltage, true);
  monitor_voltage_internal.renderDataSourceHTML(voltage, true);
  if (monitor_current_installed.value.get()) {
    HTML& current = figure("jb5", "High Voltage Current Monitor", 100);
    monitor_current.renderDataSourceHTML(current, true);
  }
  return element;
}

HTML& HighVoltage::renderContentHTML(HTML& element) const {
  const auto preview = [&element](const Node& io) { io.renderPreviewHTML(element).addClass("bp5-inline compact"); };
  const bool external = monitor_voltage_external_installed.value.get();
  const bool limit = current_limit_installed.value.get();
  const bool current = monitor_current_installed.value.get();
  preview(maximum_voltage);
  preview(command_voltage);
  preview(monitor_voltage_internal);
  if (external) preview(monitor_voltage_external);
  if (limit) preview(current_limit);
  if (current) {
    preview(monitor_current);
    preview(monitor_current_zero);
  }
  HTML& correction = element.addSection("", "Dynamic Error Correction", "predictive-analysis");
  drive_enable.renderPreviewHTML(correction).addClass("bp5-inline compact");
  drive_dampening.renderPreviewHTML(correction).addClass("bp5-inline compact");
  permit.renderDetailsHTML(element);
  if (!isDevelopMode()) return element;
  HTML& calibration = element.addSection("", getLabel() + " Calibration", "clean");
  const auto calibrate = [&calibration](const Node& io) {
    io.renderPreviewHTML(calibration).addClass("bp5-inline compact");
  };
  calibrate(voltage_command_gain);
  calibrate(monitor_voltage_internal_gain);
  if (external) calibrate(monitor_voltage_external_gain);
  if (limit) calibrate(current_limit_gain);
  if (current) calibrate(monitor_current_gain);
  calibration.addHr();
  calibrate(_das.dac_range);
  calibrate(_das.adc_range);
  calibrate(internal_channel_.adc_offset);
  if (external) calibrate(external_channel_.adc_offset);
  if (current) calibrate(current_channel_.adc_offset);
  return element;
}
