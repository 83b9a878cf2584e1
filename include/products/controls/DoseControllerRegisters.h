#pragma once
// The register block that the dose controllers share with their PRU firmware:
// the common controller header (Controller.h), the intensity-command flags at
// 0xE4 inside it, then the dose fields (little-endian; "ours" is written by
// this program, "firmware" by the PRU, which this program only reads):
//
//   0xE4  u32      intensity flags          firmware: 0x02 warm-up, 0x04 high,
//                                           0x08 low, 0x10 shut-off, 0x20
//                                           shut-off without beam
//   0xFC  3 x 12   in_gate, in_safety,      input records: mask (ours), current
//                  in_point_start           and previous state (firmware)
//   0x120 5 x 8    out_point_started ...    output records: mask (ours), current
//                  out_beam_shutoff         state (firmware)
//   0x148 s64      session charge target    ours, PRU charge
//   0x154 s64      session charge           firmware, raw charge
//   0x15C s64      point charge             firmware, raw charge
//   0x164 s64      charge per Q-pulse       ours, PRU charge
//   0x16C u32      Q-pulse minimum width    ours
//   0x170 s64      Q-pulse charge integral  firmware, raw charge
//   0x178 u32      Q-pulse count            firmware
//   0x188 u8       intensity control on     ours, 0 or 1
//   0x18C s32      threshold per sample     ours, PRU charge
//   0x190 s64      charge to the transition ours, PRU charge
//   0x198 s64      minimum target for high  ours, PRU charge
//   0x1A0 f32      transition time          ours, s
//   0x1A4 f32      shut-off time            ours, s
//   0x1A8 u32      warm-up command          ours, command
//   0x1AC u32      warm-up samples          ours, samples (capped)
//   0x1B0 u32      low command              ours, command
//   0x1B4 u32      high command             ours, command
//   0x1B8 u32      delay after dosing       ours, samples (not capped)
//   0x1BC f32      lambda                   ours
//   0x1C0 u8       beam present             firmware
//   0x1C4 u8       charge controllable      firmware
//   0x1C8 s64      high-command target      ours, read back
//   0x1D0 s64      shut-off target          ours, read back
//   0x1D8 s64      controllable target      firmware, raw charge
//   0x1E4 u16      transition samples       ours, samples (capped)
//   0x1EC s64      session target, copy     ours, PRU charge
//   0x1F8 u16      shut-off samples         ours, samples (capped)
//   0x200 s64      shut-off dose integral   firmware, raw charge
//   0x208 u32      shut-off time active     firmware, samples
//   0x20C s32      shut-off beam current    firmware, raw charge per sample
//   0x210 20 bytes dose primary interlock   the interlock's PRU block
//   0x224 s64      point dose maximum       firmware, raw charge
//   0x22C s64      point dose minimum       firmware, raw charge
//
// and the block ends at 0x234. The bytes between are not used by this
// program. 64-bit fields sit at 4-byte aligned offsets, not always 8-byte
// aligned ones, so each is a pair of 32-bit words, low word first.
//
// Encodings, in `dose_registers`: a PRU charge is 256 times the controller's
// charge-to-PRU factor applied to a charge (8 fractional bits in the units in
// which the firmware sums the converter codes); durations go as a count of
// controller samples; command voltages as 400 counts per volt. Every
// conversion of a double to the block's integers saturates and takes NaN as
// 0: a setting out of range must not wrap into another valid-looking value.
//
// Concurrency: the block has no lock or handshake with the firmware. Words
// are read and written with one atomic access of their width; a 64-bit value
// is written as two words and read by `read_int64`, which reads both words
// twice and takes the value only when both passes agree. These values feed
// the accumulated charge, the overdose interlocks and the primary dose
// limits, so a value torn between the firmware's two writes must not pass as
// a measurement: when no two passes agree within a few tries the caller keeps
// its last value for that cycle. The double read relies on the firmware's two
// writes following each other at once, as the consecutive stores of a PRU
// that nothing deschedules do: a pair left torn for longer than a double read
// (a stand-in's thread descheduled between its writes) reads alike on both
// passes, and no read without a handshake can tell it from a written value.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <type_traits>

#include "core/table/TableSharedPRU.h"

// A signed 64-bit value as the block holds it: two 32-bit words, the low one
// at the lower address.
struct SplitInt64 {
  std::uint32_t low;
  std::uint32_t high;
};

// A process-signal input record: the mask (ours), the current and the
// previous state (the firmware's).
struct SignalInputRecord {
  std::uint32_t mask;
  std::uint32_t current_state;
  std::uint32_t previous_state;
};

// A process-signal output record: the mask (ours), the current state (the
// firmware's).
struct SignalOutputRecord {
  std::uint32_t mask;
  std::uint32_t current_state;
};

struct DoseControllerRegisters {
  // --- the common header ------------------------------------------------------------
  std::uint16_t command;          // 0x00
  std::uint8_t reserved_02[2];    // 0x02
  TableSharedHeader table;        // 0x04
  std::uint32_t point_count;      // 0xDC
  std::uint16_t state;            // 0xE0
  std::uint8_t reserved_e2[2];    // 0xE2
  std::uint32_t intensity_flags;  // 0xE4
  std::uint8_t reserved_e8[8];    // 0xE8
  std::uint32_t active_ticks;     // 0xF0
  std::uint32_t points_done;      // 0xF4
  std::uint32_t time_zero_ticks;  // 0xF8

  // --- the dose fields --------------------------------------------------------------
  SignalInputRecord in_gate;               // 0xFC
  SignalInputRecord in_safety;             // 0x108
  SignalInputRecord in_point_start;        // 0x114
  SignalOutputRecord out_point_started;    // 0x120
  SignalOutputRecord out_point_done;       // 0x128
  SignalOutputRecord out_dose_enable;      // 0x130
  SignalOutputRecord out_q_pulse;          // 0x138
  SignalOutputRecord out_beam_shutoff;     // 0x140
  SplitInt64 session_charge_target;        // 0x148
  std::uint8_t reserved_150[4];            // 0x150
  SplitInt64 session_charge;               // 0x154
  SplitInt64 point_charge;                 // 0x15C
  SplitInt64 q_pulse_charge;               // 0x164
  std::uint32_t q_pulse_min_width;         // 0x16C
  SplitInt64 q_pulse_charge_integral;      // 0x170
  std::uint32_t q_pulse_count;             // 0x178
  std::uint8_t reserved_17c[12];           // 0x17C
  std::uint8_t intensity_enabled;          // 0x188
  std::uint8_t reserved_189[3];            // 0x189
  std::int32_t threshold_charge;           // 0x18C
  SplitInt64 transition_charge;            // 0x190
  SplitInt64 high_command_min_target;      // 0x198
  float transition_time;                   // 0x1A0
  float shutoff_time;                      // 0x1A4
  std::uint32_t warmup_command;            // 0x1A8
  std::uint32_t warmup_samples;            // 0x1AC
  std::uint32_t low_command;               // 0x1B0
  std::uint32_t high_command;              // 0x1B4
  std::uint32_t delay_after_dosing;        // 0x1B8
  float lambda;                            // 0x1BC
  std::uint8_t beam_present;               // 0x1C0
  std::uint8_t reserved_1c1[3];            // 0x1C1
  std::uint8_t charge_controllable;        // 0x1C4
  std::uint8_t reserved_1c5[3];            // 0x1C5
  SplitInt64 high_command_charge_target;   // 0x1C8
  SplitInt64 shutoff_charge_target;        // 0x1D0
  SplitInt64 controllable_charge_target;   // 0x1D8
  std::uint8_t reserved_1e0[4];            // 0x1E0
  std::uint16_t transition_samples;        // 0x1E4
  std::uint8_t reserved_1e6[6];            // 0x1E6
  SplitInt64 session_charge_target_copy;   // 0x1EC
  std::uint8_t reserved_1f4[4];            // 0x1F4
  std::uint16_t shutoff_samples;           // 0x1F8
  std::uint8_t reserved_1fa[6];            // 0x1FA
  SplitInt64 shutoff_dose_integral;        // 0x200
  std::uint32_t shutoff_time_active;       // 0x208
  std::int32_t shutoff_beam_current;       // 0x20C
  std::uint8_t dose_primary_interlock[20];  // 0x210
  SplitInt64 point_dose_maximum;           // 0x224
  SplitInt64 point_dose_minimum;           // 0x22C
};

#define QVA_DOSE_FIELD(field, offset, width)                                        \
  static_assert(offsetof(DoseControllerRegisters, field) == (offset), #field " offset"); \
  static_assert(sizeof(DoseControllerRegisters::field) == (width), #field " width")

static_assert(std::is_standard_layout_v<DoseControllerRegisters>);
QVA_DOSE_FIELD(command, 0x00, 2);
QVA_DOSE_FIELD(table, 0x04, 216);
QVA_DOSE_FIELD(point_count, 0xDC, 4);
QVA_DOSE_FIELD(state, 0xE0, 2);
QVA_DOSE_FIELD(intensity_flags, 0xE4, 4);
QVA_DOSE_FIELD(active_ticks, 0xF0, 4);
QVA_DOSE_FIELD(points_done, 0xF4, 4);
QVA_DOSE_FIELD(time_zero_ticks, 0xF8, 4);
QVA_DOSE_FIELD(in_gate, 0xFC, 12);
QVA_DOSE_FIELD(in_safety, 0x108, 12);
QVA_DOSE_FIELD(in_point_start, 0x114, 12);
QVA_DOSE_FIELD(out_point_started, 0x120, 8);
QVA_DOSE_FIELD(out_point_done, 0x128, 8);
QVA_DOSE_FIELD(out_dose_enable, 0x130, 8);
QVA_DOSE_FIELD(out_q_pulse, 0x138, 8);
QVA_DOSE_FIELD(out_beam_shutoff, 0x140, 8);
QVA_DOSE_FIELD(session_charge_target, 0x148, 8);
QVA_DOSE_FIELD(session_charge, 0x154, 8);
QVA_DOSE_FIELD(point_charge, 0x15C, 8);
QVA_DOSE_FIELD(q_pulse_charge, 0x164, 8);
QVA_DOSE_FIELD(q_pulse_min_width, 0x16C, 4);
QVA_DOSE_FIELD(q_pulse_charge_integral, 0x170, 8);
QVA_DOSE_FIELD(q_pulse_count, 0x178, 4);
QVA_DOSE_FIELD(intensity_enabled, 0x188, 1);
QVA_DOSE_FIELD(threshold_charge, 0x18C, 4);
QVA_DOSE_FIELD(transition_charge, 0x190, 8);
QVA_DOSE_FIELD(high_command_min_target, 0x198, 8);
QVA_DOSE_FIELD(transition_time, 0x1A0, 4);
QVA_DOSE_FIELD(shutoff_time, 0x1A4, 4);
QVA_DOSE_FIELD(warmup_command, 0x1A8, 4);
QVA_DOSE_FIELD(warmup_samples, 0x1AC, 4);
QVA_DOSE_FIELD(low_command, 0x1B0, 4);
QVA_DOSE_FIELD(high_command, 0x1B4, 4);
QVA_DOSE_FIELD(delay_after_dosing, 0x1B8, 4);
QVA_DOSE_FIELD(lambda, 0x1BC, 4);
QVA_DOSE_FIELD(beam_present, 0x1C0, 1);
QVA_DOSE_FIELD(charge_controllable, 0x1C4, 1);
QVA_DOSE_FIELD(high_command_charge_target, 0x1C8, 8);
QVA_DOSE_FIELD(shutoff_charge_target, 0x1D0, 8);
QVA_DOSE_FIELD(controllable_charge_target, 0x1D8, 8);
QVA_DOSE_FIELD(transition_samples, 0x1E4, 2);
QVA_DOSE_FIELD(session_charge_target_copy, 0x1EC, 8);
QVA_DOSE_FIELD(shutoff_samples, 0x1F8, 2);
QVA_DOSE_FIELD(shutoff_dose_integral, 0x200, 8);
QVA_DOSE_FIELD(shutoff_time_active, 0x208, 4);
QVA_DOSE_FIELD(shutoff_beam_current, 0x20C, 4);
QVA_DOSE_FIELD(dose_primary_interlock, 0x210, 20);
QVA_DOSE_FIELD(point_dose_maximum, 0x224, 8);
QVA_DOSE_FIELD(point_dose_minimum, 0x22C, 8);
static_assert(sizeof(DoseControllerRegisters) == 0x234);
#undef QVA_DOSE_FIELD

namespace dose_registers {

// Command voltages go as counts of 1/400 V.
inline constexpr double kCountsPerVolt = 400.0;
// The longest warm-up, transition and shut-off the firmware counts, in samples.
inline constexpr std::uint32_t kMaxSamples = 400;
// Double reads of a 64-bit value before `read_int64` gives up for the cycle.
inline constexpr int kReadTries = 4;

// --- encodings ----------------------------------------------------------------------
// The PRU charge of a charge-to-PRU result (the controller's factor applied to
// a charge in coulombs): 256 times it, formed in double, truncated toward zero.
std::int64_t pru_charge(float charge_to_pru);
// Whether that PRU charge is a number that the signed 64 bits hold, so that
// pru_charge does not saturate it.
bool fits_pru_charge(float charge_to_pru);
// The same into the 32-bit threshold per sample.
std::int32_t pru_charge32(float charge_to_pru);
// A duration as a count of samples of `delta_time` (both in seconds),
// truncated toward zero, a count within rounding error of a whole number
// taken as that number; a negative result, or a `delta_time` of 0, gives 0.
std::uint32_t samples(double duration_s, double delta_time_s);
// The same capped at kMaxSamples, for the fields the firmware limits.
std::uint32_t capped_samples(double duration_s, double delta_time_s);
// A command voltage as counts (×400), truncated; a negative voltage gives 0.
std::uint32_t command_counts(double volts);
// Two words as one signed value: the low word first, the high word's sign
// carried to the top.
constexpr std::int64_t combine(std::uint32_t low, std::uint32_t high) {
  return static_cast<std::int64_t>((std::uint64_t{high} << 32) | low);
}

// --- access -------------------------------------------------------------------------
template <typename T>
T load(const T& word) {
  return std::atomic_ref<T>(const_cast<T&>(word)).load(std::memory_order_acquire);
}
template <typename T, typename V>
void store(T& word, V value) {
  std::atomic_ref<T>(word).store(static_cast<T>(value), std::memory_order_release);
}

// Writes a 64-bit field as the firmware expects it: the low word at the lower
// address first, then the high word.
void write_int64(SplitInt64& field, std::int64_t value);
// Reads a 64-bit field without a torn value: both words, then both again,
// until two passes agree; empty when kReadTries double reads all disagreed.
std::optional<std::int64_t> read_int64(const SplitInt64& field);
// The rule of read_int64 on any source of passes, each a (low, high) pair.
template <typename ReadPass>
std::optional<std::int64_t> agreeing_read(ReadPass&& read_pass, int tries = kReadTries) {
  for (int i = 0; i < tries; ++i) {
    const auto [low, high] = read_pass();
    const auto [low_again, high_again] = read_pass();
    if (low == low_again && high == high_again) return combine(low, high);
  }
  return std::nullopt;
}

// Clears a field one byte at a time, as the firmware expects cleared fields.
void zero_bytes(void* field, std::size_t size);
template <typename T>
void zero(T& field) {
  zero_bytes(&field, sizeof(T));
}

}  // namespace dose_registers
