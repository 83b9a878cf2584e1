#pragma once
// The stand-ins of the ZU8730 test ADC's firmware pair. "zu8730_pru0" drives
// the external level of input line 20 of "gpio3" (the board's "gpio_3") up
// and down once a second, high for the first half of each second, so that
// the board's 200 ms readback refresh shows it move; stopped, it leaves the
// line where it was. "zu8730_pru1" runs and does nothing but keep its core's
// cycle words (the minimal firmware).
//
// Threads: start, stop and tick never run at once (sim/Firmware.h).

#include <cstdint>

#include "sim/Firmware.h"

namespace sim {

class GpioBank;

class Zu8730Firmware : public FirmwareModel {
 public:
  static constexpr unsigned kLine = 20;
  static constexpr std::uint64_t kHalfPeriodNs = 500000000;

  void start(const FirmwareSite& site) override;
  void tick(std::uint64_t dt_ns) override;
  std::uint64_t idleUntilNs(std::uint64_t now_ns) const override;

 private:
  GpioBank* bank_ = nullptr;
  std::uint64_t since_edge_ns_ = 0;
  bool level_ = false;
};

}  // namespace sim
