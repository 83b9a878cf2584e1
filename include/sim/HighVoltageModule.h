#pragma once
// A high-voltage module as its converter chip sees it, in the analog world:
// the output follows the voltage-command DAC pin × its gain (200) with a
// first-order lag while the enable GPO pin is high (and decays to 0 V while
// it is low); each voltage monitor pin reads the output ÷ its own gain (200)
// and the current monitor pin the magnitude of the load current ÷ its gain
// (500 µA per V). A module with a current-limit pin limits the load current
// to that pin × its gain (1000 µA per V): the output falls to what the
// resistive load draws at the limit. A module of negative polarity has negative voltage gains,
// so that its monitors read positive volts like the converter can. The output
// itself is the source "<das>/output" (volts), for the loads that follow it
// (the detectors of sim/Detector.h).
//
// The module samples lazily: each read of a monitor advances the output to
// that sim time, so it needs no tick of its own. It keeps the last seconds of
// its output, so that a reader that comes late (a converter stand-in catching
// up with the sim clock) reads the output of its own time rather than a jump
// to the newest one.
//
// Fault switch: a broken monitor reads 0 V on both voltage monitor pins while
// the output stays.
//
//   "high voltage modules": [{"das": "hv_das", "lag": 0.2, "load": 10,
//                             "broken monitor": false}]
//
// "das" is the converter's name in the analog world, "lag" the time constant
// in seconds (0.2), "load" the load in MΩ (10), "broken monitor" the fault
// switch at start (false). The pins are the board's (command 2, enable 5,
// external monitor 0, internal monitor 7, current 3, no current limit)
// unless "pins" names them; the gains are as above unless given:
//
//   "pins": {"enable": 5, "command": 4, "internal monitor": 1,
//            "external monitor": 7, "current monitor": 2, "current limit": 4},
//   "gain": -100, "internal monitor gain": -500,
//   "external monitor gain": -1000, "current gain": 2000,
//   "current limit gain": 1000
//
// Threads: monitors are sampled from the bus thread; the switch is set from
// tests. One lock guards the output's state.

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace sim {

class AnalogWorld;

// The converter pins of each role of a module and its gains; the defaults
// are the board's module.
struct HighVoltageWiring {
  unsigned enable = 5, command = 2, external_monitor = 0, internal_monitor = 7, current_monitor = 3;
  double gain = 200.0, internal_monitor_gain = 200.0, external_monitor_gain = 200.0;
  double current_gain = 500.0;  // µA per V
  // The pin whose level limits the load current; none on the board.
  int current_limit = -1;
  double current_limit_gain = 1000.0;  // µA per V
};

class HighVoltageModule {
 public:
  static constexpr double kGain = 200.0;
  static constexpr double kCurrentGain = 500.0;  // µA per V

  using Wiring = HighVoltageWiring;

  HighVoltageModule(AnalogWorld& world, std::string das, double lag_s = 0.2, double load_megaohm = 10.0,
                    Wiring wiring = Wiring());
  // Puts the monitor sources under the converter's inputs and the output
  // source under outputName; they keep the module alive for as long as the
  // world holds them.
  static void attach(const std::shared_ptr<HighVoltageModule>& module);
  static std::string outputName(const std::string& das) { return das + "/output"; }

  // The output in volts at the sim time.
  double output(std::uint64_t now_ns);
  double output();
  void setBrokenMonitor(bool broken) { broken_.store(broken); }
  bool brokenMonitor() const { return broken_.load(); }
  const Wiring& wiring() const { return wiring_; }

 private:
  AnalogWorld& world_;
  std::string das_;
  double lag_s_;
  double load_megaohm_;
  Wiring wiring_;
  std::atomic<bool> broken_{false};
  // From its start on, a segment's output follows its target with the lag,
  // up to the next segment's start.
  static constexpr std::uint64_t kHistoryNs = 2'000'000'000;
  static constexpr std::size_t kMaxSegments = 4096;
  struct Segment {
    std::uint64_t start_ns;
    double start_volts;
    double target;
  };
  // The output at `ns` by the kept history; under the lock.
  double valueAt(std::uint64_t ns) const;

  std::mutex mutex_;
  std::deque<Segment> segments_;
  // The latest time a reader has advanced the output to.
  std::uint64_t at_ns_ = 0;
};

// The modules that the document's "high voltage modules" section names,
// attached to the world; an entry that cannot be taken logs one "Error: "
// line and is skipped.
std::vector<std::shared_ptr<HighVoltageModule>> configure_high_voltage_modules(AnalogWorld& world,
                                                                              const std::string& document);

}  // namespace sim
