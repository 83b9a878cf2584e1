#pragma once
// The helium chamber that the chamber controller on the VL90 board keeps
// filled, as the board sees it:
//
//  - a supply tank with two pressure switches on the expander "din1": pin
//    "1" reads high while the supply is not over pressure, pin "3" high
//    while it is under pressure (fault switches for both);
//  - four valves, open while their GPIO output is driven high: supply
//    (GPIO 26), feed (47), large vent (46) and small vent (27);
//  - two mass flow controllers on the DAC outputs "vl90/out1" (small) and
//    "vl90/out5" (large), 0 ... 5 V for 0 ... full scale: while supply and
//    feed are open each flow follows its command with a first-order lag
//    (otherwise it falls to 0 the same way), and is reported as 0 ... 5 V on
//    the ADC inputs "vl90/in7" (small) and "vl90/in8" (large);
//  - the chamber of a given volume: its gauge pressure P (psi) rises with
//    the inflow and falls through the open vents (a conductance in CCM per
//    psi each) and a constant small leak (CCM),
//      dP/dt = 14.7 / V x (inflow - vents x P - leak)     (per minute),
//    so that, vented, the chamber settles a little below the atmosphere and
//    draws air in through its vents at the leak's rate;
//  - the pressure transducer on "vl90/in3" (2.5 V + 2 V per psi, so that the
//    controller's formula with the reference of "vl90/in5" at 5 V reads P),
//    the exhaust temperature on "vl90/in4" (volts x 100 = °C);
//  - the oxygen fraction: 20.9 % at start, diluted by the helium that flows
//    in and restored by the air drawn in below the atmosphere,
//      dO/dt = (helium in x (0 - O) + air in x (20.9 - O)) / V,
//    handed to the simulated oxygen sensor as its "luminox/..." sources;
//  - the safety relay, whose sense contact (pin "1" of "din2") follows the
//    relay command line (GPIO 65), unless welded where it is;
//  - the three push buttons on pins "4", "5" and "6" of "din1" (vent, sleep,
//    operate), high while pressed.
//
// Expander pins are driven as outputs of the analog world under the pins'
// input names ("ja52/din1/in0" for pin "1"), which the expander models read
// as their levels.
//
//   "helium chamber": {"volume_cc": 10, "large_vent_ccm_per_psi": 5000,
//                      "small_vent_ccm_per_psi": 100, "leak_ccm": 0.5,
//                      "flow_lag_s": 0.3, "temperature_c": 22,
//                      "din1": "ja52/din1", "din2": "ja52/din2",
//                      "supply over pressure": false, "supply under pressure": false,
//                      "relay welded": false}
//
// The section also attaches the simulated oxygen sensor on "/dev/ser5".
//
// Threads: the machine's tick integrates; tests and the control file set
// the switches. One lock guards the state; the world and the banks never
// call back into the model.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "sim/Firmware.h"
#include "sim/GpioBank.h"

namespace sim {

class Machine;

class HeliumChamber : public FirmwareModel {
 public:
  static constexpr double kAtmospherePsi = 14.7;
  static constexpr double kAirOxygenPercent = 20.9;
  static constexpr double kPinVolts = 3.3;
  static constexpr double kFullScaleVolts = 5.0;
  static constexpr double kReferenceVolts = 5.0;
  static constexpr double kLargeFullScaleCcm = 5000.0;
  static constexpr double kSmallFullScaleCcm = 30.0;

  struct Settings {
    double volume_cc = 10.0;
    double large_vent_ccm_per_psi = 5000.0;
    double small_vent_ccm_per_psi = 100.0;
    double leak_ccm = 0.5;
    double flow_lag_s = 0.3;
    double temperature_c = 22.0;
    std::string din1 = "ja52/din1";
    std::string din2 = "ja52/din2";
    // Where the oxygen sensor's sources live ("<name>/percent").
    std::string oxygen_sensor = "luminox";
  };
  enum class Button { vent, sleep, operate };
  enum class Valve { supply, feed, large_vent, small_vent };

  HeliumChamber(Machine& machine, Settings settings);

  void tick(std::uint64_t dt_ns) override;

  // --- switches ------------------------------------------------------------------
  void setSupplyOverPressure(bool fault);
  void setSupplyUnderPressure(bool fault);
  // Welds the relay's sense contact where it is now, or releases it.
  void setRelayWelded(bool welded);
  void setPressed(Button button, bool pressed);

  // --- what the chamber is doing ---------------------------------------------------
  double pressurePsi() const;
  double oxygenPercent() const;
  double largeFlowCcm() const;
  double smallFlowCcm() const;
  bool valveOpen(Valve valve) const;
  bool relaySenseClosed() const;
  const Settings& settings() const { return settings_; }

  // The section "helium chamber" of a "sim/machine.json" text, started on
  // the machine with the oxygen sensor; null when there is none or it cannot
  // be taken (one "Error: " line).
  static std::shared_ptr<HeliumChamber> fromDocument(Machine& machine, const std::string& document);

 private:
  bool lineHigh(const GpioLine& line) const;
  // Drives the board's inputs from the state; lock held.
  void drive();

  Machine& machine_;
  const Settings settings_;
  const GpioLine supply_, feed_, large_vent_, small_vent_, relay_;
  mutable std::mutex mutex_;
  double pressure_psi_ = 0.0;
  double oxygen_percent_ = kAirOxygenPercent;
  double large_flow_ = 0.0, small_flow_ = 0.0;
  bool over_ = false, under_ = false;
  bool welded_ = false, sense_ = false;
  bool pressed_[3] = {};
};

}  // namespace sim
