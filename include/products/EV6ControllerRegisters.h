#pragma once
// The register block that the two-channel integrator's dose controller
// shares with its PRU firmware: the common controller header (Controller.h),
// then from 0xFC (little-endian; "ours" is written by this program,
// "firmware" by the PRU, which this program only reads):
//
//   0xFC  3 x 12   in_gate, in_safety,      input records: mask (ours), current
//                  in_point_start           and previous state (firmware)
//   0x120 4 x 8    out_point_started,       output records: mask (ours), current
//                  out_point_done,          state (firmware)
//                  out_dose_enable, out_q_pulse
//   0x140 f32      point charge target      ours, in sample units
//   0x148 f32      accumulated charge       firmware, in sample units
//
// Sample units are sums of the scale channel's codes. The bytes 0x144..0x147
// and from 0x14C on are not used by this program. Every word is accessed with
// one atomic 32-bit access on both sides, the floats included.

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "core/table/TableSharedPRU.h"
#include "products/controls/DoseControllerRegisters.h"

struct EV6ControllerRegisters {
  // --- the common header ------------------------------------------------------------
  std::uint16_t command;          // 0x00
  std::uint8_t reserved_02[2];    // 0x02
  TableSharedHeader table;        // 0x04
  std::uint32_t point_count;      // 0xDC
  std::uint16_t state;            // 0xE0
  std::uint8_t reserved_e2[14];   // 0xE2
  std::uint32_t active_ticks;     // 0xF0
  std::uint32_t points_done;      // 0xF4
  std::uint32_t time_zero_ticks;  // 0xF8

  // --- the dose fields --------------------------------------------------------------
  SignalInputRecord in_gate;             // 0xFC
  SignalInputRecord in_safety;           // 0x108
  SignalInputRecord in_point_start;      // 0x114
  SignalOutputRecord out_point_started;  // 0x120
  SignalOutputRecord out_point_done;     // 0x128
  SignalOutputRecord out_dose_enable;    // 0x130
  SignalOutputRecord out_q_pulse;        // 0x138
  float point_charge_target;             // 0x140
  std::uint8_t reserved_144[4];          // 0x144
  float charge_accumulation;             // 0x148
};

static_assert(std::is_standard_layout_v<EV6ControllerRegisters>);
static_assert(offsetof(EV6ControllerRegisters, in_gate) == 0xFC);
static_assert(offsetof(EV6ControllerRegisters, in_safety) == 0x108);
static_assert(offsetof(EV6ControllerRegisters, in_point_start) == 0x114);
static_assert(offsetof(EV6ControllerRegisters, out_point_started) == 0x120);
static_assert(offsetof(EV6ControllerRegisters, out_point_done) == 0x128);
static_assert(offsetof(EV6ControllerRegisters, out_dose_enable) == 0x130);
static_assert(offsetof(EV6ControllerRegisters, out_q_pulse) == 0x138);
static_assert(offsetof(EV6ControllerRegisters, point_charge_target) == 0x140);
static_assert(offsetof(EV6ControllerRegisters, charge_accumulation) == 0x148);
static_assert(sizeof(float) == sizeof(std::uint32_t));
