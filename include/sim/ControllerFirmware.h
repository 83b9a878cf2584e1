#pragma once
// The firmware's side of a process controller's register block: the common
// header that every controller block begins with, played as the products'
// firmware plays it. A product's stand-in owns one at its block's physical
// address, runs it from its own tick (or calls `sample` at its own pace) and
// adds its fields after the header. Block (little-endian):
//
//   0x00 u16       command          the program's: 0 pause, 1 start, 2 stop, 3 reset
//   0x04 216 bytes table descriptor the control points, bound by the program
//   0xDC u32       point count      the program's
//   0xE0 u16       state            0 idle, 1 active, 2 error, 3 stopped, 4 complete
//   0xF0 u32       active ticks     samples spent active in this session
//   0xF4 u32       points done      also the row of the current point
//   0xF8 u32       time-zero ticks  the active ticks at the session's first
//                                   timeslice (its first active sample); 0 before
//
// Each sample (one controller tick of the sample period, the period the
// product's "delta_time" announces) reads the command and moves the state:
// start from idle goes active; pause while active goes idle (paused); stop
// while active or paused goes stopped; reset when not active goes idle and
// zeroes the three counters. While active it counts the tick, takes the time
// zero once per session, runs the product's per-sample work, and plays the
// current point: the point rule says
// when it is finished (by default after a fixed number of samples), the
// results go into its row, the row is reported changed through the
// descriptor's pending range, and points done moves on; points done reaching
// the point count completes the session.
//
// Fault switches: error (the state reads 2 from the next sample on, until a
// reset after the switch is off), stall (samples pass and nothing is read,
// counted or written), and tearing (a 64-bit write leaves its high half for
// the start of the next sample, so the program can read the two halves
// apart).
//
// Every word shared with the program is accessed with one atomic access of
// its width (std::atomic_ref), as the program's side does. The switches may
// be flipped from any thread; the rest runs on the thread that ticks it.

#include <atomic>
#include <cstdint>
#include <functional>

#include "sim/PhysicalMemory.h"
#include "sim/TableFirmware.h"

namespace sim {

class ControllerFirmware {
 public:
  static constexpr std::uint32_t kCommand = 0x00;
  static constexpr std::uint32_t kDescriptor = 0x04;
  static constexpr std::uint32_t kPointCount = 0xDC;
  static constexpr std::uint32_t kState = 0xE0;
  static constexpr std::uint32_t kActiveTicks = 0xF0;
  static constexpr std::uint32_t kPointsDone = 0xF4;
  static constexpr std::uint32_t kTimeZeroTicks = 0xF8;
  // The first byte of the product's fields.
  static constexpr std::uint32_t kProductFields = 0xFC;

  enum State : std::uint16_t { kIdle = 0, kActive = 1, kError = 2, kStopped = 3, kComplete = 4 };
  enum Command : std::uint16_t { kPause = 0, kStart = 1, kStop = 2, kReset = 3 };

  // Whether the point has had enough samples (`samples` counts this one).
  using PointFinished = std::function<bool(std::uint32_t point, std::uint32_t samples)>;
  // Writes a finished point's results into its row (the point's index).
  using PointResults = std::function<void(std::uint32_t point, std::uint32_t samples, TableFirmware& table)>;

  // `sample_ns` is the controller's sample period; 0 takes one sample per tick.
  ControllerFirmware(PhysicalMemory& memory, std::uint64_t block_physical, std::uint64_t sample_ns);

  // Runs the samples that fall into `dt_ns` of sim time.
  void tick(std::uint64_t dt_ns);
  // One sample.
  void sample();

  // The product's point rule; the defaults finish a point after
  // `samples_per_point` samples and write nothing into its row.
  void setSamplesPerPoint(std::uint32_t samples) { samples_per_point_ = samples == 0 ? 1 : samples; }
  void setPointFinished(PointFinished rule) { finished_ = std::move(rule); }
  void setPointResults(PointResults results) { results_ = std::move(results); }
  // The points a session plays while the point count reads 0: none by
  // default (such a session completes at its first active sample); a product
  // whose session without control points is one point sets 1.
  void setEmptySessionPoints(std::uint32_t points) { empty_session_points_ = points; }
  // The product's own work: `active` on each active sample before the
  // current point is played (so the point rule sees what it added), `end`
  // at the end of every sample that is not stalled, `reset` when a reset
  // command zeroes the counters.
  void setActiveWork(std::function<void()> active) { active_work_ = std::move(active); }
  void setSampleEnd(std::function<void()> end) { sample_end_ = std::move(end); }
  void setResetWork(std::function<void()> reset) { reset_work_ = std::move(reset); }
  // The points the current session plays: the point count, or the points of
  // a session without any.
  std::uint32_t sessionPoints() const;

  // --- fault switches ----------------------------------------------------------
  void setError(bool on) { error_.store(on, std::memory_order_relaxed); }
  void setStall(bool on) { stall_.store(on, std::memory_order_relaxed); }
  void setTearing(bool on) { tearing_.store(on, std::memory_order_relaxed); }

  // --- the block's words, for the product's fields and for tests -----------------
  std::uint8_t* block() const { return block_; }
  std::uint8_t load8(std::uint32_t offset) const;
  void store8(std::uint32_t offset, std::uint8_t value);
  std::uint16_t load16(std::uint32_t offset) const;
  void store16(std::uint32_t offset, std::uint16_t value);
  std::uint32_t load32(std::uint32_t offset) const;
  void store32(std::uint32_t offset, std::uint32_t value);
  // A 64-bit field as the firmware writes it: two 32-bit halves, the low one
  // first (with the tearing switch on, the high one at the next sample).
  void store64(std::uint32_t offset, std::uint64_t value);
  std::uint64_t load64(std::uint32_t offset) const;

  std::uint16_t state() const { return load16(kState); }
  std::uint16_t command() const { return load16(kCommand); }
  std::uint32_t pointCount() const { return load32(kPointCount); }
  std::uint32_t activeTicks() const { return load32(kActiveTicks); }
  std::uint32_t pointsDone() const { return load32(kPointsDone); }
  std::uint32_t timeZeroTicks() const { return load32(kTimeZeroTicks); }
  // Whether a session has gone active since the last reset (idle then means paused).
  bool inSession() const { return in_session_; }
  TableFirmware& table() { return table_; }
  const TableFirmware& table() const { return table_; }

 private:
  // The host memory of a word: the header's directly, a product field's
  // through the memory, which makes its page reachable.
  std::uint8_t* at(std::uint32_t offset, std::uint32_t width) const;
  void followCommand();
  void play();
  void finishPoint(std::uint32_t point, std::uint32_t samples);
  void writeTornHalf();

  PhysicalMemory& memory_;
  std::uint64_t physical_;
  std::uint8_t* block_;
  std::uint64_t sample_ns_;
  std::uint64_t pending_ns_ = 0;
  TableFirmware table_;
  std::uint32_t samples_per_point_ = 1;
  std::uint32_t point_samples_ = 0;
  bool in_session_ = false;
  std::uint32_t empty_session_points_ = 0;
  PointFinished finished_;
  PointResults results_;
  std::function<void()> active_work_;
  std::function<void()> sample_end_;
  std::function<void()> reset_work_;
  std::atomic<bool> error_{false};
  std::atomic<bool> stall_{false};
  std::atomic<bool> tearing_{false};
  // The high half a torn write still owes.
  bool torn_ = false;
  std::uint32_t torn_offset_ = 0;
  std::uint32_t torn_high_ = 0;
};

}  // namespace sim
