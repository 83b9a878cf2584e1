#pragma once
// The register block that the ion-chamber simulator's controller shares with
// its PRU firmware, at byte 0xD68 (3432) of the PRU shared RAM: the common
// controller header (Controller.h), then (little-endian; "ours" is written by
// this program, "firmware" by the PRU, which this program only reads):
//
//   0x0E4 u32        flags                  firmware: bit 0 outputs distributing
//   0x10C 12 bytes   gate_signal            process-signal input record
//   0x118 12 bytes   point_start_signal     process-signal input record
//   0x128 u8         reload_point           ours
//   0x12C 128 x u32  idle_strip_codes       ours, by DAC slot
//   0x32C u32        idle_hcc_code          ours
//   0x838 u16        sigma_maximum          ours
//   0x83C u8         map_rebuilt            ours
//   0x840 u32        in_sync                firmware; cleared by us at start
//   0x844 216 bytes  dac_table              the DAC command table's descriptor
//   0x91C u8         beam_voltage_from_map  ours (the word 0x91C..0x91F)
//   0x920 f32        beam_voltage           firmware, volts
//   0x924 .. 0x947   the interlock tests' points, means, gains and offsets
//
// Bytes not named here are not touched. Every word is accessed with one
// atomic access of its width on both sides, the floats included.

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "core/table/TableSharedPRU.h"
#include "products/controls/DoseControllerRegisters.h"

struct TORVAControlPointRegisters {
  // --- the common header ------------------------------------------------------------
  std::uint16_t command;          // 0x00
  std::uint8_t reserved_02[2];    // 0x02
  TableSharedHeader table;        // 0x04
  std::uint32_t point_count;      // 0xDC
  std::uint16_t state;            // 0xE0
  std::uint8_t reserved_e2[2];    // 0xE2
  std::uint32_t flags;            // 0xE4
  std::uint8_t reserved_e8[8];    // 0xE8
  std::uint32_t active_ticks;     // 0xF0
  std::uint32_t points_done;      // 0xF4
  std::uint32_t time_zero_ticks;  // 0xF8

  // --- the simulator's fields ---------------------------------------------------------
  std::uint8_t reserved_fc[16];                // 0xFC
  SignalInputRecord gate_signal;               // 0x10C
  SignalInputRecord point_start_signal;        // 0x118
  std::uint8_t reserved_124[4];                // 0x124
  std::uint8_t reload_point;                   // 0x128
  std::uint8_t reserved_129[3];                // 0x129
  std::uint32_t idle_strip_codes[128];         // 0x12C
  std::uint32_t idle_hcc_code;                 // 0x32C
  std::uint8_t reserved_330[0x838 - 0x330];    // 0x330
  std::uint16_t sigma_maximum;                 // 0x838
  std::uint8_t reserved_83a[2];                // 0x83A
  std::uint8_t map_rebuilt;                    // 0x83C
  std::uint8_t reserved_83d[3];                // 0x83D
  std::uint32_t in_sync;                       // 0x840
  TableSharedHeader dac_table;                 // 0x844
  std::uint8_t beam_voltage_from_map;          // 0x91C
  std::uint8_t reserved_91d[3];                // 0x91D
  float beam_voltage;                          // 0x920
  std::uint32_t gaussian_test_point;           // 0x924
  float gaussian_test_mean;                    // 0x928
  float gaussian_test_sigma;                   // 0x92C
  std::uint32_t dose_strip_test_point;         // 0x930
  float dose_strip_test_gain;                  // 0x934
  std::uint32_t dose_strip_test_offset;        // 0x938
  std::uint32_t dose_hcc_test_point;           // 0x93C
  float dose_hcc_test_gain;                    // 0x940
  std::uint32_t dose_hcc_test_offset;          // 0x944
};

static_assert(std::is_standard_layout_v<TORVAControlPointRegisters>);
static_assert(offsetof(TORVAControlPointRegisters, flags) == 0xE4);
static_assert(offsetof(TORVAControlPointRegisters, gate_signal) == 0x10C);
static_assert(offsetof(TORVAControlPointRegisters, point_start_signal) == 0x118);
static_assert(offsetof(TORVAControlPointRegisters, reload_point) == 0x128);
static_assert(offsetof(TORVAControlPointRegisters, idle_strip_codes) == 0x12C);
static_assert(offsetof(TORVAControlPointRegisters, idle_hcc_code) == 0x32C);
static_assert(offsetof(TORVAControlPointRegisters, sigma_maximum) == 0x838);
static_assert(offsetof(TORVAControlPointRegisters, map_rebuilt) == 0x83C);
static_assert(offsetof(TORVAControlPointRegisters, in_sync) == 0x840);
static_assert(offsetof(TORVAControlPointRegisters, dac_table) == 0x844);
static_assert(offsetof(TORVAControlPointRegisters, beam_voltage_from_map) == 0x91C);
static_assert(offsetof(TORVAControlPointRegisters, beam_voltage) == 0x920);
static_assert(offsetof(TORVAControlPointRegisters, gaussian_test_point) == 0x924);
static_assert(offsetof(TORVAControlPointRegisters, gaussian_test_mean) == 0x928);
static_assert(offsetof(TORVAControlPointRegisters, gaussian_test_sigma) == 0x92C);
static_assert(offsetof(TORVAControlPointRegisters, dose_strip_test_point) == 0x930);
static_assert(offsetof(TORVAControlPointRegisters, dose_strip_test_gain) == 0x934);
static_assert(offsetof(TORVAControlPointRegisters, dose_strip_test_offset) == 0x938);
static_assert(offsetof(TORVAControlPointRegisters, dose_hcc_test_point) == 0x93C);
static_assert(offsetof(TORVAControlPointRegisters, dose_hcc_test_gain) == 0x940);
static_assert(offsetof(TORVAControlPointRegisters, dose_hcc_test_offset) == 0x944);
static_assert(sizeof(TORVAControlPointRegisters) == 0x948);
static_assert(sizeof(float) == sizeof(std::uint32_t));
