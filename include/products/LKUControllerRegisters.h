#pragma once
// The register block that the room control interface's controller shares
// with its PRU firmware, at byte 0x108 of the PRU shared RAM: the common
// controller header (Controller.h), then the process-signal records
// (little-endian; "ours" is written by this program, "firmware" by the PRU,
// which this program only reads):
//
//   0xFC  12 bytes  in_gate            input record: mask (ours), current and
//                                      previous state (firmware)
//   0x108 12 bytes  (spare)            an input record this program leaves alone
//   0x114 12 bytes  in_point_start     input record
//   0x120 8 bytes   out_point_started  output record: mask (ours), current
//                                      state (firmware)
//   0x128 8 bytes   out_point_done     output record
//
// and the block ends at 0x130. Every word is accessed with one atomic access
// of its width on both sides.

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "core/table/TableSharedPRU.h"
#include "products/controls/DoseControllerRegisters.h"

struct LKUControllerRegisters {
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

  // --- the process signals ------------------------------------------------------------
  SignalInputRecord in_gate;             // 0xFC
  SignalInputRecord spare_input;         // 0x108
  SignalInputRecord in_point_start;      // 0x114
  SignalOutputRecord out_point_started;  // 0x120
  SignalOutputRecord out_point_done;     // 0x128
};

#define QVA_LKU_FIELD(field, offset, width)                                        \
  static_assert(offsetof(LKUControllerRegisters, field) == (offset), #field " offset"); \
  static_assert(sizeof(LKUControllerRegisters::field) == (width), #field " width")

static_assert(std::is_standard_layout_v<LKUControllerRegisters>);
QVA_LKU_FIELD(command, 0x00, 2);
QVA_LKU_FIELD(table, 0x04, 216);
QVA_LKU_FIELD(point_count, 0xDC, 4);
QVA_LKU_FIELD(state, 0xE0, 2);
QVA_LKU_FIELD(active_ticks, 0xF0, 4);
QVA_LKU_FIELD(points_done, 0xF4, 4);
QVA_LKU_FIELD(time_zero_ticks, 0xF8, 4);
QVA_LKU_FIELD(in_gate, 0xFC, 12);
QVA_LKU_FIELD(spare_input, 0x108, 12);
QVA_LKU_FIELD(in_point_start, 0x114, 12);
QVA_LKU_FIELD(out_point_started, 0x120, 8);
QVA_LKU_FIELD(out_point_done, 0x128, 8);
static_assert(sizeof(LKUControllerRegisters) == 0x130);
#undef QVA_LKU_FIELD
