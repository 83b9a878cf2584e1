#pragma once
// The detectors on the inputs of an acquisition stand-in, as the load of the
// board's high-voltage supply: each input's detector is a capacitance between
// the supply's output and that input, so that a change of the output drives a
// current C x dV/dt into the input, which the stand-in adds to the input's
// other sources. The output is the source "<das>/output" that the
// high-voltage module puts into the world (sim/HighVoltageModule.h), which
// keeps its recent history. A conversion is given the change of the output
// over its own period, as the mean current over that period: contiguous
// conversions integrate C x dV of the whole change whatever their rate,
// whatever the order or the lateness of the calls, and a conversion after a
// pause (a stopped timer, a lost packet) carries only its own period's
// charge, as a converter that was not converting meanwhile does.
//
//   "detectors": {"zek6": {"supply": "hv_das", "capacitance": 1000, "inputs": 256}}
//
// The key names the stand-in that asks for its detector ("zek6": the ZEK6
// boards' PRU1 stand-in); "supply" the module's converter ("hv_das"),
// "capacitance" each input's capacitance in pF (1000), "inputs" their number
// (256).
//
// Switch for tests: one input's detector disconnected (no current at all).
//
// Threads: currents are taken on the sim thread; capacitances and switches
// are atomics set from tests; the last call's time and slope are under a
// lock of their own.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace sim {

class AnalogWorld;

class Detector {
 public:
  static constexpr double kDefaultCapacitance = 1000.0;  // pF

  // `supply` is the high-voltage module's converter name; the world must
  // outlive the detector.
  Detector(const AnalogWorld& world, std::string supply, std::uint32_t inputs, double capacitance_pf);

  std::uint32_t inputs() const { return static_cast<std::uint32_t>(capacitance_.size()); }
  const std::string& supply() const { return supply_; }
  // Every input's capacitance, or one input's (pF); an input outside the
  // detector is ignored.
  void setCapacitance(double pf);
  void setCapacitance(std::uint32_t input, double pf);
  double capacitance(std::uint32_t input) const;
  void setConnected(std::uint32_t input, bool connected);
  bool connected(std::uint32_t input) const;

  // Adds each input's mean detector current in amperes over the conversion
  // that ends at the sim time and lasts `period_s` to out[0] ... out[count -
  // 1]; a period of 0 lasts from the call before (none at first).
  void addCurrents(std::uint64_t at_ns, double period_s, double* out, std::uint32_t count);
  // The change of the supply's output over the last conversion, per second
  // of its period (V/s).
  double slope() const;

 private:
  const AnalogWorld& world_;
  std::string supply_;
  std::string output_;
  std::vector<std::atomic<double>> capacitance_;
  std::vector<std::atomic<bool>> connected_;
  mutable std::mutex mutex_;
  bool started_ = false;
  std::uint64_t last_ns_ = 0;
  double slope_ = 0;
};

// The detectors that the document's "detectors" section names, by stand-in;
// an entry that cannot be taken logs one "Error: " line and is skipped.
std::map<std::string, std::shared_ptr<Detector>, std::less<>> configure_detectors(const AnalogWorld& world,
                                                                                  const std::string& document);

}  // namespace sim
