#include "devices/AnalogOutIO.h"

#include <atomic>
#include <cmath>

#include "core/member.h"
#include "formats/HTML.h"

namespace {

constexpr double kAnalogOutLimit = 10.0;

VTree analog_out_defaults(const VTree& tree) {
  return VTree()
      .set("detail", "General purpose analog output for a single DAC channel.")
      .set("icon", "step-chart")
      .set("format", ".3~f")
      .set("units", "V")
      .merge(tree);
}

VTree analog_out_setting(Vertex* owner, const char* name, const char* label, const char* detail, const char* units,
                         const char* value) {
  VTree tree = member::tree(owner, name, label, detail).set("store", "config").set("permissions", "protected");
  if (units) tree.set("units", units);
  if (value) tree.set("value", value);
  return tree;
}

VTree analog_out_option(Vertex* select, const char* name, const char* label, const char* detail, const char* icon) {
  return member::tree(select, name, label, detail).set("icon", icon);
}

std::uint32_t analog_out_load(std::uint32_t& word) {
  return std::atomic_ref<std::uint32_t>(word).load(std::memory_order_acquire);
}

void analog_out_store(std::uint32_t& word, std::uint32_t value) {
  std::atomic_ref<std::uint32_t>(word).store(value, std::memory_order_release);
}

}  // namespace

AnalogOutIO::AnalogOutIO(const VTree& tree)
    : AnalogIO(analog_out_defaults(tree)),
      conversion_frequency_ref(member::tree(this, "conversion_frequency_ref", "Conversion Frequency",
                                            "Frequency that the analog output will be updated at.")),
      reset_button(member::tree(this, "reset_button", "Reset",
                                "Reset the channel to the reset voltage, 0V by default.")
                       .set("icon", "cross")),
      readback(member::tree(this, "readback").set("units", "V").set("format", "+.3f").set("value", "0").set(
          "readonly", "true")),
      output_mode(analog_out_setting(this, "output_mode", "Output Mode", "Changes the behavior of the analog output.",
                                     nullptr, "manual")),
      manual(analog_out_option(&output_mode, "manual", "Manual",
                               "The analog output will be set to the user specified value.", "edit")),
      expression(analog_out_option(&output_mode, "expression", "Expression",
                                   "The analog output will be set to the result of the output expression.",
                                   "function")),
      process_control(analog_out_option(&output_mode, "process_control", "Process Control",
                                        "The analog output will be controlled by the process control system.",
                                        "code-block")),
      slew_control_enable(analog_out_setting(this, "slew_control_enable", "Slew Control Enable",
                                             "Enable or disable slew rate limiting.", nullptr, "false")),
      slew_rate(analog_out_setting(this, "slew_rate", "Slew Rate",
                                   "Slew rate the DAC will be limited to for this channel.", "V/s", "20.0")),
      upper_limit(analog_out_setting(this, "upper_limit", "Upper Limit",
                                     "The maximum voltage the analog output can be set to.", "V", "10.0")),
      lower_limit(analog_out_setting(this, "lower_limit", "Lower Limit",
                                     "The minimum voltage the analog output can be set to.", "V", "-10.0")),
      output_expression(analog_out_setting(this, "output_expression", "Output Expression",
                                           "The expression that determines the value of the analog output.", "V",
                                           "0.0")),
      raw_gain(member::tree(this, "raw_gain", "Raw Gain", "Uncalibrated voltage gain factor.")
                   .set("units", "V/bit")
                   .set("format", ".3s")
                   .set("value", "0.0003051850947599719")
                   .set("hidden", "true")
                   .set("readonly", "true")),
      calibration_offset(analog_out_setting(this, "calibration_offset", "Calibration Offset",
                                            "Calibration voltage offset.", "V", "0.0")
                             .set("store", "calibration")),
      calibration_gain(analog_out_setting(this, "calibration_gain", "Calibration Gain", "Calibration voltage gain.",
                                          "V/V", "1.0")
                           .set("store", "calibration")) {}

AnalogOutIO::~AnalogOutIO() = default;

void AnalogOutIO::started() {
  AnalogIO::started();
  output_mode.get(EVENT_VALUE_CHANGED).connect([this] { applyOutputMode(true); });
  reset_button.get(EVENT_IO_PRESSED).connect([this] { value.setAlways(0.0); });
  applyOutputMode(false);
}

void AnalogOutIO::applyOutputMode(bool force_zero) {
  const bool locked = output_mode.value.get() != "manual";
  readonly.set(locked);
  if (force_zero) value.setAlways(0.0);
}

void AnalogOutIO::outputUpdate() {
  if (output_mode.value.get() != "expression") return;
  value.set(output_expression.evaluate());
}

std::int16_t AnalogOutIO::voltageToCode(double volts) const {
  const double gain = raw_gain.value.get();
  if (!(gain > 0)) return 0;
  const double q = (calibration_offset.value.get() + volts * calibration_gain.value.get()) / gain;
  // A voltage that has no number (NaN) outputs the middle of the range.
  if (std::isnan(q)) return 0;
  if (q < -32767.0) return -32767;
  if (q > 32767.0) return 32767;
  return static_cast<std::int16_t>(std::trunc(q));
}

bool AnalogOutIO::readReadbackCode(std::uint16_t& code) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (block_ == nullptr) return false;
  code = static_cast<std::uint16_t>(analog_out_load(block_->readbackCode) & 0xFFFFu);
  return true;
}

void AnalogOutIO::updateReadback() {
  std::uint16_t code = 0;
  if (!readReadbackCode(code)) return;
  const double volts = (static_cast<std::int16_t>(code) * raw_gain.value.get() - calibration_offset.value.get()) /
                       calibration_gain.value.get();
  readback.value.setAlways(volts);
}

void AnalogOutIO::bindSharedMemoryHooks(PRUAnalogOutIO* block, PackedIO* update) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    block_ = block;
    update_ = update;
  }
  if (!bound_) {
    bound_ = true;
    get(EVENT_VALUE_CHANGED).connect([this] { writeCode(); });
    calibration_offset.get(EVENT_VALUE_CHANGED).connect([this] { writeCode(); });
    calibration_gain.get(EVENT_VALUE_CHANGED).connect([this] { writeCode(); });
    for (AnalogIO* limit : {&upper_limit, &lower_limit})
      limit->get(EVENT_VALUE_CHANGED).connect([this] {
        clampLimits();
        writeCode();
      });
    slew_control_enable.get(EVENT_VALUE_CHANGED).connect([this] { writeSlewStep(); });
    slew_rate.get(EVENT_VALUE_CHANGED).connect([this] { writeSlewStep(); });
    raw_gain.get(EVENT_VALUE_CHANGED).connect([this] { writeSlewStep(); });
    conversion_frequency_ref.get(ReferenceIO<double>::EVENT_REFERENCE_CHANGED).connect([this] { writeSlewStep(); });
    get(EVENT_COMPONENT_EVALUATE).connect([this] { updateReadback(); });
    get(EVENT_COMPONENT_UPDATE_OUTPUTS).connect([this] { outputUpdate(); });
  }
  syncSharedMemory();
}

void AnalogOutIO::writeCode() {
  const double volts = value.get();
  const double upper = upper_limit.value.get();
  const double lower = lower_limit.value.get();
  // Limits set the wrong way round clamp to the upper one only, so that
  // limiting ends after one step.
  if (volts > upper) {
    value.setAlways(upper);
    return;
  }
  if (volts < lower && lower <= upper) {
    value.setAlways(lower);
    return;
  }
  const std::int16_t code = voltageToCode(volts);
  std::lock_guard<std::mutex> lock(mutex_);
  if (block_ == nullptr || update_ == nullptr) return;
  const auto stored = static_cast<std::int16_t>(analog_out_load(block_->code) & 0xFFFFu);
  if (stored == code) return;
  analog_out_store(block_->code, static_cast<std::uint16_t>(code));
  packed_io::store_byte(*update_, 0, 1);
}

void AnalogOutIO::clampLimits() {
  for (AnalogIO* limit : {&upper_limit, &lower_limit})
    limit->value.set(std::clamp(limit->value.get(), -kAnalogOutLimit, kAnalogOutLimit));
}

void AnalogOutIO::writeSlewStep() {
  const double gain = raw_gain.value.get();
  const IO<double>* frequency_io = conversion_frequency_ref.target();
  const double frequency = frequency_io != nullptr ? frequency_io->value.get() : 0.0;
  std::uint32_t step = 0;
  if (gain > 0 && frequency > 0) {
    const double codes = std::round(std::fabs(slew_rate.value.get()) / (gain * frequency));
    // NaN and anything past the range saturate like the codes do.
    step = std::isnan(codes) ? 0u : static_cast<std::uint32_t>(std::clamp(codes, 0.0, 32767.0));
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (block_ == nullptr) return;
  analog_out_store(block_->slewEnable, slew_control_enable.isTrue() ? 1u : 0u);
  analog_out_store(block_->slewStep, step);
}

void AnalogOutIO::syncSharedMemory() {
  clampLimits();
  writeCode();
  writeSlewStep();
  updateReadback();
}

HTML& AnalogOutIO::renderContentHTML(HTML& element) const { return renderSettingsHTML(element); }

HTML& AnalogOutIO::renderSettingsHTML(HTML& element) const {
  output_mode.renderPreviewHTML(element).addClass("bp5-fill");
  for (const IOBase* io : {static_cast<const IOBase*>(&slew_control_enable), static_cast<const IOBase*>(&slew_rate),
                           static_cast<const IOBase*>(&upper_limit), static_cast<const IOBase*>(&lower_limit)})
    io->renderPreviewHTML(element).addClass("bp5-inline compact");
  output_expression.renderPreviewHTML(element).addClass("bp5-fill");
  if (Node::isDevelopMode()) renderCalibrationHTML(element.addSection("clean", "Calibration"));
  return element;
}

HTML& AnalogOutIO::renderCalibrationHTML(HTML& element) const {
  for (const IOBase* io : {static_cast<const IOBase*>(&calibration_offset),
                           static_cast<const IOBase*>(&calibration_gain), static_cast<const IOBase*>(&raw_gain)})
    io->renderPreviewHTML(element).addClass("bp5-inline compact");
  return element;
}

HTML& AnalogOutIO::renderInputHTML(HTML& element) const {
  HTML& group = element.addDiv("bp5-control-group align-center");
  readback.renderInputHTML(group).setAttribute("style", "width: 6rem;");
  AnalogIO::renderInputHTML(group)
      .setAttribute("style", "width: 7.5rem;")
      .setAttribute("stepper", "true")
      .setAttribute("min", lower_limit.value.get())
      .setAttribute("max", upper_limit.value.get());
  reset_button.renderInlineHTML(group).addClass("bp5-small bp5-minimal");
  return group;
}

HTML& AnalogOutIO::renderSummaryHTML(HTML& element, StringView label) const {
  HTML& summary = AnalogIO::renderSummaryHTML(element, label);
  summary.addClass("grow-1");
  renderInputHTML(summary);
  return summary;
}
