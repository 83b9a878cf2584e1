#include "devices/FrontendIO.h"

#include <algorithm>
#include <cmath>

#include "core/member.h"
#include "devices/AnalogInIO.h"
#include "formats/HTML.h"
#include "std/unit_table.h"

namespace {

// A calibration value of a range: stored with the calibration, changed in
// develop mode only.
VTree frontend_calibration_value(Vertex* owner, const char* name, const char* label, const char* detail) {
  return member::tree(owner, name, label, detail).set("store", "calibration").set("permissions", "develop");
}

VTree frontend_voltage_offset(Vertex* owner) {
  return frontend_calibration_value(owner, "voltage_offset", "Voltage Offset",
                                    "The calibrated DC voltage offset with no current input.")
      .set("units", "mV")
      .set("value", "0");
}

// The offset of a zero IO in volts, whatever its units.
double frontend_offset_volts(const ZeroIO& offset) {
  return unit_table::convert(offset.units.get(), "V", offset.value.get());
}

template <typename Quotient>
double frontend_mean_of(const std::vector<CalibrationPoint>& points, Quotient&& quotient) {
  double sum = 0.0;
  for (const CalibrationPoint& point : points) sum += quotient(point);
  return sum / static_cast<double>(points.size());
}

}  // namespace

// ------------------------------------------------------------------ base

FrontendIO::FrontendIO(const VTree& tree, AnalogInIO& input) : ButtonIO(tree), input_(input) {}

FrontendIO::~FrontendIO() = default;

std::int32_t FrontendIO::maxSignedCode() const { return input_.maxSignedCode(); }

double FrontendIO::fullScaleValue() const { return input_.fullScaleValue(); }

double FrontendIO::convert(const std::string& units) const {
  return unit_table::from_base_converter(units)(fullScaleValue());
}

FrontendIO::Transfer FrontendIO::getTransferFunction(const std::string& units) const {
  const unit_table::Converter& converter = unit_table::from_base_converter(units);
  // The registry's converters live as long as the process.
  return [&converter](double x) { return converter(x); };
}

std::vector<CalibrationPoint> FrontendIO::calibrationPoints() const { return {CalibrationPoint{}}; }

void FrontendIO::calibrateFromPoints(const std::vector<CalibrationPoint>&) {}

void FrontendIO::startZeroMeasurement() {
  if (zero_) zero_->startMeasurement();
}

std::uint8_t FrontendIO::zeroMeasurementState() const { return zero_ && zero_->isRunning() ? 1 : 0; }

void FrontendIO::clearZeroMeasurement() {
  if (zero_) zero_->clear();
}

HTML& FrontendIO::renderCalibrationForm(HTML& element) const { return element; }

HTML& FrontendIO::addCalibrationRow(HTML& element, StringView label, HTML*& group) {
  group = &element.addDiv("bp5-form-group bp5-inline");
  group->addLabel("bp5-label", label);
  return group->addRow("gaps align-center justify-between");
}

// ------------------------------------------------------------------ integrator

INTFrontendIO::INTFrontendIO(const VTree& tree, AnalogInIO& input)
    : FrontendIO(tree, input),
      gain(frontend_calibration_value(this, "gain", "Gain", nullptr).set("value", "1.0").set("hidden", "true")),
      scale(member::tree(this, "scale", "Scale").set("value", "1.0")),
      max_current(member::tree(this, "max_current", "Max Current").set("readonly", "true")),
      clear_button(member::tree(this, "clear_button", "Clear", "Clear Gain.").set("icon", "cross").set("hidden", "true")) {
  gain.value.get(EVENT_VALUE_CHANGED).connect([this] { onGain(); });
  clear_button.get(EVENT_IO_PRESSED).connect([this] { gain.value.set(1.0); });
}

INTFrontendIO::~INTFrontendIO() = default;

void INTFrontendIO::onGain() {
  // A gain of 0 would zero every value of the range; its replacement fires
  // the event through this handler again.
  if (gain.value.get() == 0.0) {
    gain.value.set(1.0);
    return;
  }
  emit(kCalibrationChanged);
}

std::vector<CalibrationPoint> INTFrontendIO::calibrationPoints() const {
  std::vector<CalibrationPoint> points;
  const double maximum = max_current.value.get();
  for (int k = 2; k <= 8; ++k) points.push_back({maximum * k * 1e-10, 0.0});
  return points;
}

void INTFrontendIO::calibrateFromPoints(const std::vector<CalibrationPoint>& points) {
  if (points.empty()) return;
  const double s = scale.value.get();
  gain.value.set(frontend_mean_of(
      points, [s](const CalibrationPoint& p) { return std::fabs(p.source) / (std::fabs(p.measured) * s); }));
}

HTML& INTFrontendIO::renderCalibrationForm(HTML& element) const {
  HTML* group = nullptr;
  HTML& row = addCalibrationRow(element, getLabel(), group);
  gain.renderInputHTML(row).addClass("compact");
  clear_button.renderInlineHTML(row).addClass("compact");
  return *group;
}

// ------------------------------------------------------------------ transimpedance

TIAFrontendIO::TIAFrontendIO(const VTree& tree, AnalogInIO& input)
    : FrontendIO(tree, input),
      voltage_offset(frontend_voltage_offset(this), &input),
      resistance(frontend_calibration_value(this, "resistance", "Resistance",
                                            "The calibrated resistance for this TIA range.")
                     .set("units", "Ω")),
      resistance_rounded(member::tree(this, "resistance_rounded", "Resistance Rounded",
                                      "The calibrated resistance rounded to the nearest standardized value.")
                             .set("units", "Ω")
                             .set("format", ".3~g")
                             .set("readonly", "true")),
      bandwidth(frontend_calibration_value(this, "bandwidth", "Bandwidth", "The analog bandwidth for this TIA range.")
                    .set("units", "Hz")),
      calibration_voltage_maximum(member::tree(this, "calibration_voltage_maximum", "Calibration Voltage Maximum",
                                               "Voltage value for calibration calculation.")
                                      .set("units", "V")
                                      .set("value", "10.0")
                                      .set("permissions", "develop")) {
  setZeroMeasurement(voltage_offset);
  voltage_offset.value.get(EVENT_VALUE_CHANGED).connect([this] { emit(kCalibrationChanged); });
  resistance.value.get(EVENT_VALUE_CHANGED).connect([this] { emit(kCalibrationChanged); });
  get(kCalibrationChanged).connect([this] { roundResistance(); });
}

TIAFrontendIO::~TIAFrontendIO() = default;

void TIAFrontendIO::roundResistance() {
  resistance_rounded.value.set(std::round(resistance.value.get() * 0.1) * 10.0);
}

double TIAFrontendIO::convert(const std::string& units) const {
  const std::string base(unit_table::base_unit(units));
  double full_scale = fullScaleValue();
  if (base != "V") full_scale /= resistance_rounded.value.get();
  return unit_table::convert(base, units, full_scale);
}

FrontendIO::Transfer TIAFrontendIO::getTransferFunction(const std::string& units) const {
  const double offset = frontend_offset_volts(voltage_offset);
  const std::string base(unit_table::base_unit(units));
  // The amplifier inverts: a positive input current drives the output down.
  const double k = base == "V" ? 1.0 : -1.0 / resistance.value.get();
  const unit_table::Converter& into_units = unit_table::converter(base, units);
  return [offset, k, &into_units](double x) { return into_units((x - offset) * k); };
}

std::vector<CalibrationPoint> TIAFrontendIO::calibrationPoints() const {
  const double current = calibration_voltage_maximum.value.get() / resistance_rounded.value.get();
  auto limited = [](double value) { return std::clamp(value, -kCalibrationCurrentLimit, kCalibrationCurrentLimit); };
  return {{limited(current), 0.0}, {limited(-current), 0.0}};
}

void TIAFrontendIO::calibrateFromPoints(const std::vector<CalibrationPoint>& points) {
  std::vector<CalibrationPoint> counted;
  // Readings of a volt or less lie too close to the offset to tell the resistance.
  std::copy_if(points.begin(), points.end(), std::back_inserter(counted),
               [](const CalibrationPoint& p) { return std::fabs(p.measured) > 1.0; });
  if (counted.empty()) return;
  resistance.value.set(frontend_mean_of(
      counted, [](const CalibrationPoint& p) { return std::fabs(p.measured) / std::fabs(p.source); }));
}

HTML& TIAFrontendIO::renderCalibrationForm(HTML& element) const {
  HTML* group = nullptr;
  HTML& row = addCalibrationRow(element, getName(), group);
  resistance_rounded.renderInputHTML(row).addClass("x-compact");
  resistance.renderInputHTML(row).addClass("compact");
  voltage_offset.renderInputHTML(row).addClass("compact");
  return *group;
}

// ------------------------------------------------------------------ instrumentation amplifier

INAFrontendIO::INAFrontendIO(const VTree& tree, AnalogInIO& input)
    : FrontendIO(tree, input),
      transducer_([](double x) { return x; }),
      voltage_offset(frontend_voltage_offset(this), &input),
      voltage_gain(frontend_calibration_value(this, "voltage_gain", "Voltage Gain",
                                              "The calibrated DC voltage gain for this INA range.")
                       .set("value", "1.0")) {
  setZeroMeasurement(voltage_offset);
  voltage_offset.value.get(EVENT_VALUE_CHANGED).connect([this] { emit(kCalibrationChanged); });
  voltage_gain.value.get(EVENT_VALUE_CHANGED).connect([this] { emit(kCalibrationChanged); });
}

INAFrontendIO::~INAFrontendIO() = default;

FrontendIO::Transfer INAFrontendIO::transducerTransfer() const {
  std::lock_guard<std::mutex> lock(transducer_mutex_);
  return transducer_;
}

std::string INAFrontendIO::transducerUnits() const {
  std::lock_guard<std::mutex> lock(transducer_mutex_);
  return transducer_units_;
}

void INAFrontendIO::setTransducerTransfer(Transfer transfer, const std::string& units) {
  {
    std::lock_guard<std::mutex> lock(transducer_mutex_);
    transducer_ = std::move(transfer);
    transducer_units_ = units;
  }
  emit(kCalibrationChanged);
}

FrontendIO::Transfer INAFrontendIO::getTransferFunction(const std::string& units) const {
  const double offset = frontend_offset_volts(voltage_offset);
  const double g = voltage_gain.value.get();
  Transfer t = [](double x) { return x; };
  std::string from = "V";
  if (unit_table::base_unit(units) != "V") {
    std::lock_guard<std::mutex> lock(transducer_mutex_);
    t = transducer_;
    from = transducer_units_;
  }
  const unit_table::Converter& into_units = unit_table::converter(from, units);
  return [offset, g, t = std::move(t), &into_units](double x) { return into_units(t((x - offset) / g)); };
}

std::vector<CalibrationPoint> INAFrontendIO::calibrationPoints() const {
  const double full_scale = fullScaleValue() * 5.0 / 6.0 / voltage_gain.value.get();
  return {{full_scale, 0.0}, {-full_scale, 0.0}};
}

void INAFrontendIO::calibrateFromPoints(const std::vector<CalibrationPoint>& points) {
  if (points.empty()) return;
  // The input reads through the gain in force, which already divides its
  // value: the points measure the error of that gain, not the gain itself.
  const double in_force = voltage_gain.value.get();
  voltage_gain.value.set(in_force * frontend_mean_of(points, [](const CalibrationPoint& p) {
                           return std::fabs(p.measured) / std::fabs(p.source);
                         }));
}

HTML& INAFrontendIO::renderCalibrationForm(HTML& element) const {
  HTML* group = nullptr;
  HTML& row = addCalibrationRow(element, getName(), group);
  if (!voltage_gain.hidden.get()) voltage_gain.renderInputHTML(row).addClass("compact");
  if (!voltage_offset.hidden.get()) voltage_offset.renderInputHTML(row).addClass("compact");
  return *group;
}
