#pragma once
// The stand-in of the VL90 product's PRU0 firmware ("vl90_pru0"): it keeps
// the latest conversion of sixteen voltage inputs in PRU shared RAM as
// signed 32-bit words at byte 292 + 4i, 3 x 2^-26 V per count, saturated at
// the word's limits. The inputs are the analog world's "vl90/in1" to
// "vl90/in16", in volts (an open input reads 0 V).
//
// The board's DAC: when the byte at 388 is 1, the stand-in takes the eight
// signed 16-bit codes at 356 + 4k and clears the byte (its side of the
// handshake); output k + 1 then drives the analog world's source
// "vl90/out<k + 1>" with code / 3276.7 V, which a "wiring" entry of
// "sim/machine.json" may lead to an ADC input. The slots are never written.
//
// Threads: start, stop and tick as every firmware model.

#include <cstdint>
#include <string>

#include "sim/Firmware.h"

namespace sim {

namespace vl90 {
constexpr std::uint32_t kResults = 292;
constexpr unsigned kInputs = 16;
constexpr double kVoltsPerCount = 3.0 / 67108864.0;
constexpr std::uint32_t kDacCodes = 356, kDacStride = 4, kDacUpdate = 388;
constexpr unsigned kDacOutputs = 8;
constexpr double kDacCodesPerVolt = 3276.7;
// "vl90/out<n>" for DAC output n = 1 to 8.
std::string output_name(unsigned n);
// "vl90/in<n>" for input n = 1 to 16.
std::string input_name(unsigned n);
// A voltage as the converter's word, saturated.
std::int32_t word_of(double volts);
}  // namespace vl90

class Vl90Firmware : public FirmwareModel {
 public:
  void start(const FirmwareSite& site) override;
  void tick(std::uint64_t dt_ns) override;

 private:
  void serveDac();

  Machine* machine_ = nullptr;
  std::uint8_t* shared_ = nullptr;
};

}  // namespace sim
