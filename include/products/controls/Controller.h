#pragma once
// A process controller whose session runs on the PRU: ControllerBase bound to
// a register block in PRU shared RAM that the firmware uses as well. Every
// block begins with the same header (little-endian):
//
//   0x00 u16       command          ours: 0 pause, 1 start, 2 stop, 3 reset
//   0x04 216 bytes table descriptor the control-point table's, bound at attach
//   0xDC u32       point count      ours: the control points loaded
//   0xE0 u16       state            the firmware's: 0 idle, 1 active, 2 error,
//                                   3 stopped, 4 complete
//   0xF0 u32       active ticks     the firmware's, one per "delta_time"
//   0xF4 u32       points done      the firmware's; also the current point
//   0xF8 u32       time-zero ticks  the firmware's: the active ticks at the
//                                   session's first timeslice, 0 until then
//
// and the product's own fields follow from 0xFC (a product may also place
// some in 0xE2..0xEF). `Registers` is the product's block type: a standard
// layout struct whose members of those names sit at those offsets.
//
// The block is shared without a lock or handshake: each word is read and
// written with one atomic access of its width on both sides, so the firmware
// only ever sees whole words. While the register lock is held (a board
// reprogramming its converter, a firmware being installed) the command word
// and the counters are neither written nor read; the state and command
// queries still read the block, since the buttons and the permits must keep
// answering.
//
// The block pointer is set once, by the first attachRegisters, and never
// changes: the queries of any thread read it without the session's lock.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "core/table/ControlPointTable.h"
#include "core/table/TableSharedPRU.h"
#include "products/controls/ControllerBase.h"
#include "std/xtime.h"

// The common header alone: the block of a controller without fields of its
// own, as tests use it.
struct ControllerRegisters {
  std::uint16_t command;          // 0x00
  std::uint8_t reserved0[2];      // 0x02
  TableSharedHeader table;        // 0x04
  std::uint32_t point_count;      // 0xDC
  std::uint16_t state;            // 0xE0
  std::uint8_t reserved1[14];     // 0xE2
  std::uint32_t active_ticks;     // 0xF0
  std::uint32_t points_done;      // 0xF4
  std::uint32_t time_zero_ticks;  // 0xF8
};
static_assert(sizeof(ControllerRegisters) == 0xFC);

template <typename Registers>
class Controller : public ControllerBase {
  static_assert(std::is_standard_layout_v<Registers>, "a register block is a plain struct");
  static_assert(offsetof(Registers, command) == 0x00 && sizeof(Registers::command) == 2);
  static_assert(offsetof(Registers, table) == 0x04 && sizeof(Registers::table) == sizeof(TableSharedHeader));
  static_assert(offsetof(Registers, point_count) == 0xDC && sizeof(Registers::point_count) == 4);
  static_assert(offsetof(Registers, state) == 0xE0 && sizeof(Registers::state) == 2);
  static_assert(offsetof(Registers, active_ticks) == 0xF0 && sizeof(Registers::active_ticks) == 4);
  static_assert(offsetof(Registers, points_done) == 0xF4 && sizeof(Registers::points_done) == 4);
  static_assert(offsetof(Registers, time_zero_ticks) == 0xF8 && sizeof(Registers::time_zero_ticks) == 4);

 public:
  enum State : std::uint16_t { kIdle = 0, kActive = 1, kError = 2, kStopped = 3, kComplete = 4 };
  enum Command : std::uint16_t { kPause = 0, kStart = 1, kStop = 2, kReset = 3 };

  using ControllerBase::ControllerBase;

  // --- state and command queries: the block also while locked --------------------
  bool isIdle() const override { return stateIs(kIdle); }
  bool isActive() const override { return stateIs(kActive); }
  bool isComplete() const override { return stateIs(kComplete); }
  // With no block there is no firmware to follow: a start becomes a stop.
  bool isError() const override { return !registers() || stateIs(kError); }
  bool isStopped() const override { return stateIs(kStopped); }
  void writeCommand() override {
    if (Registers* r = unlockedRegisters()) store(r->command, pru_command_state.value.get());
  }
  bool isPauseCommanded() const override { return commandIs(kPause); }
  bool isStartCommanded() const override { return commandIs(kStart); }
  bool isStopCommanded() const override { return commandIs(kStop); }
  bool isResetCommanded() const override { return commandIs(kReset); }

  // The elapsed time, then the firmware's state, current point and active time.
  void accumulateActiveTime() override {
    ControllerBase::accumulateActiveTime();
    Registers* r = unlockedRegisters();
    if (!r) return;
    pru_state.value.set(load(r->state));
    control_point_index.value.set(load(r->points_done));
    time_active.value.set(activeSeconds(load(r->active_ticks)));
  }

  // The word receives the count of the previous recount, so that a start
  // (which recounts first) hands the firmware the table's current count.
  void syncControlPointCount() override {
    if (Registers* r = unlockedRegisters()) store(r->point_count, control_point_count.value.get());
    ControllerBase::syncControlPointCount();
  }

  // The session's time zero is the firmware's first timeslice, not the
  // clock's first look: the wall clock is taken once the firmware has set
  // its time-zero ticks, and the ticks it ran meanwhile are the compensation.
  void updateSessionTime() override {
    Registers* r = unlockedRegisters();
    if (!r) return;
    if (timestamp_zero.value.timestamp() == 0 || timestamp_zero.value.get() != 0) return;
    const std::uint32_t zero_ticks = load(r->time_zero_ticks);
    if (zero_ticks == 0) return;
    const std::uint32_t active_ticks = load(r->active_ticks);
    const double us_per_tick = static_cast<double>(deltaTimeSeconds()) * 1e6;
    time_active_zero.value.set(microseconds(zero_ticks * us_per_tick));
    time_active.value.set(activeSeconds(active_ticks));
    time_zero_compensation.value.set(microseconds(static_cast<double>(active_ticks - zero_ticks) * us_per_tick));
    timestamp_zero.value.set(xtime::now_ns());
  }

  // Points done over the point count; a count of 0 or more points done than
  // loaded says nothing, and the progress stays.
  void updateProgress() override {
    Registers* r = unlockedRegisters();
    if (!r) return;
    const std::uint32_t count = load(r->point_count);
    const std::uint32_t done = load(r->points_done);
    if (count != 0 && done <= count) progress.value.set(static_cast<double>(done) / count);
  }

  // Binds the block at `address` (the PRU shared RAM base plus the product's
  // offset) once; a later call, with whatever address, does nothing. Then
  // the table's descriptor, the point count and a reset command, notified
  // even when the command already reads reset, since the subscription
  // writes the word.
  // Whether the reset command reaches the block at the attach already.
  virtual bool commandsResetAtAttach() const { return true; }

  virtual void attachRegisters(void* address) {
    if (!address) return;
    SessionLock lock(*this);
    Registers* expected = nullptr;
    auto* r = static_cast<Registers*>(address);
    if (!registers_.compare_exchange_strong(expected, r, std::memory_order_acq_rel)) return;
    // The word the queries read holds reset from the first moment, also
    // while the register lock is still held: a word never written reads 0,
    // "pause", and a permit revoked during the start passes would turn that
    // into a stop before the program ever gave a command.
    if (commandsResetAtAttach()) store(r->command, kReset);
    table().attachSharedHeader(&r->table);
    syncControlPointCount();
    pru_command_state.value.setAlways(kReset);
  }

  // The block, null until attached.
  Registers* registers() const { return registers_.load(std::memory_order_acquire); }

 protected:
  // The block while the register lock is not held, else null.
  Registers* unlockedRegisters() const { return registersLocked() ? nullptr : registers(); }

  template <typename T>
  static T load(T& word) {
    return std::atomic_ref<T>(word).load(std::memory_order_acquire);
  }
  template <typename T, typename V>
  static void store(T& word, V value) {
    std::atomic_ref<T>(word).store(static_cast<T>(value), std::memory_order_release);
  }

  float activeSeconds(std::uint32_t ticks) const { return static_cast<float>(ticks) * deltaTimeSeconds(); }

  // To the nearest microsecond: "delta_time" is cached as a float, so 100 us
  // reads as 99.99999975 and 300 ticks of it would truncate to 29999.
  static std::uint32_t microseconds(double us) {
    return us <= 0 ? 0u : static_cast<std::uint32_t>(std::min(std::llround(us), 0xFFFFFFFFll));
  }

 private:
  bool stateIs(std::uint16_t code) const {
    Registers* r = registers();
    return r && load(r->state) == code;
  }
  bool commandIs(std::uint16_t code) const {
    Registers* r = registers();
    return r && load(r->command) == code;
  }

  std::atomic<Registers*> registers_{nullptr};
};
