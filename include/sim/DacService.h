#pragma once
// The firmware's DAC service, a piece that the firmware stand-ins of the
// products with a converter compose with the offsets of their DAC: at every
// conversion it takes the channels' new codes when the update byte is 1 (and
// clears that byte, the firmware's side of the handshake), moves each
// channel's output towards its code, by at most `slewStep` codes while
// `slewEnable` is 1 (a step of 0 limits nothing) and at once otherwise, and
// writes the output code to `readbackCode`. A channel may loop back to the
// analog world: its output voltage becomes a named source there (a DAC
// output wired to an ADC input).
//
// Block of a channel (16 bytes at blocks + 16 i): slewEnable at 0, code at 4,
// readbackCode at 8, slewStep at 12, each a 32-bit word of which the codes
// use the low 16 bits. Words are read and written with std::atomic_ref.
//
// Threads: conversions run on the stand-in's thread; wiring and reading the
// outputs may come from any thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/AnalogWorld.h"

namespace sim {

class DacService {
 public:
  struct Layout {
    std::uint32_t blocks;  // the first channel's block
    std::uint32_t update;  // the update word; its first byte is the flag
    std::size_t channels;
    bool unsigned_codes;  // codes count from 0 (a SoftSpan chip) instead of around 0
  };
  // The voltage of an output code.
  using Volts = std::function<double(std::int32_t code)>;

  explicit DacService(Layout layout);

  // One conversion on the shared RAM (host memory of its byte 0).
  void convert(std::uint8_t* shared_ram);

  // The channel's output drives the named source of the world from now on.
  void loopBack(std::size_t channel, std::shared_ptr<AnalogWorld> world, std::string source, Volts volts);

  std::int32_t output(std::size_t channel) const;
  std::int32_t target(std::size_t channel) const;

 private:
  struct Loop {
    std::size_t channel;
    std::shared_ptr<AnalogWorld> world;
    std::string source;
    Volts volts;
  };
  std::int32_t code(std::uint32_t word) const;

  Layout layout_;
  mutable std::mutex mutex_;
  std::vector<std::int32_t> targets_;
  std::vector<std::int32_t> outputs_;
  std::vector<Loop> loops_;
};

}  // namespace sim
