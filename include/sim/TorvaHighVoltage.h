#pragma once
// The high-voltage module of the ion-chamber simulator, in the analog world.
// While GPIO1_0 is driven low its output follows the high-voltage command of
// DAC slot 144 ("torva/hv_command", sim/TorvaDacs.h) times the module's gain,
// with a first-order lag; while the line is high it decays to 0 V. Its output
// is the source "torva/hv_output" (volts) and its monitor the source
// "torva/hv_monitor" (output / 1000 V), which the machine document wires to
// an input of the converter:
//
//   "torva": {"high_voltage": {"gain": 200, "lag": 0.5}},
//   "wiring": [{"from": "torva/hv_monitor", "to": "torva/in2"}]
//
// The module exists only when the section "high_voltage" is given; "gain"
// (volts per command volt, 200) and "lag" (the time constant in seconds,
// 0.5) keep their defaults unless given.
//
// The module samples lazily: each read of a source advances the output to
// that sim time, so it needs no tick of its own.
//
// Threads: the sources are sampled from any thread; one lock guards the
// output's state.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace sim {

class AnalogWorld;
class GpioBank;
class Machine;

namespace torva {
inline constexpr const char* kHighVoltageModuleOutput = "torva/hv_output";
inline constexpr const char* kHighVoltageMonitor = "torva/hv_monitor";
constexpr unsigned kHighVoltageEnableLine = 0;  // of bank 1
constexpr double kMonitorDivider = 1000.0;
}  // namespace torva

class TorvaHighVoltage {
 public:
  struct Settings {
    double gain = 200.0;
    double lag_s = 0.5;
  };

  // The section "torva" / "high_voltage" of a "sim/machine.json" text; none
  // when it is absent. An entry that cannot be taken logs one "Error: " line
  // and keeps its default.
  static std::optional<Settings> settings(const std::string& document);

  // `enable_bank`: GPIO bank 1, whose line 0 enables the module while low.
  TorvaHighVoltage(AnalogWorld& world, GpioBank* enable_bank, Settings settings);
  // Puts the output and monitor sources in the world; they keep the module
  // alive for as long as the world holds them.
  static void attach(const std::shared_ptr<TorvaHighVoltage>& module);

  // The output in volts at the sim time.
  double output(std::uint64_t now_ns);
  const Settings& configuration() const { return settings_; }

 private:
  AnalogWorld& world_;
  GpioBank* enable_bank_;
  Settings settings_;
  std::mutex mutex_;
  double volts_ = 0;
  std::uint64_t at_ns_ = 0;
  bool started_ = false;
};

// The module of the document's "torva" section, attached to the machine's
// world with its bank 1, when the section names one.
void configure_torva_high_voltage(Machine& machine, const std::string& document);

}  // namespace sim
