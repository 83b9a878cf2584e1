#pragma once
// An IO whose value is a time taken from the operating system's own
// nanosecond counter since boot, read straight from the system page when
// "ARM Button" is pressed. It can also hand the counter's physical address to
// a record shared with another processor, so that both sides use one time
// base, and read back a time that the other side captured into the record.
// With units unset or "ns" the value is the count itself.
//
// Record (little-endian): 0 the counter's physical address (32 bits, written
// by bind), 4 a captured time in ns (64 bits, the other side's; cleared here).
//
// Not registered with the node factory.
//
// Threads: the counter is written by the kernel and the record by the other
// processor; both are read here as relaxed atomics, without further ordering.

#include <atomic>
#include <cstdint>

#include "core/ButtonIO.h"
#include "core/IO.h"

class QTimeIO : public IO<unsigned long long> {
 public:
  explicit QTimeIO(const VTree& tree);
  ~QTimeIO() override;

  // Finds the counter in the system page and its physical address; run once
  // the node has started.
  void locateClock();
  // The counter now, in the IO's units.
  void sample();
  // Writes the counter's physical address into the record and keeps it;
  // nothing while that address is unknown.
  void bind(std::uint8_t* record);
  // The time the other side captured into the bound record.
  void readCaptured();
  // Zeroes the captured time of the bound record, and the value.
  void clear();

  std::uint32_t counterPhysicalAddress() const { return counter_physical_.load(); }

 private:
  void setFromCount(std::uint64_t count);

  std::atomic<const std::uint64_t*> counter_{nullptr};
  std::atomic<std::uint32_t> counter_physical_{0};
  std::atomic<std::uint8_t*> record_{nullptr};

 public:
  ButtonIO arm_button;
};
