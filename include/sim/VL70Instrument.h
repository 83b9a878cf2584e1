#pragma once
// The simulated VL70 instrument on a fiber line: it sees every frame and
// answers only requests to its own address (0 to 15) with the reply bit clear
// and a valid checksum; any other frame is dropped and counted, never applied.
// It answers the base requests, applies commands 4 (averaging period), 8
// (digital output) and 10 (analog output), reads back its outputs with
// command 249, and answers the fast message (first byte 15) with its status,
// digital inputs and the sums of the samples of its eight analog inputs taken
// since the previous fast message, one sample a millisecond from the named
// sources of the machine's analog world.
//
// In "sim/machine.json" on a chain line: {"kind": "vl70", "address": 1,
// "inputs": ["source_1", ...]}; a missing source reads 0 V.
//
// Threads: frame and tick run on the line's thread; the fault switches and
// the readings are guarded for tests on other threads.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/FiberRing.h"

namespace sim {

class Machine;

class VL70Instrument : public FiberInstrument {
 public:
  VL70Instrument(Machine* machine, std::uint8_t address);

  void frame(const std::vector<FiberLineByte>& frame, std::vector<FiberLineByte>& answer) override;
  void tick(std::uint64_t dt_ns) override;

  void setInputSource(unsigned channel, std::string name);
  void setDigitalInputs(std::uint8_t bits);

  // Fault switches.
  void setSilent(bool on);
  void setWrongChecksum(bool on);
  void setShortFastReply(bool on);
  void setZeroCount(bool on);
  void setShortIdentify(bool on);

  float analogOut(unsigned channel) const;
  bool digitalOut(unsigned channel) const;
  float averagingPeriod() const;
  // Frames dropped by the address, reply-bit and checksum checks.
  std::uint64_t dropped() const;

 private:
  std::vector<std::uint8_t> answerTo(const std::vector<std::uint8_t>& request, bool& fast);

  Machine* machine_;
  std::uint8_t address_;
  mutable std::mutex mutex_;
  std::array<std::string, 8> inputs_;
  std::array<double, 8> sums_{};
  std::uint16_t samples_ = 0;
  std::uint64_t now_ns_ = 0;
  std::uint64_t since_sample_ns_ = 0;
  std::uint8_t digital_inputs_ = 0;
  std::uint8_t digital_outputs_ = 0;
  std::array<float, 8> analog_outputs_{};
  float averaging_period_ = 0.1f;
  std::uint32_t trigger_points_ = 1;
  bool silent_ = false, wrong_checksum_ = false, short_fast_ = false, zero_count_ = false, short_identify_ = false;
  std::uint64_t dropped_ = 0;
};

}  // namespace sim
