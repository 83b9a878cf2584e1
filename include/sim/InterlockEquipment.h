#pragma once
// The equipment under test of an interlock tester, on the GPIO banks of the
// simulated board: eight interlock loops, each opened by one test output of
// the tester, and a summary line of the equipment's own logic.
//
//  - Interlock input n reads low while test output n is driven high (an
//    output line whose level is high), and high otherwise.
//  - The summary (expected-status) line reads high exactly while all eight
//    interlock inputs read high.
//
// Fault switches: a broken loop n (its input stays high whatever the test
// output does), a stuck summary line (held high or low), and a summary line
// that lags the inputs by a given time (it shows the inputs' state of that
// long ago, on the model's clock).
//
// Levels are computed when the program reads the banks (the lines' level
// sources); the lag needs the moments at which the inputs changed, which the
// banks' line listeners give when a test output changes.
//
//   "interlock equipment": {
//     "test outputs": ["gpio1/12", ...], "interlocks": ["gpio2/3", ...],
//     "summary": "gpio1/31",
//     "broken": [3], "summary stuck": "high", "summary lag ms": 150
//   }
//
// "broken", "summary stuck" and "summary lag ms" are optional.
//
// Threads: the program's reads and stores call in on their own threads,
// tests set the switches; one lock guards the model, taken before the banks'
// own, and the banks never call back into it under theirs.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sim/GpioBank.h"

namespace sim {

class Machine;

class InterlockEquipment {
 public:
  static constexpr std::size_t kLoops = 8;
  using Clock = std::function<std::uint64_t()>;

  struct Wiring {
    std::array<GpioLine, kLoops> test_outputs;
    std::array<GpioLine, kLoops> interlocks;
    GpioLine summary;
  };

  // Takes the levels of the interlock and summary lines from now on; the
  // clock (nanoseconds) times the summary's lag.
  InterlockEquipment(const Wiring& wiring, Clock clock);
  // Leaves the banks; the lines keep the levels they read last.
  ~InterlockEquipment();
  InterlockEquipment(const InterlockEquipment&) = delete;
  InterlockEquipment& operator=(const InterlockEquipment&) = delete;

  // --- fault switches (loops numbered from 1; others ignored) -------------------
  void setBroken(std::size_t loop, bool broken);
  // Holds the summary line at a level; nothing: it follows the inputs again.
  void setSummaryStuck(std::optional<bool> level);
  void setSummaryLagNs(std::uint64_t lag_ns);

  // The levels the lines read now.
  bool interlockLevel(std::size_t loop) const;
  bool summaryLevel() const;

  // The section "interlock equipment" of a "sim/machine.json" text, on the
  // machine's banks and clock; null when there is none or it cannot be taken
  // (one "Error: " line).
  static std::unique_ptr<InterlockEquipment> fromDocument(Machine& machine, const std::string& document);

 private:
  bool testOutputHigh(std::size_t index) const;
  bool interlockLevelLocked(std::size_t index) const;
  bool allHighLocked() const;
  // Notes the inputs' summary at the clock's time when it changed.
  void noteChange();

  Wiring wiring_;
  Clock clock_;
  mutable std::mutex mutex_;
  std::array<bool, kLoops> broken_{};
  std::optional<bool> stuck_;
  std::uint64_t lag_ns_ = 0;
  // (time, all inputs high) at each change, oldest first; only what the lag
  // can still reach is kept.
  std::vector<std::pair<std::uint64_t, bool>> history_;
  std::vector<std::pair<GpioBank*, int>> listeners_;
};

}  // namespace sim
