#pragma once
// The simulated VL30 instrument on a fiber line, with the frame checks of
// every simulated slave (sim/FiberSlaveInstrument.h). Its fast reply carries
// its status, the sample count, the signed integer sums of its two analog
// inputs (32767 counts per 10 V) and its four digital inputs active low; it
// answers command 249 with its outputs read back in volts and applies
// commands 4 (averaging period), 8 (digital output) and 10 (analog output
// as a 16-bit offset-binary code, turned back into volts).
//
// In "sim/machine.json" on a chain line: {"kind": "vl30", "address": 2, "name": "vl30",
// "inputs": ["source_1", "source_2"]}.

#include <array>
#include <cstdint>
#include <vector>

#include "sim/FiberSlaveInstrument.h"

namespace sim {

class VL30Instrument : public FiberSlaveInstrument {
 public:
  static constexpr double kCountsPerVolt = 3276.7;

  VL30Instrument(Machine* machine, std::uint8_t address);

  // Bit k on: digital input k + 1 is on.
  void setDigitalInputs(std::uint8_t bits);
  void setZeroCount(bool on);

  float analogOut(unsigned channel) const;
  bool digitalOut(unsigned channel) const;
  float averagingPeriod() const;

 protected:
  std::vector<std::uint8_t> answerTo(const std::vector<std::uint8_t>& request, bool& fast) override;

 private:
  std::uint8_t digital_inputs_ = 0;
  std::uint8_t digital_outputs_ = 0;
  std::array<float, 2> analog_outputs_{};
  float averaging_period_ = 0.1f;
  std::uint32_t trigger_points_ = 1;
  bool zero_count_ = false;
};

}  // namespace sim
