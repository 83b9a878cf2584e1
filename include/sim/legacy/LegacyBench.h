#pragma once
// The simulated installation behind the legacy device library: the
// instruments by device name, the log of every library call, and fault
// switches for the library's own calls ("LoadSystem", "StartSystem",
// "RPCHost.Start"). A loop controller's "Start" fails through its
// instrument's switches, as every hardware operation does.
//
// The machine keeps one (sim::Machine::legacyBench), set up from the
// "legacy instruments" section of "sim/machine.json", by device name:
//
//   "legacy instruments": {
//     "bk790": {"link": true, "identity": "BK790 #1017", "acquisition period": 10,
//               "status": {"loop flags": 1, "state": 1, "error code": 0, "description": ""},
//               "records": {"160": "00 01 02 ff"}, "settings": {"host mode": 0}},
//     "ev9100": {"model": "EV9100", "inputs": ["ev9100/in1", ...]},
//     ...
//   }
//
// Every field may be left out (the defaults of LegacyInstrument hold); a
// record is its bytes in hexadecimal, blanks allowed. "model" names the
// simulated model that sets the instrument up from the rest of its entry
// (its live records, from the analog world); a model registers its set-up
// with addModel. An instrument the section does not name is made with the
// defaults when the library first asks for it. A malformed entry logs one
// "Error: " line and is left out.

#include <cstddef>
#include <deque>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/legacy/LegacyFaults.h"
#include "sim/legacy/LegacyInstrument.h"

namespace sim {

class LegacyBench {
 public:
  // The call log keeps this many lines, the latest.
  static constexpr std::size_t kCallLogLines = 10000;

  static std::shared_ptr<LegacyBench> fromDocument(const std::string& document);

  // Sets an instrument up as its model from the instrument's entry; throws
  // std::exception for an entry it cannot take.
  using ModelSetup = std::function<void(LegacyInstrument& instrument, const nlohmann::json& entry)>;
  // Registered at program start, from the model's source.
  static void addModel(const std::string& model, ModelSetup setup);

  // The instrument of a device name, made when missing.
  std::shared_ptr<LegacyInstrument> instrument(const std::string& deviceName);

  void logCall(std::string call);
  std::vector<std::string> calls() const;
  void clearCalls();

  LegacyFaults& faults() { return faults_; }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<LegacyInstrument>, std::less<>> instruments_;
  std::deque<std::string> calls_;
  LegacyFaults faults_;
};

}  // namespace sim
