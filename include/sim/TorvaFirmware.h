#pragma once
// The stand-in of the ion-chamber simulator's PRU0 firmware ("torva_pru0"):
// it serves the five DAC chips from the program's DAC area (sim/TorvaDacs.h)
// at every tick, with the resistances and offset errors that
// "sim/machine.json" gives under "torva"; it writes its own cycle time (the
// sim time since its previous tick) in ns at byte 3424.
//
// Threads: start, stop and tick as every firmware model.

#include <cstdint>

#include "sim/Firmware.h"
#include "sim/TorvaDacs.h"

namespace sim {

class TorvaFirmware : public FirmwareModel {
 public:
  void start(const FirmwareSite& site) override;
  void tick(std::uint64_t dt_ns) override;

  const TorvaDacs& dacs() const { return dacs_; }
  // Tests give the chips offset errors of their own while the model runs.
  TorvaDacs& dacs() { return dacs_; }

 private:
  Machine* machine_ = nullptr;
  std::uint8_t* shared_ = nullptr;
  TorvaDacs dacs_;
};

}  // namespace sim
