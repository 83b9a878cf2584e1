/*
 * Presents a scanned beam to the analog world as two currents, two scan amplitudes and two
 * centres. aim and off filter out calls that change nothing, and drive sets all six inputs
 * together with the stored position. The settings may come from the machine document, with
 * defaults for absent keys.
 */
#include "sim/ScannedBeam.h"

#include "sim/AnalogWorld.h"
#include "sim/Ey730Firmware.h"
#include "sim/MachineSection.h"
#include "std/logging.h"

namespace sim {

ScannedBeam::ScannedBeam(AnalogWorld& world, Settings settings) : world_(world), settings_(settings) {
  drive(false, 0, 0);
}

// Returns whether anything was driven. The comparison is exact, so the smallest move counts, and
// the first aim after off drives even at the old position.
bool ScannedBeam::aim(double x, double y) {
  if (on_ && x == x_ && y == y_) return false;
  drive(true, x, y);
  return true;
}

bool ScannedBeam::off() {
  if (!on_) return false;
  drive(false, x_, y_);
  return true;
}

void ScannedBeam::drive(bool on, double x, double y) {
  on_ = on;
  x_ = x;
  y_ = y;
  world_.drive(ey730::kPrimaryInput, on ? settings_.current : 0.0);
  world_.drive(ey730::kSecondaryInput, on ? settings_.current * settings_.secondary_ratio : 0.0);
  world_.drive(kXAmplitude, on ? settings_.x_amplitude : 0.0);
  world_.drive(kYAmplitude, on ? settings_.y_amplitude : 0.0);
  // The centres stay where the beam last stood, so the noise of an idle
  // plane is all that moves.
  world_.drive(kXCentre, x - 1.0);
  // The world's centre is the position less 1: a y of 1 gives 0.
  world_.drive(kYCentre, y - 1.0);
}

std::optional<ScannedBeam::Settings> ScannedBeam::fromDocument(const std::string& document) {
  const std::optional<nlohmann::json> section = machine_section(document, "scanned beam");
  if (!section) return std::nullopt;
  Settings settings;
  try {
    if (!section->is_object()) throw std::invalid_argument("not an object");
    settings.current = section->value("current", settings.current);
    settings.secondary_ratio = section->value("secondary ratio", settings.secondary_ratio);
    settings.x_amplitude = section->value("x amplitude", settings.x_amplitude);
    // A key with a value of the wrong type throws, and the whole section is then refused, not just
    // that key.
    settings.y_amplitude = section->value("y amplitude", settings.y_amplitude);
  } catch (const std::exception& e) {
    LOG("Error: sim/machine.json scanned beam not taken: ", e.what());
    return std::nullopt;
  }
  return settings;
}

}  // namespace sim
