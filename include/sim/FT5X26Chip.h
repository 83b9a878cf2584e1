#pragma once
// The touch-panel controller on a simulated bus: a register pointer set by
// the first byte of a write, then reads from the pointer on. Registers 0x01
// to 0x06 hold the first touch point as the chip reports it: gesture id,
// number of points, event flag (bits 7-6) with X bits 11-8, X low, Y bits
// 11-8, Y low; other registers read 0.
//
// What the panel feels comes from a touch script, a list of readings each
// valid from its time on (milliseconds of the sim clock after the script was
// given), or from `setTouch`, which replaces the script (the window's pointer
// uses it). Before the first reading the panel is untouched: no points,
// event 3 (no event).
//
// Threads: the bus and the script's owner meet under one lock.

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "sim/I2CChip.h"

namespace sim {

class FT5X26Chip : public I2CChip {
 public:
  struct Reading {
    std::uint64_t time_ms = 0;
    std::uint8_t points = 0;
    std::uint8_t event = 3;
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    std::uint8_t gesture = 0;
  };

  // `clock` gives the sim time in nanoseconds.
  explicit FT5X26Chip(std::function<std::uint64_t()> clock);
  ~FT5X26Chip() override;

  bool write(const std::uint8_t* data, std::size_t length, bool stop) override;
  bool read(std::uint8_t* data, std::size_t length, bool stop) override;

  // The script starts now; its readings in time order.
  void setScript(std::vector<Reading> script);
  // What the panel feels from now on; the script is dropped.
  void setTouch(const Reading& reading);
  // The reading in force now.
  Reading current() const;
  std::uint8_t reg(std::uint8_t index) const;

  // The on-screen window's pointer, in window pixels, felt by every panel
  // model of the process: a press is event 0 at the point, a move while
  // pressed event 2, the release event 1 with no points at the last point.
  static void windowPointer(bool pressed, int x, int y);

 private:
  Reading currentLocked() const;
  std::uint8_t regLocked(std::uint8_t index, const Reading& reading) const;

  std::function<std::uint64_t()> clock_;
  mutable std::mutex mutex_;
  std::vector<Reading> script_;
  std::uint64_t script_start_ns_ = 0;
  Reading held_;
  std::uint8_t pointer_ = 0;
  bool windowPressed_ = false;
  std::uint16_t windowX_ = 0;
  std::uint16_t windowY_ = 0;
};

}  // namespace sim
