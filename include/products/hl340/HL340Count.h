#pragma once
// One pulse counter of the treatment monitor console: a 32-bit raw count
// from the PRU firmware or the eQEP turned into a 64-bit count that goes on
// across every wrap of the raw count. The console's dose model owns four.
//
// Wraps are counted exactly: a raw value below the previous raw value is one
// wrap, and the count is raw + 2^32 x wraps, so no pulse is lost at a wrap
// and any number of wraps counts. "overflow" turns true at the first wrap;
// "last_count" holds the count before the latest update. The count and the
// last count are written, stamped and announced at every update, also when
// unchanged: the dose model's steps follow every poll.
//
// Threads: the owner's control loop updates; a reset may come from another
// thread, so the raw state is atomic (the dose model keeps the two apart).

#include <atomic>
#include <cstdint>

#include "core/Component.h"
#include "core/CounterIO.h"
#include "core/DigitalIO.h"

class HL340Count : public Component {
 public:
  explicit HL340Count(const VTree& tree);
  ~HL340Count() override;

  // A section "Counter" previewing the three IOs inline.
  HTML& renderContentHTML(HTML& element) const override;

  void update(std::uint32_t raw);
  // Zeroes the count, the last count and their rates, clears "overflow" and
  // forgets the wraps.
  void reset();
  // "overflow" set and true.
  bool hasOverflow() const;

  CounterIO count;
  CounterIO last_count;
  DigitalIO overflow;

 private:
  std::atomic<std::uint32_t> last_raw_{0};
  std::atomic<std::uint64_t> wraps_{0};
};
