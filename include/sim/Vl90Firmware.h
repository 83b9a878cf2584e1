#pragma once
// The stand-in of the VL90 product's PRU0 firmware ("vl90_pru0"): it keeps
// the latest conversion of sixteen voltage inputs in PRU shared RAM as
// signed 32-bit words at byte 292 + 4i, 3 x 2^-26 V per count, saturated at
// the word's limits. The inputs are the analog world's "vl90/in1" to
// "vl90/in16", in volts (an open input reads 0 V).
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
  Machine* machine_ = nullptr;
  std::uint8_t* shared_ = nullptr;
};

}  // namespace sim
