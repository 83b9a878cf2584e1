#pragma once
// The firmware of the ten-loop controller's first PRU core ("sw910_watchdog"):
// it tickles the external safety-relay watchdog by toggling the "Watchdog
// Tickle" line, gpio4 line 8, every 100 ms while it runs, as the core does
// through the bank's set and clear registers. Stopped, it leaves the line
// where it was, and the tickles stop.
//
// Threads: start, stop and tick never run at once (sim/Firmware.h).

#include <cstdint>

#include "sim/Firmware.h"

namespace sim {

class GpioBank;

class WatchdogTickleFirmware : public FirmwareModel {
 public:
  static constexpr unsigned kTickleLine = 8;
  static constexpr std::uint64_t kToggleNs = 100000000;

  void start(const FirmwareSite& site) override;
  void tick(std::uint64_t dt_ns) override;
  std::uint64_t idleUntilNs(std::uint64_t now_ns) const override;

 private:
  GpioBank* bank_ = nullptr;
  std::uint64_t since_toggle_ns_ = 0;
  bool level_ = false;
};

}  // namespace sim
