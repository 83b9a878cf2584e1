#pragma once
// The register block that the motion controller shares with its PRU firmware
// (little-endian; "ours" is written by this program, "firmware" by the PRU):
//
//   0x000 - 0x0FB  the controller header (products/controls/Controller.h)
//   0x0E4 u32      motion flags         firmware: bit 0 initial, 1 in synced,
//                                       2 run, 3 move done, 4 completed sent
//   0x0FC u32      point time minimum   ours, ticks
//   0x100 u32      slew step delay      ours, ticks
//   0x104 2 x 12   in_gate, in_point_start      input records
//   0x11C 3 x 8    out_point_started, out_point_done, out_dose_enable
//   0x134 u32      amplifier X start    ours: low 16 bits the DAC code of the
//                                       target while the table is empty, else 0
//   0x138 u32      amplifier Y start    the same for Y
//   0x13C s32      amplifier X readback firmware, ADC code x 256
//   0x140 s32      amplifier Y readback
//   0x14C s32      field X readback     firmware, field code x 256
//   0x150 s32      field Y readback
//   0x154 u32      amplifier X slew     firmware, ticks
//   0x158 u32      amplifier Y slew
//   0x15C 4 x 28   PRU interlock records: amplifier X limit, Y limit, X
//                  time-out, Y time-out (core/InterlockIO.h)
//
// The block ends at 0x1CC; the bytes between the fields are not used.
// Firmware units: a tick is one ADC conversion ("delta_time"); amplifier
// targets are DAC codes of 3276.7 per volt; readbacks and table limits carry
// 8 fraction bits.

#include <cstddef>
#include <cstdint>

#include "core/table/TableSharedPRU.h"

struct MotionControlPointRegisters {
  static constexpr std::size_t kInterlockRecordBytes = 28;

  std::uint16_t command;                                            // 0x000
  std::uint8_t reserved0[2];                                        // 0x002
  TableSharedHeader table;                                          // 0x004
  std::uint32_t point_count;                                        // 0x0DC
  std::uint16_t state;                                              // 0x0E0
  std::uint8_t reserved1[2];                                        // 0x0E2
  std::uint32_t motion_flags;                                       // 0x0E4
  std::uint8_t reserved2[8];                                        // 0x0E8
  std::uint32_t active_ticks;                                       // 0x0F0
  std::uint32_t points_done;                                        // 0x0F4
  std::uint32_t time_zero_ticks;                                    // 0x0F8
  std::uint32_t point_time_minimum;                                 // 0x0FC
  std::uint32_t slew_step_delay;                                    // 0x100
  std::uint32_t in_gate[3];                                         // 0x104
  std::uint32_t in_point_start[3];                                  // 0x110
  std::uint32_t out_point_started[2];                               // 0x11C
  std::uint32_t out_point_done[2];                                  // 0x124
  std::uint32_t out_dose_enable[2];                                 // 0x12C
  std::uint32_t amplifier_x_start;                                  // 0x134
  std::uint32_t amplifier_y_start;                                  // 0x138
  std::int32_t amplifier_x_readback;                                // 0x13C
  std::int32_t amplifier_y_readback;                                // 0x140
  std::uint8_t reserved3[8];                                        // 0x144
  std::int32_t field_x_readback;                                    // 0x14C
  std::int32_t field_y_readback;                                    // 0x150
  std::uint32_t amplifier_x_slew_time;                              // 0x154
  std::uint32_t amplifier_y_slew_time;                              // 0x158
  std::uint8_t amplifier_x_limit_interlock[kInterlockRecordBytes];  // 0x15C
  std::uint8_t amplifier_y_limit_interlock[kInterlockRecordBytes];  // 0x178
  std::uint8_t amplifier_x_timeout_interlock[kInterlockRecordBytes];  // 0x194
  std::uint8_t amplifier_y_timeout_interlock[kInterlockRecordBytes];  // 0x1B0
};

static_assert(offsetof(MotionControlPointRegisters, motion_flags) == 0x0E4);
static_assert(offsetof(MotionControlPointRegisters, active_ticks) == 0x0F0);
static_assert(offsetof(MotionControlPointRegisters, points_done) == 0x0F4);
static_assert(offsetof(MotionControlPointRegisters, time_zero_ticks) == 0x0F8);
static_assert(offsetof(MotionControlPointRegisters, point_time_minimum) == 0x0FC);
static_assert(offsetof(MotionControlPointRegisters, slew_step_delay) == 0x100);
static_assert(offsetof(MotionControlPointRegisters, in_gate) == 0x104);
static_assert(offsetof(MotionControlPointRegisters, in_point_start) == 0x110);
static_assert(offsetof(MotionControlPointRegisters, out_point_started) == 0x11C);
static_assert(offsetof(MotionControlPointRegisters, out_point_done) == 0x124);
static_assert(offsetof(MotionControlPointRegisters, out_dose_enable) == 0x12C);
static_assert(offsetof(MotionControlPointRegisters, amplifier_x_start) == 0x134);
static_assert(offsetof(MotionControlPointRegisters, amplifier_y_start) == 0x138);
static_assert(offsetof(MotionControlPointRegisters, amplifier_x_readback) == 0x13C);
static_assert(offsetof(MotionControlPointRegisters, amplifier_y_readback) == 0x140);
static_assert(offsetof(MotionControlPointRegisters, field_x_readback) == 0x14C);
static_assert(offsetof(MotionControlPointRegisters, field_y_readback) == 0x150);
static_assert(offsetof(MotionControlPointRegisters, amplifier_x_slew_time) == 0x154);
static_assert(offsetof(MotionControlPointRegisters, amplifier_y_slew_time) == 0x158);
static_assert(offsetof(MotionControlPointRegisters, amplifier_x_limit_interlock) == 0x15C);
static_assert(offsetof(MotionControlPointRegisters, amplifier_y_limit_interlock) == 0x178);
static_assert(offsetof(MotionControlPointRegisters, amplifier_x_timeout_interlock) == 0x194);
static_assert(offsetof(MotionControlPointRegisters, amplifier_y_timeout_interlock) == 0x1B0);
static_assert(sizeof(MotionControlPointRegisters) == 0x1CC);
