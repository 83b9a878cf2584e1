#pragma once
// The safety-relay watchdog beside a board: it watches a tickle line and
// reports on a status pin whether the tickles keep coming. The status is
// high while tickles (level changes of the tickle line) arrive within the
// time-out; when they stop, the watchdog latches and drives the status low
// until a reset pulse on its reset line (high, then low again) unlatches it,
// which only works while tickles arrive. It starts latched, as after power
// up. The status pin is an output of the analog world under the pin's input
// name ("sw910/relay_status_bits/in1"), which the expander model reads.
//
//   "safety watchdog": {"tickle": "gpio4/8", "reset": "gpio4/9",
//                       "status": "sw910/relay_status_bits/in1", "timeout_ms": 250}
//
// Fault switch: a cut tickle wire, after which no tickle reaches the
// watchdog until it is mended.
//
// Time: sim time; the machine ticks the model once it is started
// (`machine.startFirmware(watchdog, {&machine})`) so the time-out latches it.
// Threads: the line listeners run on the thread that changes a line, the
// tick on the ticking thread, the switch on the test's; one lock guards the
// state, and the world never calls back.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "sim/Firmware.h"
#include "sim/GpioBank.h"

namespace sim {

class Machine;

class SafetyWatchdog : public FirmwareModel {
 public:
  static constexpr double kStatusVolts = 3.3;
  static constexpr std::uint64_t kDefaultTimeoutNs = 250000000;

  // The banks of the lines must outlive the watchdog (they belong to the
  // machine). The status is driven low at once.
  SafetyWatchdog(Machine& machine, GpioLine tickle, GpioLine reset, std::string status,
                 std::uint64_t timeout_ns = kDefaultTimeoutNs);
  ~SafetyWatchdog() override;
  SafetyWatchdog(const SafetyWatchdog&) = delete;
  SafetyWatchdog& operator=(const SafetyWatchdog&) = delete;

  void tick(std::uint64_t dt_ns) override;
  std::uint64_t idleUntilNs(std::uint64_t now_ns) const override;

  // Whether the status is high now.
  bool status() const;
  bool latched() const;
  void setTickleCut(bool cut);
  bool tickleCut() const;

  // The section "safety watchdog" of a "sim/machine.json" text, started on
  // the machine; null when there is none or it cannot be taken (one
  // "Error: " line).
  static std::shared_ptr<SafetyWatchdog> fromDocument(Machine& machine, const std::string& document);

 private:
  void onTickle(std::uint64_t now_ns);
  void onReset(bool level, std::uint64_t now_ns);
  // Whether a tickle came within the time-out; lock held.
  bool ticklesArrive(std::uint64_t now_ns) const;
  // Drives the status from the latch; lock held.
  void drive();

  Machine& machine_;
  GpioLine tickle_;
  GpioLine reset_;
  const std::string status_;
  const std::uint64_t timeout_ns_;
  mutable std::mutex mutex_;
  bool latched_ = true;
  bool cut_ = false;
  bool tickled_ = false;
  std::uint64_t last_tickle_ns_ = 0;
  std::uint64_t previous_tick_ns_ = 0;
  bool reset_high_ = false;
  int tickle_listener_ = 0;
  int reset_listener_ = 0;
};

}  // namespace sim
