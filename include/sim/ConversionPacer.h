#pragma once
// The pace of a converter stand-in on the sim clock: how many conversions
// fall due in each tick at the frequency of the clock that drives it. A tick
// never asks for more than a bound, and a clock far ahead (a long pause of
// the sim thread) does not queue up conversions, unless the pacer keeps its
// backlog: then the conversions beyond the bound fall due in the ticks after
// (up to one second of them), so a stand-in whose samples are counted never
// loses one to a loaded machine. A stopped clock restarts the phase.

#include <cstdint>

namespace sim {

class PhysicalMemory;

class ConversionPacer {
 public:
  explicit ConversionPacer(unsigned max_per_tick, bool keep_backlog = false)
      : max_(max_per_tick), keep_backlog_(keep_backlog) {}

  // The conversions due after `dt_ns` at `frequency_hz`; none while the
  // frequency is not above 0.
  unsigned advance(double frequency_hz, std::uint64_t dt_ns);
  // The same at the output frequency of a simulated timer (none: stopped);
  // while it runs, its period in PRU cycles goes into the 32-bit word.
  unsigned advanceOnTimer(PhysicalMemory& memory, const char* timer, std::uint64_t dt_ns, std::uint8_t* period_word);
  void restart() { phase_ns_ = 0; }
  // Hands `n` of the conversions that the last advance gave back to the
  // ticks after, while the kept backlog stays within its second; false
  // (nothing handed back) beyond it or for a pacer that keeps no backlog.
  bool defer(unsigned n);
  // The sim time of conversion `i` (from 0) of the `due` ones that the last
  // advance gave, which ended at `now_ns`: each conversion takes its input
  // at its own time, the last one a phase before now.
  std::uint64_t conversionTime(unsigned i, unsigned due, std::uint64_t now_ns) const;

  // The period of the last advance, ns.
  double periodNs() const { return period_ns_; }

  // One period of the frequency in PRU cycles of 5 ns, rounded.
  static std::uint32_t pruCycles(double frequency_hz);

 private:
  unsigned max_;
  bool keep_backlog_;
  double phase_ns_ = 0;
  double period_ns_ = 0;
};

}  // namespace sim
