#pragma once
// The simulated VL70 instrument on a fiber line, with the frame checks of
// every simulated slave (sim/FiberSlaveInstrument.h). It answers the base
// requests, applies commands 4 (averaging period), 8
// (digital output) and 10 (analog output), reads back its outputs with
// command 249, and answers the fast message (first byte 15) with its status,
// digital inputs and the sums of the samples of its eight analog inputs taken
// since the previous fast message, one sample a millisecond from the named
// sources of the machine's analog world.
//
// In "sim/machine.json" on a chain line: {"kind": "vl70", "address": 1, "name": "vl70",
// "inputs": ["source_1", ...], "digital_inputs": ["source_a", ...]}; a missing
// source reads 0 V. A digital input with a source is on while its source is
// above 1.5 V at the fast message; one without keeps the bit that
// setDigitalInputs gave.
//
// Threads: as every simulated slave's.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/FiberSlaveInstrument.h"

namespace sim {

class Machine;

class VL70Instrument : public FiberSlaveInstrument {
 public:
  VL70Instrument(Machine* machine, std::uint8_t address);

  void setDigitalInputs(std::uint8_t bits);
  // The "digital_inputs" of the settings, from the first input on.
  void configureDigitalInputs(const nlohmann::json& settings);

  // Fault switches (and those of every simulated slave).
  void setShortFastReply(bool on);
  void setZeroCount(bool on);

  float analogOut(unsigned channel) const;
  bool digitalOut(unsigned channel) const;
  float averagingPeriod() const;

 protected:
  std::vector<std::uint8_t> answerTo(const std::vector<std::uint8_t>& request, bool& fast) override;

 private:
  // The bits set at the fast message: the sourced inputs' levels over the set bits.
  std::uint8_t digitalInputBits() const;

  std::uint8_t digital_inputs_ = 0;
  std::array<std::string, 8> digital_sources_;
  std::uint8_t digital_outputs_ = 0;
  std::array<float, 8> analog_outputs_{};
  float averaging_period_ = 0.1f;
  std::uint32_t trigger_points_ = 1;
  bool short_fast_ = false, zero_count_ = false;
};

}  // namespace sim
