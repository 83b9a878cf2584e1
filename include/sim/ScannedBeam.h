#pragma once
// The analog world of a scanned-beam treatment as the EY730 sees it: while
// the dose firmware doses a spot the beam stands at that spot's expected
// position and its current reaches the primary and secondary dose inputs and
// the two strip planes; between spots and outside a session it is off.
//
// The model drives six outputs of the world (constant sources, changed only
// when the beam moves or switches):
//   "ey730/primary_dose", "ey730/secondary_dose"   the dose currents (A)
//   "ey730/beam_x_amplitude", "ey730/beam_y_amplitude"  strip peak currents (A)
//   "ey730/beam_x_centre", "ey730/beam_y_centre"   the centres as strip
//                                                  indices from 0
// The strip planes are beam profiles of "sim/machine.json" ("zek6/x" and
// "zek6/y", sim/ProfileSource.h) whose amplitude and centre name these
// outputs, wired in the board's factory order so that the fit over the
// board's channels finds the beam where it was aimed.
//
//   "scanned beam": {"current": 100e-9, "secondary ratio": 0.5,
//                    "x amplitude": 100e-9, "y amplitude": 80e-9}
//
// Positions are in strips as the board's fits report them (the first strip
// is 1), so a spot aimed at x stands over strip index x - 1.
//
// Threads: aimed and switched on the thread that ticks the dose firmware;
// the world takes its own lock.

#include <optional>
#include <string>

namespace sim {

class AnalogWorld;

class ScannedBeam {
 public:
  static constexpr const char* kXAmplitude = "ey730/beam_x_amplitude";
  static constexpr const char* kXCentre = "ey730/beam_x_centre";
  static constexpr const char* kYAmplitude = "ey730/beam_y_amplitude";
  static constexpr const char* kYCentre = "ey730/beam_y_centre";

  struct Settings {
    double current = 100e-9;
    double secondary_ratio = 0.5;
    double x_amplitude = 100e-9;
    double y_amplitude = 80e-9;
  };

  // Starts off. The world must outlive the beam.
  ScannedBeam(AnalogWorld& world, Settings settings);

  // On, at the spot's position (strips, from 1); false when nothing changed.
  bool aim(double x, double y);
  // Off; false when it was off already.
  bool off();
  bool isOn() const { return on_; }
  const Settings& settings() const { return settings_; }

  // The document's "scanned beam" section; nothing without one, or when it
  // is no object of numbers (logged once).
  static std::optional<Settings> fromDocument(const std::string& document);

 private:
  void drive(bool on, double x, double y);

  AnalogWorld& world_;
  Settings settings_;
  bool on_ = false;
  double x_ = 0;
  double y_ = 0;
};

}  // namespace sim
