/*
 * Simulates a chamber flushed with helium. Each tick of non-zero length turns the valve lines and
 * the flow commands into lagged flows, then into pressure and oxygen content, and drive() puts the
 * result on the analog world as pin and sensor signals. The setters change one input and call
 * drive() at once, so the change shows without waiting for a tick. mutex_ guards the model's
 * state, while the GPIO lines are read straight from their banks. fromDocument() builds the
 * chamber from the machine document, sets its faults and then starts it as firmware.
 */
#include "sim/HeliumChamber.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "sim/AnalogWorld.h"
#include "sim/LuminoxSensor.h"
#include "sim/Machine.h"
#include "sim/MachineSection.h"
#include "sim/Vl90Firmware.h"
#include "std/logging.h"

namespace sim {

namespace {

constexpr double kChamberMbarPerPsi = 68.9476;
constexpr double kChamberAtmosphereMbar = 1013.25;

// The inputs of a connector pin of an expander: pin "n" is "<chip>/in<n - 1>".
std::string chamber_pin(const std::string& chip, unsigned pin) { return chip + "/in" + std::to_string(pin - 1); }

// The negated comparison also rejects NaN, which a test for value <= 0 would let through;
// isfinite() rejects infinity.
void check_positive(double value, const char* what) {
  if (!(value > 0) || !std::isfinite(value)) throw std::invalid_argument(std::string(what) + " must be above 0");
}

void check_not_negative(double value, const char* what) {
  if (!(value >= 0) || !std::isfinite(value)) throw std::invalid_argument(std::string(what) + " must not be negative");
}

}  // namespace

HeliumChamber::HeliumChamber(Machine& machine, Settings settings)
    : machine_(machine),
      settings_(std::move(settings)),
      supply_(gpio_line(machine, "gpio0/26")),
      feed_(gpio_line(machine, "gpio1/15")),
      large_vent_(gpio_line(machine, "gpio1/14")),
      small_vent_(gpio_line(machine, "gpio0/27")),
      relay_(gpio_line(machine, "gpio2/1")) {
  // volume_cc and flow_lag_s are divisors in tick(), so 0 is refused for them. A vent rate or a
  // leak of 0 is a valid setting.
  check_positive(settings_.volume_cc, "volume_cc");
  check_not_negative(settings_.large_vent_ccm_per_psi, "large_vent_ccm_per_psi");
  check_not_negative(settings_.small_vent_ccm_per_psi, "small_vent_ccm_per_psi");
  check_not_negative(settings_.leak_ccm, "leak_ccm");
  check_positive(settings_.flow_lag_s, "flow_lag_s");
  std::lock_guard<std::mutex> lock(mutex_);
  sense_ = lineHigh(relay_);
  drive();
}

// A line that is not enabled as an output counts as low, whatever level its bank holds.
bool HeliumChamber::lineHigh(const GpioLine& line) const {
  return line.bank->outputEnabled(line.line) && line.bank->level(line.line);
}

void HeliumChamber::tick(std::uint64_t dt_ns) {
  const double dt_s = double(dt_ns) * 1e-9;
  if (!(dt_s > 0)) return;
  AnalogWorld& world = machine_.analog();
  // The commands as the flow controllers take them, limited to their span.
  const auto command = [&world](unsigned output, double full_scale) {
    const double volts = world.input(vl90::output_name(output));
    return std::clamp(volts, 0.0, kFullScaleVolts) / kFullScaleVolts * full_scale;
  };
  const double large_command = command(5, kLargeFullScaleCcm);
  const double small_command = command(1, kSmallFullScaleCcm);
  // Gas needs both lines high. With either one low the targets are 0 and the flows die away
  // through the lag instead of stopping at once.
  const bool flowing = lineHigh(supply_) && lineHigh(feed_);
  const double vents = (lineHigh(large_vent_) ? settings_.large_vent_ccm_per_psi : 0.0) +
                       (lineHigh(small_vent_) ? settings_.small_vent_ccm_per_psi : 0.0);
  const bool relay = lineHigh(relay_);

  std::lock_guard<std::mutex> lock(mutex_);
  // The share of the gap to the target that this tick closes: about 0.63 when dt_s equals
  // flow_lag_s. It does not exceed 1, so a long tick cannot overshoot.
  const double follow = 1.0 - std::exp(-dt_s / settings_.flow_lag_s);
  large_flow_ += ((flowing ? large_command : 0.0) - large_flow_) * follow;
  small_flow_ += ((flowing ? small_command : 0.0) - small_flow_) * follow;
  const double inflow = large_flow_ + small_flow_;
  const double dt_min = dt_s / 60.0;
  const double gain = kAtmospherePsi / settings_.volume_cc;  // psi per cc
  // Exact for a constant inflow over the tick: the vents make the chamber
  // stiff, too stiff for a plain step of a millisecond.
  if (vents > 0) {
    // The pressure at which the vents carry off the net inflow: 100 ccm in, no leak and 50 ccm per
    // psi settle at 2 psi. The division is why closed vents need the other branch.
    const double settled = (inflow - settings_.leak_ccm) / vents;
    pressure_psi_ = settled + (pressure_psi_ - settled) * std::exp(-gain * vents * dt_min);
  } else {
    // With the vents shut the pressure is a ramp: a net volume_cc of gas adds one kAtmospherePsi.
    pressure_psi_ += gain * (inflow - settings_.leak_ccm) * dt_min;
  }
  // Below the atmosphere air comes in through the vents.
  const double air_in = pressure_psi_ < 0 ? -pressure_psi_ * vents : 0.0;
  // Helium brings 0 percent oxygen and air brings kAirOxygenPercent; gas that leaves does not
  // change the mix. At 20 percent, 600 ccm of helium into 1000 cc for 0.1 s lowers the oxygen by
  // 0.02. This is a plain step, so the clamp below bounds a long tick.
  const double mixing = (inflow * (0.0 - oxygen_percent_) + air_in * (kAirOxygenPercent - oxygen_percent_)) *
                        dt_min / settings_.volume_cc;
  oxygen_percent_ = std::clamp(oxygen_percent_ + mixing, 0.0, kAirOxygenPercent);
  if (!welded_) sense_ = relay;
  drive();
}

// Callers hold mutex_, which is not recursive, so nothing reached from world.drive() may call a
// method here that locks it.
void HeliumChamber::drive() {
  AnalogWorld& world = machine_.analog();
  const auto pin = [&world](const std::string& chip, unsigned n, bool high) {
    world.drive(chamber_pin(chip, n), high ? kPinVolts : 0.0);
  };
  // This pin has the opposite sense to the next one: it is high while there is no over pressure
  // fault, whereas pin 3 goes high on its fault.
  pin(settings_.din1, 1, !over_);
  pin(settings_.din1, 3, under_);
  pin(settings_.din1, 4, pressed_[0]);
  pin(settings_.din1, 5, pressed_[1]);
  pin(settings_.din1, 6, pressed_[2]);
  pin(settings_.din2, 1, sense_);
  // 0 psi sits at 2.5 V, which leaves room for both signs: 0.5 psi gives 3.5 V and -0.5 psi gives
  // 1.5 V.
  world.drive(vl90::input_name(3), 2.5 + 2.0 * pressure_psi_);
  world.drive(vl90::input_name(4), settings_.temperature_c / 100.0);
  world.drive(vl90::input_name(5), kReferenceVolts);
  // The inverse of the scaling in tick(): a flow at half its full scale reads back as half of
  // kFullScaleVolts.
  world.drive(vl90::input_name(7), small_flow_ / kSmallFullScaleCcm * kFullScaleVolts);
  world.drive(vl90::input_name(8), large_flow_ / kLargeFullScaleCcm * kFullScaleVolts);
  const std::string& sensor = settings_.oxygen_sensor;
  world.drive(sensor + "/percent", oxygen_percent_);
  world.drive(sensor + "/ppo2", oxygen_percent_ * 10.0);
  // The sensor gets absolute pressure, the model keeps it relative to the atmosphere: 1 psi
  // becomes 1082.2 mbar.
  world.drive(sensor + "/pressure", kChamberAtmosphereMbar + pressure_psi_ * kChamberMbarPerPsi);
  world.drive(sensor + "/temperature", settings_.temperature_c);
}

void HeliumChamber::setSupplyOverPressure(bool fault) {
  std::lock_guard<std::mutex> lock(mutex_);
  over_ = fault;
  drive();
}

void HeliumChamber::setSupplyUnderPressure(bool fault) {
  std::lock_guard<std::mutex> lock(mutex_);
  under_ = fault;
  drive();
}

void HeliumChamber::setRelayWelded(bool welded) {
  std::lock_guard<std::mutex> lock(mutex_);
  welded_ = welded;
  // Welding keeps sense_ as it last was, open or closed. Releasing the weld reads the relay line
  // again at once.
  if (!welded_) sense_ = lineHigh(relay_);
  drive();
}

void HeliumChamber::setPressed(Button button, bool pressed) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The enumerator's value is the index, and drive() sends indexes 0 to 2 to pins 4 to 6, so
  // reordering Button moves the buttons.
  pressed_[static_cast<int>(button)] = pressed;
  drive();
}

double HeliumChamber::pressurePsi() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return pressure_psi_;
}

double HeliumChamber::oxygenPercent() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return oxygen_percent_;
}

double HeliumChamber::largeFlowCcm() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return large_flow_;
}

double HeliumChamber::smallFlowCcm() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return small_flow_;
}

bool HeliumChamber::valveOpen(Valve valve) const {
  switch (valve) {
    case Valve::supply:
      return lineHigh(supply_);
    case Valve::feed:
      return lineHigh(feed_);
    case Valve::large_vent:
      return lineHigh(large_vent_);
    case Valve::small_vent:
      return lineHigh(small_vent_);
  }
  return false;
}

bool HeliumChamber::relaySenseClosed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sense_;
}

// Returns null both when the document has no such section and when the section is refused; only
// the second is logged. A missing key keeps its default, while a value of the wrong type throws
// and drops the whole section.
std::shared_ptr<HeliumChamber> HeliumChamber::fromDocument(Machine& machine, const std::string& document) {
  auto section = machine_section(document, "helium chamber");
  if (!section) return nullptr;
  try {
    if (!section->is_object()) throw std::invalid_argument("not an object");
    Settings settings;
    settings.volume_cc = section->value("volume_cc", settings.volume_cc);
    settings.large_vent_ccm_per_psi = section->value("large_vent_ccm_per_psi", settings.large_vent_ccm_per_psi);
    settings.small_vent_ccm_per_psi = section->value("small_vent_ccm_per_psi", settings.small_vent_ccm_per_psi);
    settings.leak_ccm = section->value("leak_ccm", settings.leak_ccm);
    settings.flow_lag_s = section->value("flow_lag_s", settings.flow_lag_s);
    settings.temperature_c = section->value("temperature_c", settings.temperature_c);
    settings.din1 = section->value("din1", settings.din1);
    settings.din2 = section->value("din2", settings.din2);
    auto chamber = std::make_shared<HeliumChamber>(machine, std::move(settings));
    // The faults are set before startFirmware(), so they are on the pins when the firmware starts.
    chamber->setSupplyOverPressure(section->value("supply over pressure", false));
    chamber->setSupplyUnderPressure(section->value("supply under pressure", false));
    chamber->setRelayWelded(section->value("relay welded", false));
    machine.attachOxygenSensor("/dev/ser5");
    machine.startFirmware(chamber, FirmwareSite{&machine});
    return chamber;
  } catch (const std::exception& e) {
    LOG("Error: sim/machine.json helium chamber not taken: ", e.what());
    return nullptr;
  }
}

}  // namespace sim
