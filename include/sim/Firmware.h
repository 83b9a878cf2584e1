#pragma once
// Firmware stand-ins: C++ models of the programs that run on the PRU cores.
// A model is registered under the firmware name that its images carry; a core
// model that is started with such an image asks the registry for a fresh
// instance and hands it to the machine, which ticks it with the sim clock
// until the core stops it. A name without a model runs and does nothing, as a
// core with unknown firmware would.
//
// A model keeps the contract the program relies on (sim/PruContract.h holds
// the reusable pieces: the packet-inbox writer, the log ring, the cycle words
// and the heartbeat) and touches only memory: its words shared with the
// program are accessed atomically on both sides.
//
// Threads: start and stop run on the thread that starts or stops the core
// (under the machine's firmware lock); tick runs on the sim thread in real
// time, or on the thread that calls Machine::advance in manual time. The
// three never run at the same time for one model.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace sim {

class Machine;

// Where a model runs: the machine, the physical base of its PRU subsystem
// and the core (0 or 1). Models that are not PRU firmware leave the rest 0.
struct FirmwareSite {
  Machine* machine = nullptr;
  std::uint64_t subsystem = 0;
  unsigned core = 0;
};

class FirmwareModel {
 public:
  virtual ~FirmwareModel() = default;
  virtual void start(const FirmwareSite& /*site*/) {}
  virtual void stop() {}
  // Sim time passed since the previous tick (or the start), in nanoseconds.
  virtual void tick(std::uint64_t dt_ns) = 0;
  // The sim time until which the model has nothing that must happen on time:
  // the real-time clock may sleep until then (at most 10 ms), and the next
  // tick hands the model all the time passed. The default asks for every
  // millisecond.
  virtual std::uint64_t idleUntilNs(std::uint64_t now_ns) const { return now_ns; }
};

class FirmwareRegistry {
 public:
  using Factory = std::function<std::shared_ptr<FirmwareModel>()>;

  // Adds or replaces the model of a firmware name.
  static void add(const std::string& name, Factory factory);
  // A fresh model of the name, null when none is registered.
  static std::shared_ptr<FirmwareModel> make(const std::string& name);
  static std::vector<std::string> names();
};

// A static registration: `sim::FirmwareRegistration<Hello> hello_registration("hello");`
template <typename Model>
struct FirmwareRegistration {
  explicit FirmwareRegistration(const std::string& name) {
    FirmwareRegistry::add(name, [] { return std::make_shared<Model>(); });
  }
};

}  // namespace sim
