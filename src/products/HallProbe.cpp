#include "products/HallProbe.h"

#include <type_traits>
#include <utility>
#include <vector>
#include <nlohmann/json.hpp>

#include "core/member.h"
#include "devices/AnalogInIO.h"
#include "devices/FrontendIO.h"
#include "devices/I2CBus.h"
#include "formats/HTML.h"
#include "std/logging.h"

namespace {

// The unit whose name the analog input test's failures record.
constexpr const char* kHallProbeSource = "src/products/hall_probe";

VTree hall_probe_defaults(const VTree& tree) {
  return VTree()
      .set("detail", "The Hall effect probe used to measure the magnetic field.")
      .set("icon", "compass")
      .merge(tree);
}

std::string hall_probe_name(const VTree& tree) {
  const std::string* name = tree.find("name");
  return name ? *name : std::string();
}

VTree hall_probe_digitals(I2CBus& bus, const std::string& probe) {
  return VTree(&bus)
      .set("name", probe + "_digitals")
      .set("label", "Probe Digitals")
      .set("address/value", std::to_string(HallProbe::kDigitalsAddress))
      .set("channel_1/label", "Gain 4x");
}

VTree hall_probe_memory(I2CBus& bus, const std::string& probe) {
  return VTree(&bus)
      .set("name", probe + "_eeprom")
      .set("label", "Probe Memory")
      .set("detail", "The EEPROM used to store persistent probe data.")
      .set("address/value", std::to_string(HallProbe::kMemoryAddress));
}

// The numeric keys of the record, each with its default and the coefficient
// (or the calibration temperature) it loads into, in the order they load.
template <class IO>
struct HallProbeNumber {
  const char* key;
  double fallback;
  IO& io;
};

// For the calibration or its const view alike.
template <class Calibration, class IO = std::remove_reference_t<decltype((std::declval<Calibration&>().calibration_temperature))>>
std::vector<HallProbeNumber<IO>> hall_probe_numbers(Calibration& c) {
  return {{"cal_temp", 22.0, c.calibration_temperature},
          {"f1_1x_0", 0.0, c.volt_to_field_1x[0]},
          {"f1_1x_1", 2800.0, c.volt_to_field_1x[1]},
          {"f1_1x_2", 0.0, c.volt_to_field_1x[2]},
          {"f1_1x_3", 0.0, c.volt_to_field_1x[3]},
          {"f1_4x_0", 0.0, c.volt_to_field_4x[0]},
          {"f1_4x_1", 700.0, c.volt_to_field_4x[1]},
          {"f1_4x_2", 0.0, c.volt_to_field_4x[2]},
          {"f1_4x_3", 0.0, c.volt_to_field_4x[3]},
          {"t1_0", 91.1, c.volt_to_temperature[0]},
          {"t1_1", -31.37, c.volt_to_temperature[1]},
          {"t1_2", 1.93, c.volt_to_temperature[2]},
          {"t1_3", 0.0, c.volt_to_temperature[3]},
          {"f1_tc_0", -0.0158, c.field_tempco[0]},
          {"f1_tc_1", -0.000135, c.field_tempco[1]},
          {"f1_tc_2", 0.0, c.field_tempco[2]},
          {"f1_tc_3", 0.0, c.field_tempco[3]}};
}

// A key of the record with its default: missing, or of the wrong kind (which
// is reported), it takes the default, and the other keys still load.
double hall_probe_number(const nlohmann::json& record, const char* key, double fallback, const std::string& where) {
  const auto it = record.find(key);
  if (it == record.end()) return fallback;
  if (it->is_number()) return it->get<double>();
  LOG("Error: ", where, ": the probe memory's \"", key, "\" is not a number; ", fallback, " is taken");
  return fallback;
}

std::string hall_probe_text(const nlohmann::json& record, const char* key, const char* fallback,
                            const std::string& where) {
  const auto it = record.find(key);
  if (it == record.end()) return fallback;
  if (it->is_string()) return it->get<std::string>();
  LOG("Error: ", where, ": the probe memory's \"", key, "\" is not a text; \"", fallback, "\" is taken");
  return fallback;
}

// Written only when the text differs.
template <typename F>
void hall_probe_set_text(F& field, const std::string& text) {
  if (field.isUnset() || field.get() != text) field.set(text);
}

}  // namespace

HallProbe::HallProbe(const VTree& tree, I2CBus& i2c_bus, AnalogInIO& field_input, AnalogInIO& temperature_input)
    : Component(hall_probe_defaults(tree)),
      bus(i2c_bus),
      field(field_input),
      temperature(temperature_input),
      connected(member::tree(this, "connected").set("readonly", "true").set("value", "false").set("hidden", "true")),
      probe_type(member::tree(this, "probe_type", "Probe Type", "The type of probe that is connected.")
                     .set("permissions", "develop")),
      serial(member::tree(this, "serial", "Serial Number", "Serial number of the connected probe.")
                 .set("permissions", "develop")),
      digitals(hall_probe_digitals(i2c_bus, hall_probe_name(tree))),
      gain(digitals.channels[0]),
      eeprom(hall_probe_memory(i2c_bus, hall_probe_name(tree))),
      read_button(member::tree(&eeprom, "read_button", "Read EEMPROM", "Read data off the EEPROM into active memory.")
                      .set("icon", "reset")
                      .set("permissions", "develop")),
      write_button(
          member::tree(&eeprom, "write_button", "Write EEMPROM", "Write data to the EEPROM from active memory.")
              .set("icon", "floppy-disk")
              .set("confirm/value", "true")
              .set("permissions", "develop")),
      calibration(member::tree(this, "calibration", "Probe Calibration", "Probe calibration information and controls.")
                      .set("hidden", "true")),
      analog_in_test(member::tree(this, "analog_in_test", "Analog Inputs",
                                  "Checks that valid data is coming into the ADC for field and temperature. Requires "
                                  "a probe be connected.")) {
  get(EVENT_NODE_INITIALIZED).connect([this] { onInitialized(); });
  connected.value.get(EVENT_VALUE_CHANGED).connect([this] { onConnectedChanged(); });
  read_button.get(EVENT_IO_PRESSED).connect([this] { read_requested = true; });
  write_button.get(EVENT_IO_PRESSED).connect([this] { write_requested = true; });
  analog_in_test.get(Events(EVENT_SEQUENCE_BEGIN)).connect([this] { testAnalogInputs(); });
}

HallProbe::~HallProbe() = default;

void HallProbe::onInitialized() {
  hall_probe_set_text(digitals.label, label.get() + " Digitals");
  hall_probe_set_text(eeprom.label, label.get() + " Memory");
  eeprom.get(EEPROM::EVENT_RECORD_READ).connect([this] { parseProbeMemory(); });
  get(EVENT_COMPONENT_EVALUATE).connect([this] { updateConnected(); });
  addRoutine(kServicePeriodMs, [this] { service(); }, kServicePriority);
}

void HallProbe::service() {
  if (read_requested.load()) {
    eeprom.requestRead();
    read_requested = false;
  }
  if (write_requested.load()) {
    writeProbeMemory();
    write_requested = false;
  }
}

void HallProbe::enable() {
  for (I2CSlave* chip : {static_cast<I2CSlave*>(&digitals), static_cast<I2CSlave*>(&eeprom)})
    if (chip->enabled.value.isUnset() || !chip->enabled.value.get()) chip->enabled.value.set(true);
  eeprom.requestRead();
  rewriteGain();
}

void HallProbe::disable() {
  for (I2CSlave* chip : {static_cast<I2CSlave*>(&digitals), static_cast<I2CSlave*>(&eeprom)})
    if (chip->enabled.value.isUnset() || chip->enabled.value.get()) chip->enabled.value.set(false);
}

void HallProbe::rewriteGain() {
  gain.value.set(!gain.value.get());
  gain.value.set(!gain.value.get());
}

void HallProbe::onConnectedChanged() {
  if (connected.value.isUnset() || !connected.value.get()) return;
  eeprom.requestRead();
  if (digitals.enabled.value.get()) rewriteGain();
}

void HallProbe::updateConnected() {
  bool plugged = false;
  if (!temperature.value.isUnset()) {
    const double volts = temperature.raw.value.get();
    plugged = volts > kConnectedMinVolts && volts < kConnectedMaxVolts;
  }
  if (connected.value.isUnset() || connected.value.get() != plugged) connected.value.set(plugged);
}

void HallProbe::onEvaluate() {
  const bool plugged = !connected.value.isUnset() && connected.value.get();
  const char* text = plugged ? "connected" : "disconnected";
  const char* colour = plugged ? "green" : "red";
  if (state.value.isUnset() || state.value.get() != text) state.value.set(text);
  if (state.color.isUnset() || state.color.get() != colour) state.color.set(colour);
}

// ------------------------------------------------------------------ memory

void HallProbe::parseProbeMemory() {
  bool loaded = false;
  eeprom.withLock([this, &loaded](std::string& text) { loaded = loadProbeMemory(text); });
  if (loaded) applyConversions();
}

bool HallProbe::loadProbeMemory(const std::string& text) {
  // No exceptions: a text that is not JSON (trailing characters included)
  // comes back discarded, and no exception may leave the bus step.
  const nlohmann::json record = nlohmann::json::parse(text, nullptr, false);
  if (!record.is_object()) return false;
  const std::string where = getPath();
  hall_probe_set_text(serial.value, hall_probe_text(record, "serial", "UNSERIALIZED", where));
  hall_probe_set_text(probe_type.value, hall_probe_text(record, "type", "JQ5-REV0", where));
  for (const auto& number : hall_probe_numbers(calibration))
    number.io.value.set(hall_probe_number(record, number.key, number.fallback, where));
  return true;
}

std::string HallProbe::probeMemoryText() const {
  nlohmann::json record = nlohmann::json::object();
  record["serial"] = serial.value.get();
  record["type"] = probe_type.value.get();
  for (const auto& number : hall_probe_numbers(calibration))
    record[number.key] = number.io.value.get();
  // The object keeps its keys in byte order; doubles print in their shortest
  // round-trip form, whole ones with ".0".
  return record.dump();
}

void HallProbe::writeProbeMemory() {
  if (!eeprom.enabled.value.get()) return;
  eeprom.requestWrite(probeMemoryText());
}

// ------------------------------------------------------------------ conversions

HallProbe::Function HallProbe::fieldFunctor(Function f) const {
  const CalibrationPoly& polynomial = gain.value.get() ? calibration.volt_to_field_4x : calibration.volt_to_field_1x;
  return polynomial.functor(std::move(f));
}

HallProbe::Function HallProbe::temperatureFunctor(Function f) const {
  return calibration.volt_to_temperature.functor(std::move(f));
}

void HallProbe::applyConversions() {
  if (auto* frontend = dynamic_cast<INAFrontendIO*>(field.selectedFrontend())) {
    const CalibrationPoly& polynomial = gain.value.get() ? calibration.volt_to_field_4x : calibration.volt_to_field_1x;
    frontend->setTransducerTransfer(polynomial.functor(), "G");
  }
  if (auto* frontend = dynamic_cast<INAFrontendIO*>(temperature.selectedFrontend()))
    frontend->setTransducerTransfer(calibration.volt_to_temperature.functor(), "\u00b0C");
}

// ------------------------------------------------------------------ self-test

void HallProbe::testAnalogInputs() {
  analog_in_test.expect([this] { return !connected.value.isUnset() && connected.value.get(); },
                        {"Probe disconnected", "connected.get()", kHallProbeSource, __LINE__});
  analog_in_test.expect([this] { return field.value.get() != 0.0; },
                        {"Field data is all zeros", "field.get() != 0.0", kHallProbeSource, __LINE__});
  analog_in_test.expect([this] { return temperature.value.get() != 0.0; },
                        {"Temperature data is all zeros", "temperature.get() != 0.0", kHallProbeSource, __LINE__});
}

// ------------------------------------------------------------------ pages

HTML& HallProbe::renderSummaryHTML(HTML& element, StringView label_text) const {
  HTML& summary = Component::renderSummaryHTML(element, label_text);
  probe_type.renderInputHTML(summary).addClass("x-compact");
  serial.renderInputHTML(summary).addClass("x-compact");
  return summary;
}

HTML& HallProbe::renderContentHTML(HTML& element) const {
  field.renderPreviewHTML(element).addClass("bp5-inline");
  temperature.renderPreviewHTML(element).addClass("bp5-inline compact");
  if (isDevelopMode()) {
    calibration.renderDetailsHTML(element);
    eeprom.renderDetailsHTML(element);
  }
  return element;
}
