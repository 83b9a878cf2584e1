#pragma once
// What the stand-ins for the firmware of the DDC112 boards share: the
// conversions that a timer output paces, each integrating the analog
// world's current over its period; the conversion period written to the
// board's block in 5 ns PRU cycles; the range that three range lines select
// and its full-scale charge. A board's stand-in gives its timer, its range
// lines and where its block is, and turns each conversion's charges into
// its own codes and packets.
//
// At most kMaxConversionsPerTick conversions run per tick, so a
// misprogrammed timer cannot stall the simulator; the time beyond is dropped.

#include <cstdint>
#include <string>

#include "sim/Firmware.h"

namespace sim {

class Machine;

class DDC112Firmware : public FirmwareModel {
 public:
  static constexpr unsigned kMaxConversionsPerTick = 50;
  static constexpr double kFullScaleCode = 1048575.0;

  // A range line: bit i of the range index is the level of lines[i].
  struct RangeLine {
    const char* bank;
    unsigned line;
  };

  // The full-scale charge of a range index in pC (the converter's range table).
  static double fullScaleCharge(unsigned index);

  void tick(std::uint64_t dt_ns) override;

 protected:
  // `timer`: the DmTimer model whose output paces the conversions;
  // `per_cycle`: conversions per cycle of its output; `period`: the offset
  // of the period word in the block.
  DDC112Firmware(const char* timer, double per_cycle, std::uint32_t period, const RangeLine (&lines)[3]);

  unsigned rangeIndex() const;
  // The charge in pC of an analog-world source's current over a conversion.
  double chargePC(const std::string& source, std::uint64_t start_ns, std::uint64_t period_ns) const;
  // The unrounded code of an input's charge on a full scale, times the
  // input's gain error (the source "<input>_gain_error", 1 without one).
  double scaledCode(const std::string& input, std::uint64_t start_ns, std::uint64_t period_ns,
                    double full_scale_pc) const;
  void store(std::uint32_t offset, std::uint32_t value);
  // One conversion over [start_ns, start_ns + period_ns].
  virtual void convert(std::uint64_t start_ns, std::uint64_t period_ns) = 0;

  Machine* machine_ = nullptr;
  // The board's block in host memory; no conversions without it.
  std::uint8_t* block_ = nullptr;
  // The sim time of the next conversion's end; 0 while the timer is stopped.
  std::uint64_t next_ns_ = 0;

 private:
  const char* timer_;
  double per_cycle_;
  std::uint32_t period_;
  RangeLine lines_[3];
};

}  // namespace sim
