#pragma once
// The stand-in of the ion-chamber simulator's PRU1 firmware ("torva_pru1"):
// the input side. At every tick it reads the number of inputs to sample n
// (u16 at 3408, at most 8), converts inputs 1 to n from the analog world
// ("torva/in1" to "torva/in8") as the board's 16-bit converter does (two's
// complement, 12 V at the largest positive code: the inputs' default
// resolution and full scale), and writes each code as i32 into word 1 of
// record k at 3312 + 12 (k - 1). It writes its own cycle time (the sim time
// since its previous tick) in ns at 3420, and the beam voltage it plays, the
// volts of input 1, as a float at 5768, unless the controller is
// distributing (PRU0 then writes the beam voltage it plays there).
//
// Threads: start, stop and tick as every firmware model; every word is one
// atomic store.

#include <cstdint>
#include <string>

#include "sim/AdcConverter.h"
#include "sim/Firmware.h"

namespace sim {

class Machine;

namespace torva {
constexpr std::uint32_t kInputRecords = 3312, kInputRecordSize = 12, kInputCount = 3408;
constexpr std::uint32_t kPru1Cycle = 3420, kPru0Cycle = 3424, kBeamVoltage = 5768;
constexpr unsigned kInputs = 8, kInputBits = 16;
constexpr double kInputFullScale = 12.0;
// "torva/in<k>", k = 1 to 8.
std::string input_name(unsigned k);
}  // namespace torva

class TorvaInputFirmware : public FirmwareModel {
 public:
  TorvaInputFirmware();
  void start(const FirmwareSite& site) override;
  void tick(std::uint64_t dt_ns) override;

 private:
  Machine* machine_ = nullptr;
  std::uint8_t* shared_ = nullptr;
  AdcConverter converter_;
};

}  // namespace sim
