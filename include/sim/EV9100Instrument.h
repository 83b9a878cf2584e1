#pragma once
// The simulated 32-channel EV9100 instrument on a fiber line, with the frame
// checks of every simulated slave (sim/FiberSlaveInstrument.h). Its fast
// reply carries its status, the sample count, an overrange byte (0 unless
// the fault switch sets it), the divisor of the sums (the sample count) and
// the sums of its 32 inputs; it answers command 249 with its trigger points
// and stores command 4's averaging period.
//
// In "sim/machine.json" on a chain line: {"kind": "ev9100", "address": 5, "name": "ev9100",
// "inputs": ["source_1", ...]}; "overrange": a byte sets the fault switch from the start.

#include <cstdint>
#include <vector>

#include "sim/FiberSlaveInstrument.h"

namespace sim {

class EV9100Instrument : public FiberSlaveInstrument {
 public:
  static constexpr std::size_t kChannels = 32;

  EV9100Instrument(Machine* machine, std::uint8_t address);

  // Fault switch: the overrange byte of the next fast replies (0: none).
  void setOverrange(std::uint8_t byte);

  float averagingPeriod() const;

 protected:
  std::vector<std::uint8_t> answerTo(const std::vector<std::uint8_t>& request, bool& fast) override;

 private:
  float averaging_period_ = 0.1f;
  std::uint32_t trigger_points_ = 1;
  std::uint8_t overrange_ = 0;
};

}  // namespace sim
