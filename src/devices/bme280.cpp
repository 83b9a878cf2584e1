#include "devices/BME280.h"

#include <cmath>
#include <limits>
#include <map>
#include <string>

#include "core/member.h"
#include "devices/I2CBus.h"
#include "formats/HTML.h"
#include "std/logging.h"
#include "std/xtime.h"

namespace {

constexpr std::uint8_t kBme280Id = 0xD0, kBme280Reset = 0xE0, kBme280Status = 0xF3, kBme280CtrlHum = 0xF2,
                       kBme280CtrlMeas = 0xF4, kBme280Config = 0xF5, kBme280Press = 0xF7, kBme280Temp = 0xFA,
                       kBme280Hum = 0xFD;
constexpr std::uint8_t kBme280ChipId = 0x60;
constexpr std::int32_t kBme280Skipped24 = 0x800000, kBme280Skipped16 = 0x8000;
constexpr double kBme280NaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::chrono::seconds kBme280RetryPeriod{2};

struct Bme280Option {
  const char* name;
  const char* label;
  const char* icon;
  const char* detail;
  std::uint8_t code;
};

const std::vector<Bme280Option> kBme280Modes = {
    {"normal", "Normal", "play", "Continuous operation mode.", 3},
    {"force", "Force", "step-forward", "Perform a single measurement and return to sleep mode.", 1},
    {"sleep", "Sleep", "moon", "Low power mode, sensor is off but still accessible.", 0},
};
const std::vector<Bme280Option> kBme280Sampling = {
    {"none", "None", nullptr, nullptr, 0}, {"x1", "x1", nullptr, nullptr, 1},  {"x2", "x2", nullptr, nullptr, 2},
    {"x4", "x4", nullptr, nullptr, 3},     {"x8", "x8", nullptr, nullptr, 4},  {"x16", "x16", nullptr, nullptr, 5},
};
const std::vector<Bme280Option> kBme280Filter = {
    {"off", "Off", nullptr, nullptr, 0}, {"x2", "x2", nullptr, nullptr, 1},   {"x4", "x4", nullptr, nullptr, 2},
    {"x8", "x8", nullptr, nullptr, 3},   {"x16", "x16", nullptr, nullptr, 4},
};
const std::vector<Bme280Option> kBme280Standby = {
    {"05", "0.5 ms", nullptr, nullptr, 0},   {"10", "10 ms", nullptr, nullptr, 6},
    {"20", "20 ms", nullptr, nullptr, 7},    {"62.5", "62.5 ms", nullptr, nullptr, 1},
    {"125", "125 ms", nullptr, nullptr, 2},  {"250", "250 ms", nullptr, nullptr, 3},
    {"500", "500 ms", nullptr, nullptr, 4},  {"1000", "1000 ms", nullptr, nullptr, 5},
};

// The name-to-code map of one select, built once for the process from the
// option names of the first sensor that applies settings.
using Bme280Codes = std::map<std::string, std::uint8_t>;
Bme280Codes bme280_codes(const SelectIO& select, const std::vector<Bme280Option>& table) {
  Bme280Codes codes;
  for (const IOBase* option : select.options())
    for (const Bme280Option& entry : table)
      if (entry.name == std::string(option->getName())) codes[entry.name] = entry.code;
  return codes;
}

VTree bme280_defaults(const VTree& tree) {
  return VTree()
      .set("icon", "temperature")
      .set("detail", "Digital pressure, temperature, and humidity sensor. Factory calibrated to better than 1% accuracy")
      .set("address/value", 0x76)
      .merge(tree);
}

VTree bme280_measurement(Vertex* owner, const char* name, const char* label, const char* detail, const char* units,
                         const char* symbol, const char* color) {
  return member::tree(owner, name, label, detail)
      .set("units", units)
      .set("symbol", symbol)
      .set("color", color)
      .set("readonly", "true");
}

VTree bme280_select(Vertex* owner, const char* name, const char* label, const char* detail, const char* value) {
  return member::tree(owner, name, label, detail)
      .set("value", value)
      .set("store", "config")
      .set("permissions", "protected");
}

std::vector<std::unique_ptr<ButtonIO>> bme280_options(
    std::initializer_list<std::pair<SelectIO*, const std::vector<Bme280Option>*>> selects) {
  std::vector<std::unique_ptr<ButtonIO>> options;
  for (const auto& [select, table] : selects) {
    for (const Bme280Option& entry : *table) {
      VTree tree(select);
      tree.set("name", entry.name).set("label", entry.label);
      if (entry.icon) tree.set("icon", entry.icon);
      if (entry.detail) tree.set("detail", entry.detail);
      options.push_back(std::make_unique<ButtonIO>(tree));
    }
  }
  return options;
}

VTree bme280_interlock(Vertex* owner, const char* name, const char* label, const char* detail) {
  return member::tree(owner, name, label, detail).set("enabled", "false").set("condition_time", 3);
}

// Signed division by a power of two, toward zero, for the data sheet's right
// shifts of signed intermediates.
constexpr std::int64_t bme280_div(std::int64_t value, int shift) { return value / (std::int64_t(1) << shift); }

}  // namespace

BME280::BME280(const VTree& tree)
    : I2CSlave(bme280_defaults(tree)),
      ready(member::tree(this, "ready", "Ready", "Indicates that the sensor is ready to read.")
                .set("value", "false")
                .set("readonly", "true")),
      temperature(bme280_measurement(this, "temperature", "Temperature", "Temperature in degrees Celsius.", "°C", "xt",
                                     "red")),
      pressure(bme280_measurement(this, "pressure", "Pressure", "Pressure in hectopascals.", "hPa", "xp", "green")),
      humidity(bme280_measurement(this, "humidity", "Humidity", "Relative humidity in percent.", "%rH", "xh", "blue")),
      operation_mode(bme280_select(this, "operation_mode", "Operation Mode",
                                   "Sets the mode of the sensor to either normal, sleep, or force.", "normal")),
      sampling_mode(bme280_select(this, "sampling_mode", "Sampling Mode", "Sets the oversampling rate for the sensor.",
                                  "x16")),
      filter_mode(bme280_select(this, "filter_mode", "Filter",
                                "Sets the time constant of the IIR filter for the sensor.", "x16")),
      standby_period(bme280_select(this, "standby_period", "Standby Period",
                                   "Sets the inactive duration (standby time) in normal mode.", "05")
                         .set("units", "ms")),
      options_(bme280_options({{&operation_mode, &kBme280Modes},
                               {&sampling_mode, &kBme280Sampling},
                               {&filter_mode, &kBme280Filter},
                               {&standby_period, &kBme280Standby}})),
      ready_permit(member::tree(this, "ready_permit", "Ready Permit",
                                "When this permit is granted the sensor is in a known good state.")),
      temperature_range_interlock(
          bme280_interlock(&ready_permit, "temperature_range_interlock", "Temperature Range Interlock",
                           "The sensor temperature must be within the given range to be ready.")
              .set("lower_limit/value", 5)
              .set("lower_limit/units", "°C")
              .set("upper_limit/value", 30)
              .set("upper_limit/units", "°C"),
          enabled, temperature, {}),
      pressure_range_interlock(bme280_interlock(&ready_permit, "pressure_range_interlock", "Pressure Range Interlock",
                                                "The sensor pressure must be within the given range to be ready.")
                                   .set("lower_limit/value", 800)
                                   .set("lower_limit/units", "hPa")
                                   .set("upper_limit/value", 1200)
                                   .set("upper_limit/units", "hPa"),
                               enabled, pressure, {}),
      humidity_range_interlock(bme280_interlock(&ready_permit, "humidity_range_interlock", "Humidity Range Interlock",
                                                "The sensor humidity must be within the given range to be ready.")
                                   .set("upper_limit/value", 10)
                                   .set("upper_limit/units", "%rH"),
                               enabled, humidity, {}),
      last_attempt_(SteadyClock::now()) {
  get(I2CBus::EVENT_READY).connect([this] { initialize(); });
  get(I2CBus::EVENT_UPDATE).connect([this] { onUpdate(); });
}

BME280::~BME280() = default;

void BME280::pause(std::uint32_t ms) { xtime::sleep_ms(ms); }

bool BME280::readRegisters(std::uint8_t reg, std::uint8_t* data, std::size_t length) {
  if (!write(&reg, 1, false)) return false;
  return length == 1 ? readByte(*data) : read(data, length, true);
}

std::uint8_t BME280::readByteAt(std::uint8_t reg) {
  std::uint8_t byte = 0;
  readRegisters(reg, &byte, 1);
  return byte;
}

std::uint16_t BME280::readWordAt(std::uint8_t reg) {
  std::uint8_t bytes[2] = {};
  readRegisters(reg, bytes, 2);
  return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
}

bool BME280::readRaw(std::uint8_t reg, std::size_t length, std::int32_t& raw) {
  std::uint8_t bytes[3] = {};
  if (!readRegisters(reg, bytes, length)) return false;
  raw = length == 3 ? std::int32_t(bytes[0]) << 16 | std::int32_t(bytes[1]) << 8 | bytes[2]
                    : std::int32_t(bytes[0]) << 8 | bytes[1];
  return true;
}

void BME280::onUpdate() {
  poll();
  if (ready.value.get()) return;
  const auto now = steadyNow();
  if (now - last_attempt_ > kBme280RetryPeriod) {
    last_attempt_ = now;
    initialize();
  }
}

void BME280::poll() {
  if (!ready.value.get()) return;
  if (readByteAt(kBme280Id) != kBme280ChipId) {
    // Gone or replaced: the last readings stay, with their stamps; no zero
    // that is not a measurement reaches the subscribers.
    ready.value.set(false);
    return;
  }
  std::int32_t raw_temperature = 0, raw_pressure = 0, raw_humidity = 0;
  if (!readRaw(kBme280Temp, 3, raw_temperature) || !readRaw(kBme280Press, 3, raw_pressure) ||
      !readRaw(kBme280Hum, 2, raw_humidity))
    return;
  const double celsius = raw_temperature == kBme280Skipped24 ? kBme280NaN : compensateTemperature(raw_temperature >> 4);
  const double pascal = raw_pressure == kBme280Skipped24 ? kBme280NaN : compensatePressure(raw_pressure >> 4);
  const double relative = raw_humidity == kBme280Skipped16 ? kBme280NaN : compensateHumidity(raw_humidity);
  temperature.value.setAlways(celsius);
  pressure.value.setAlways(pascal * 0.01);
  humidity.value.setAlways(relative);
}

double BME280::readTemperature() {
  std::int32_t raw = 0;
  if (!readRaw(kBme280Temp, 3, raw) || raw == kBme280Skipped24) return kBme280NaN;
  return compensateTemperature(raw >> 4);
}

double BME280::readPressure() {
  std::int32_t raw = 0;
  if (!readRaw(kBme280Press, 3, raw) || raw == kBme280Skipped24) return kBme280NaN;
  return compensatePressure(raw >> 4);
}

double BME280::readHumidity() {
  std::int32_t raw = 0;
  if (!readRaw(kBme280Hum, 2, raw) || raw == kBme280Skipped16) return kBme280NaN;
  return compensateHumidity(raw);
}

void BME280::initialize() {
  if (readByteAt(kBme280Id) != kBme280ChipId) return;
  if (!writeRegister(kBme280Reset, 0xB6)) {
    LOG("Error: ", "Reset BME280 error");
    return;
  }
  // Bounded: a chip whose NVM copy never ends is retried like an absent one.
  int waits = 0;
  do {
    pause(10);
    if (++waits > 100) return;
  } while (readByteAt(kBme280Status) & 0x01);
  readCalibration();
  applySettings();
  pause(100);
  ready.value.set(true);
  for (SelectIO* select : {&operation_mode, &sampling_mode, &filter_mode, &standby_period})
    select->get(EVENT_VALUE_CHANGED).connect([this] { applySettings(); });
}

void BME280::readCalibration() {
  Calibration& c = calibration_;
  c.T1 = readWordAt(0x88);
  c.T2 = static_cast<std::int16_t>(readWordAt(0x8A));
  c.T3 = static_cast<std::int16_t>(readWordAt(0x8C));
  c.P1 = readWordAt(0x8E);
  std::int16_t* p[] = {&c.P2, &c.P3, &c.P4, &c.P5, &c.P6, &c.P7, &c.P8, &c.P9};
  for (int i = 0; i < 8; ++i) *p[i] = static_cast<std::int16_t>(readWordAt(static_cast<std::uint8_t>(0x90 + 2 * i)));
  c.H1 = readByteAt(0xA1);
  c.H2 = static_cast<std::int16_t>(readWordAt(0xE1));
  c.H3 = readByteAt(0xE3);
  c.H4 = static_cast<std::int16_t>(static_cast<std::int8_t>(readByteAt(0xE4)) * 16 | (readByteAt(0xE5) & 0x0F));
  c.H5 = static_cast<std::int16_t>(static_cast<std::int8_t>(readByteAt(0xE6)) * 16 | (readByteAt(0xE5) >> 4));
  c.H6 = static_cast<std::int8_t>(readByteAt(0xE7));
}

void BME280::applySettings() {
  static const Bme280Codes modes = bme280_codes(operation_mode, kBme280Modes);
  static const Bme280Codes sampling = bme280_codes(sampling_mode, kBme280Sampling);
  static const Bme280Codes filters = bme280_codes(filter_mode, kBme280Filter);
  static const Bme280Codes standby = bme280_codes(standby_period, kBme280Standby);
  const std::uint8_t mode = modes.at(operation_mode.getSelectedName());
  const std::uint8_t oversampling = sampling.at(sampling_mode.getSelectedName());
  const std::uint8_t filter = filters.at(filter_mode.getSelectedName());
  const std::uint8_t t_sb = standby.at(standby_period.getSelectedName());
  writeRegister(kBme280CtrlMeas, 0x00);
  writeRegister(kBme280CtrlHum, oversampling);
  writeRegister(kBme280Config, static_cast<std::uint8_t>(t_sb << 5 | filter << 2));
  writeRegister(kBme280CtrlMeas, static_cast<std::uint8_t>(oversampling << 5 | oversampling << 2 | mode));
}

double BME280::compensateTemperature(std::int32_t raw) {
  const Calibration& c = calibration_;
  const std::int64_t var1 = bme280_div((std::int64_t(raw / 8) - std::int64_t(c.T1) * 2) * c.T2, 11);
  const std::int64_t d = std::int64_t(raw / 16) - c.T1;
  const std::int64_t var2 = bme280_div(bme280_div(d * d, 12) * c.T3, 14);
  t_fine_ = static_cast<std::int32_t>(var1 + var2);
  return static_cast<double>(bme280_div(std::int64_t(t_fine_) * 5 + 128, 8)) * 0.01;
}

double BME280::compensatePressure(std::int32_t raw) const {
  const Calibration& c = calibration_;
  std::int64_t var1 = std::int64_t(t_fine_) - 128000;
  std::int64_t var2 = var1 * var1 * c.P6;
  var2 = var2 + var1 * c.P5 * (std::int64_t(1) << 17);
  var2 = var2 + std::int64_t(c.P4) * (std::int64_t(1) << 35);
  var1 = bme280_div(var1 * var1 * c.P3, 8) + var1 * c.P2 * (std::int64_t(1) << 12);
  var1 = bme280_div(((std::int64_t(1) << 47) + var1) * c.P1, 33);
  if (var1 == 0) return 0;
  std::int64_t p = 1048576 - std::int64_t(raw);
  p = (p * (std::int64_t(1) << 31) - var2) * 3125 / var1;
  var1 = bme280_div(std::int64_t(c.P9) * bme280_div(p, 13) * bme280_div(p, 13), 25);
  var2 = bme280_div(std::int64_t(c.P8) * p, 19);
  p = bme280_div(p + var1 + var2, 8) + std::int64_t(c.P7) * 16;
  return static_cast<double>(p) / 256.0;
}

double BME280::compensateHumidity(std::int32_t raw) const {
  const Calibration& c = calibration_;
  std::int64_t v = std::int64_t(t_fine_) - 76800;
  const std::int64_t left = bme280_div(std::int64_t(raw) * 16384 - std::int64_t(c.H4) * 1048576 - c.H5 * v + 16384, 15);
  const std::int64_t right =
      bme280_div((bme280_div(bme280_div(v * c.H6, 10) * (bme280_div(v * c.H3, 11) + 32768), 10) + 2097152) * c.H2 +
                     8192,
                 14);
  v = left * right;
  v = v - bme280_div(bme280_div(bme280_div(v, 15) * bme280_div(v, 15), 7) * c.H1, 4);
  if (v < 0) v = 0;
  if (v > 419430400) v = 419430400;
  return static_cast<double>(v >> 12) / 1024.0;
}

void BME280::onEvaluate() {
  const char* text = "disabled";
  const char* colour = "gray";
  if (enabled.value.get()) {
    if (!connected.value.get()) {
      text = "disconnected";
      colour = "red";
    } else if (ready_permit.isGranted()) {
      text = "ready";
      colour = "green";
    } else {
      text = "fault";
      colour = "red";
    }
  }
  state.value.set(text);
  state.color.set(colour);
}

HTML& BME280::renderContentHTML(HTML& element) const {
  element.addPreviews(HTML::NodeClasses{{&temperature, "bp5-inline compact"},
                                        {&pressure, "bp5-inline compact"},
                                        {&humidity, "bp5-inline compact"},
                                        {&operation_mode, "bp5-inline bp5-small compact"},
                                        {&sampling_mode, "bp5-inline bp5-small compact"},
                                        {&filter_mode, "bp5-inline bp5-small compact"},
                                        {&standby_period, "bp5-inline compact"}});
  ready_permit.renderDetailsHTML(element);
  return element;
}

HTML& BME280::renderLinksHTML(HTML& element) const {
  HTML& link = element.addDiv("");
  link.setAttribute("path", getPath() + "/sensor-plots");
  link.setAttribute("icon", "timeline-line-chart");
  link.setAttribute("label", "Sensor Plots");
  renderSensorPlotsHTML(link.addColumn("gaps grow-1"));
  return I2CSlave::renderLinksHTML(element);
}

HTML& BME280::renderSensorPlotsHTML(HTML& element) const {
  struct Plot {
    const AnalogIO* io;
    const char* label;
    const char* min;
    const char* max;
  };
  const Plot plots[] = {{&temperature, "Sensor Temperature", "10.0", "25.0"},
                        {&pressure, "Sensor Pressure", "900", "1100"},
                        {&humidity, "Sensor Real Humidity", "0.0", "50.0"}};
  for (const Plot& plot : plots) {
    HTML& figure = element.addChild("figure");
    figure.setAttribute("class", "column grow-1");
    figure.setAttribute("group", "sensors");
    figure.setAttribute("bottom-axis-label-visible", true);
    figure.setAttribute("bottom-axis-domain-mode", "fixed");
    figure.setAttribute("bottom-axis-domain-min", "0");
    figure.setAttribute("bottom-axis-domain-max", "30.0");
    figure.setAttribute("right-axis-label-visible", true);
    figure.setAttribute("right-axis-label-text", plot.label);
    figure.setAttribute("right-axis-domain-min", plot.min);
    figure.setAttribute("right-axis-domain-max", plot.max);
    figure.setAttribute("right-axis-padding", 40);
    figure.setAttribute("right-axis-format", ".1f");
    plot.io->renderDataSourceHTML(figure, true);
  }
  return element;
}
