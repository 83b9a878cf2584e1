#pragma once
// The firmware's side of a dose controller's register block: the controller
// stand-in (ControllerFirmware) plays the common header, this one the dose
// fields after it, as the products' dose firmware would. A product's
// firmware model owns one at its block's physical address and ticks it;
// tests drive it alone. Fields (offsets from the block, little-endian):
//
//   0xE4  u32 intensity flags       0x02 warm-up, 0x04 high, 0x08 low, 0x10
//                                   shut-off, 0x20 shut-off without beam
//   0xFC  input records (12 bytes): mask (the program's), current state,
//         previous state; in_gate, in_safety, in_point_start
//   0x120 output records (8 bytes): mask (the program's), current state;
//         point started, point done, dose enable, Q-pulse, beam shut-off
//   0x148 s64 session charge target (the program's)
//   0x154 s64 session charge        0x15C s64 point charge
//   0x164 s64 charge per Q-pulse (the program's)
//   0x170 s64 Q-pulse charge integral   0x178 u32 Q-pulse count
//   0x188 u8  intensity control on (the program's)
//   0x18C s32 threshold per sample (the program's)
//   0x198 s64 minimum target for the high command (the program's)
//   0x1AC u32 warm-up samples (the program's)
//   0x1C0 u8  beam present          0x1C4 u8 charge controllable
//   0x1C8 s64 high-command target, 0x1D0 s64 shut-off target (the program's)
//   0x1D8 s64 controllable charge
//   0x200 s64 shut-off dose integral   0x208 u32 shut-off samples
//   0x20C s32 beam current at shut-off (charge per sample)
//
// Charges are in the firmware's summed-code units with 8 fractional bits.
//
// Each controller sample takes one sample of the dose source: the signed
// fixed-point lookup-table entry of the scale channel's current code, read
// through the table address the program handed the board's firmware, or a
// fixed increment per sample. While the session is active a point is being
// dosed, and the sample is added to the session charge and the point
// charge. The point's target is the s64 in columns 20 and 21 of its row when
// the table has rows, else the session target; a session without control
// points is one point. A point ends when its charge reaches its target: its
// raw charge goes into columns 22 and 23 and its duration in samples into
// column 19 of its row, which is reported changed, and points done moves on.
// The point charge starts again from 0 when the next point begins, so after
// the last point it keeps that point's charge. Each time the session charge
// passes another multiple of the charge per Q-pulse (when above 0) the
// count goes up by 1 and the integral by that charge. A reset command zeroes
// the accumulations with the counters.
//
// Every sample, the input records take their current state from the
// machine's PRU input word masked by their mask, and their previous state
// from the current state before; the output records report their state as
// 0 or 1: point started and point done on the sample a point begins or
// ends, dose enable while a point is being dosed, Q-pulse on a sample that
// sent one, beam shut-off while the beam is off (no point dosed, or the
// intensity control's shut-off). Beam present is 1 while the sample exceeds
// the threshold per sample.
//
// The intensity control, while its byte reads 1: the first warm-up samples
// of a point are the warm-up; then the high command while the point charge
// is below the high-command target and the point's target is at least the
// minimum target for the high command; then the low command until the point
// charge reaches the shut-off target, from which on the beam is shut off (the
// flag without beam while beam present reads 0). At the shut-off the dose
// integral takes the point charge and the beam current the sample; the
// shut-off samples count from there. Charge controllable reads 1 and the
// controllable charge holds what is left to the shut-off target while the
// point charge is below it. With rows, the point's targets are the s64 in
// columns 12-13 (high) and 14-15 (shut-off) of its row.
//
// Distribution mode (the spot/layer controller of the strip readouts): the
// rows are the 34 columns of the spot table. A spot's target is the s64 in
// columns 27 and 28; while it runs its maximum and minimum (the s64 in
// columns 29-30 and 31-32) are copied into 0x224 and 0x22C, and the primary
// interlock block at 0x210 (u16 fault flag at +0, byte enable at +8 and u32
// count limit at +12 from the program, u32 count at +16) counts the samples
// in a row whose point charge lies outside [0x22C, 0x224], raising the fault
// flag once the count reaches the limit; inside, or while the enable byte
// reads 0, count and flag read 0. The firmware writes no results into the
// rows: each sample publishes the session status the acquisition firmware
// copies into its packets' five status words (the point number counting
// from 1, the point's raw charge low and high, its duration in samples, the
// beam-detected flag). The sample that ends a spot carries the next spot's
// number with the ended spot's charge and duration (a hand-off, counted);
// the samples after it, until the next spot begins, carry the same. The
// intensity targets are the block's in this mode.
//
// 64-bit fields go through the controller stand-in's store64, low word
// first, so its tearing switch opens a window between the two words.
// Everything runs on the thread that ticks it.

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

#include "sim/ControllerFirmware.h"
#include "sim/LookupTableReader.h"

namespace sim {

class Machine;

class DoseControllerFirmware {
 public:
  static constexpr std::uint32_t kIntensityFlags = 0xE4;
  static constexpr std::uint32_t kInGate = 0xFC;
  static constexpr std::uint32_t kInSafety = 0x108;
  static constexpr std::uint32_t kInPointStart = 0x114;
  static constexpr std::uint32_t kOutPointStarted = 0x120;
  static constexpr std::uint32_t kOutPointDone = 0x128;
  static constexpr std::uint32_t kOutDoseEnable = 0x130;
  static constexpr std::uint32_t kOutQPulse = 0x138;
  static constexpr std::uint32_t kOutBeamShutoff = 0x140;
  static constexpr std::uint32_t kSessionChargeTarget = 0x148;
  static constexpr std::uint32_t kSessionCharge = 0x154;
  static constexpr std::uint32_t kPointCharge = 0x15C;
  static constexpr std::uint32_t kQPulseCharge = 0x164;
  static constexpr std::uint32_t kQPulseChargeIntegral = 0x170;
  static constexpr std::uint32_t kQPulseCount = 0x178;
  static constexpr std::uint32_t kIntensityEnabled = 0x188;
  static constexpr std::uint32_t kThresholdCharge = 0x18C;
  static constexpr std::uint32_t kHighCommandMinTarget = 0x198;
  static constexpr std::uint32_t kWarmupSamples = 0x1AC;
  static constexpr std::uint32_t kBeamPresent = 0x1C0;
  static constexpr std::uint32_t kChargeControllable = 0x1C4;
  static constexpr std::uint32_t kHighCommandChargeTarget = 0x1C8;
  static constexpr std::uint32_t kShutoffChargeTarget = 0x1D0;
  static constexpr std::uint32_t kControllableChargeTarget = 0x1D8;
  static constexpr std::uint32_t kShutoffDoseIntegral = 0x200;
  static constexpr std::uint32_t kShutoffTimeActive = 0x208;
  static constexpr std::uint32_t kShutoffBeamCurrent = 0x20C;
  static constexpr std::uint32_t kPrimaryInterlock = 0x210;
  static constexpr std::uint32_t kPrimaryInterlockEnable = 0x218;
  static constexpr std::uint32_t kPrimaryInterlockLimit = 0x21C;
  static constexpr std::uint32_t kPrimaryInterlockCount = 0x220;
  static constexpr std::uint32_t kPointDoseMaximum = 0x224;
  static constexpr std::uint32_t kPointDoseMinimum = 0x22C;

  // Control-point columns (32-bit cells of the row).
  static constexpr std::uint32_t kColumnHighTarget = 12;     // s64, 12 and 13
  static constexpr std::uint32_t kColumnShutoffTarget = 14;  // s64, 14 and 15
  static constexpr std::uint32_t kColumnSamples = 19;        // u32
  static constexpr std::uint32_t kColumnTarget = 20;         // s64, 20 and 21
  static constexpr std::uint32_t kColumnCharge = 22;         // s64, 22 and 23
  static constexpr std::uint32_t kColumns = 24;
  // The spot table of distribution mode.
  static constexpr std::uint32_t kSpotTarget = 27;   // s64, 27 and 28
  static constexpr std::uint32_t kSpotMaximum = 29;  // s64, 29 and 30
  static constexpr std::uint32_t kSpotMinimum = 31;  // s64, 31 and 32
  static constexpr std::uint32_t kSpotColumns = 34;

  // The intensity flags.
  static constexpr std::uint32_t kFlagWarmup = 0x02;
  static constexpr std::uint32_t kFlagHigh = 0x04;
  static constexpr std::uint32_t kFlagLow = 0x08;
  static constexpr std::uint32_t kFlagShutoff = 0x10;
  static constexpr std::uint32_t kFlagShutoffNoBeam = 0x20;

  // `sample_ns` is the controller's sample period (ControllerFirmware).
  DoseControllerFirmware(Machine& machine, std::uint64_t block_physical, std::uint64_t sample_ns);

  void tick(std::uint64_t dt_ns) { controller_.tick(dt_ns); }
  void sample() { controller_.sample(); }

  // The dose source: the table entry of the scale channel's code, the table
  // found through the address word at `table_word_physical` (a converter of
  // `bits` bits), the code read from `current_code` once per sample.
  void setScaleChannel(std::uint64_t table_word_physical, std::uint32_t bits,
                       std::function<std::uint32_t()> current_code);
  // Or, for tests, a fixed charge per sample.
  void setIncrement(std::int64_t per_sample);

  // The common header's side, with its fault switches and word accessors.
  ControllerFirmware& controller() { return controller_; }

  // Switches to the spot table and the primary interlock of the
  // distribution controller.
  void setDistributionMode(bool on) { distribution_ = on; }
  // The session status of the last sample as the five status words of a
  // packet; safe from any thread.
  std::array<std::uint32_t, 5> sessionStatusWords() const;
  // The spot hand-offs published so far; safe from any thread.
  std::uint32_t handoffCount() const;
  // Whether a point is being dosed (from its first sample to the one that
  // ends it), and the index of the point under way or next; on the thread
  // that ticks it.
  bool doseEnabled() const;
  std::uint32_t currentPoint() const;
  // A cell of the control-point table; nothing while the table has no such row.
  std::optional<std::uint32_t> rowCell(std::uint32_t row, std::uint32_t column) const;

 private:
  std::int64_t takeSample() const;
  bool tableHasRows() const;
  std::int64_t rowInt64(std::uint32_t row, std::uint32_t column) const;
  void setRowInt64(std::uint32_t row, std::uint32_t column, std::int64_t value);
  // The current point's targets: the charge, high-command and shut-off.
  std::int64_t pointTarget(std::uint32_t point) const;
  std::int64_t highTarget(std::uint32_t point) const;
  std::int64_t shutoffTarget(std::uint32_t point) const;
  void dose();
  bool pointFinished(std::uint32_t point, std::uint32_t samples);
  void pointResults(std::uint32_t point, std::uint32_t samples, TableFirmware& table);
  void sendQPulses();
  void modulate(std::uint32_t point, std::int64_t sample);
  void endSample();
  void reset();
  void updateInput(std::uint32_t record);
  void storeOutput(std::uint32_t record, bool state);
  std::int64_t loadInt64(std::uint32_t offset) const;
  void storeInt64(std::uint32_t offset, std::int64_t value);
  std::uint32_t columns() const { return distribution_ ? kSpotColumns : kColumns; }
  void checkPointLimits(std::uint32_t point);
  void publishStatus(std::uint32_t point_number, bool handoff);

  Machine& machine_;
  ControllerFirmware controller_;
  std::optional<LookupTableReader> scale_;
  std::function<std::uint32_t()> current_code_;
  std::int64_t increment_ = 0;

  // The accumulations as written (the block may hold a torn half of them).
  std::int64_t session_charge_ = 0;
  std::int64_t point_charge_ = 0;
  std::int64_t q_pulse_integral_ = 0;
  std::uint32_t q_pulse_count_ = 0;
  // The point under way, its samples, and its intensity phase.
  bool point_open_ = false;
  bool restart_point_charge_ = false;
  std::uint32_t point_samples_ = 0;
  bool shut_off_ = false;
  std::uint32_t shutoff_samples_ = 0;
  // What this sample did, for the output records.
  std::int64_t last_sample_ = 0;
  bool dosed_ = false;
  bool point_started_ = false;
  bool point_done_ = false;
  bool q_pulse_ = false;
  bool distribution_ = false;
  std::uint32_t limit_count_ = 0;
  std::uint32_t status_point_ = 0;
  mutable std::mutex status_mutex_;
  std::array<std::uint32_t, 5> status_words_{};
  std::uint32_t handoffs_ = 0;
};

}  // namespace sim
