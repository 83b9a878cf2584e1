#pragma once
// A 64-bit unsigned count of events or bytes, with a read-only child "rate"
// (counts per second between the last two changes) and a confirmed reset
// button. Owners count into it as a member; not registered with the node
// factory.
//
// Threads: add, reset and the rate update run on the caller's thread without
// a lock: a counter is counted by its one owner thread.

#include <cstdint>

#include "core/AnalogIO.h"
#include "core/ButtonIO.h"
#include "core/IO.h"

class CounterIO : public IO<unsigned long long> {
 public:
  explicit CounterIO(const VTree& tree);
  ~CounterIO() override;

  // Adds amount modulo 2^64; add(0) on a set counter does nothing.
  void add(std::uint64_t amount);
  // An ordinary write of 0.
  void reset();

  // A "bp5-control-group" with the counter's input and, unless hidden, the
  // reset button's inline element.
  HTML& renderInlineHTML(HTML& element) const override;

 private:
  void initialise();
  void updateRate();

  std::uint64_t previous_count_ = 0;
  std::uint64_t previous_time_ = 0;
  std::uint64_t last_count_ = 0;
  std::uint64_t last_time_ = 0;

 public:
  ButtonIO reset_button;
  AnalogIO rate;
};
