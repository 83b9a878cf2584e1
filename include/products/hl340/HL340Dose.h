#pragma once
// The dose model of the treatment monitor console (HL340, its hidden child
// "dose"). Pulses reach it along three paths: two counts that the PRU
// firmware keeps in PRU shared RAM (the filtered counts) and the position
// counter of the board's eQEP module 0 (the unfiltered count). Every control
// cycle the poll step takes them into the counters; the first filtered count
// becomes the delivered dose through "dose_model", which is compared with
// "max_threshold" (written by the treatment control system); the two
// filtered counts are checked against each other. Both checks latch a flag
// until the next reset, which the console turns into its errors 300 and 304.
//
// PRU shared RAM (little-endian, from the start of the board's shared RAM):
//   228 u32 second filtered count, 232 u32 first filtered count,
//   236 u8 new-sample flag (the firmware sets it, this model clears it),
//   240 u8 pulse cable connected (read by the console).
//
// Counters: "hl340_counters2" is the first filtered count, "hl340_counters4"
// the second, "hl340_counters3" the unfiltered count; "hl340_counters1" is
// only reset.
//
// Resets. `start` (on the PRU subsystem's event 48, which fires each time the
// shared RAM has been cleared) resets in every state: the firmware's counts
// are zero by then, and counters that kept their counts would read the
// cleared raw counts as a wrap. The subsystem refuses a reprogramming while
// the console's session is active (HL340), so that reset never zeroes the
// dose of a session. A user's reset ("reset_button", the console's
// "count_reset") goes through `userReset`, which is refused with an
// "Error: " line while the beam may be on (HL340::beamMayBeOn, "ERROR"
// included, since errors 300 and 308 come with the beam on): a reset then
// would lose the session's delivered dose and undo the threshold latch, and
// the control system would deliver its prescription again.
//
// The threshold. "max_threshold" is the treatment control system's, written
// through the protocol servers, which do not test its value. A value that
// is not a finite number above 0, or one above the dose of the largest count
// the counters hold (it could never be exceeded), or any change while the
// beam may be on, is refused: an "Error: " line, and the last accepted value
// (at first the configured one) is written back. The checks read the
// accepted value only, so a refused one is never compared with.
//
// Counting. While the beam is asked for or on, a first filtered count that
// stands still while the unfiltered eQEP count moves on by more than
// "count_tolerance" pulses is a firmware that stopped counting: it raises
// the counter failure (error 304), as two filtered counts that disagree do.
//
// Threads: the poll step and the dose steps run on the control loop (the
// counters are written by the poll step, so their change handlers run
// there); start, the module set-ups, the button and the console's reset run
// on their own threads. The six flags are atomic. A reset and the poll step
// exclude each other, so a reset never falls between the poll's read of the
// raw counts and the counters' update (the stale counts would then read as
// a wrap at the next poll).

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "core/AnalogIO.h"
#include "core/ButtonIO.h"
#include "core/Component.h"
#include "core/IO.h"
#include "core/IOArray.h"
#include "core/IntegralIO.h"
#include "core/ProgressIO.h"
#include "core/SimpleExpressionIO.h"
#include "core/TimerIO.h"
#include "devices/FigureTooltipIO.h"
#include "products/hl340/HL340Count.h"

class AM335X;
class HL340;
class QEPModule;
class TimerModule;

class HL340Dose : public Component {
 public:
  static constexpr std::uint32_t kSecondCount = 228, kFirstCount = 232, kNewSample = 236, kCableConnected = 240;

  HL340Dose(const VTree& tree, QEPModule& qep, TimerModule& timer);
  ~HL340Dose() override;

  virtual HTML& renderDoseRateChartHTML(HTML& element) const;
  virtual HTML& renderModelingHTML(HTML& element) const;
  HTML& renderValueHTML(HTML& element) const override;
  HTML& renderContentHTML(HTML& element) const override;

  // Resets, then counting may begin.
  void start();
  void reset();
  // A reset asked by a user: refused (one log line naming the state, false)
  // while the console's state says the beam may be on.
  bool userReset();
  bool hasCounterFailure() const { return counter_failure_.load(); }
  bool hasThresholdViolation() const { return threshold_violation_.load(); }
  // The accepted "max_threshold".
  double threshold() const { return accepted_threshold_.load(); }
  // Some pulse or dose was counted since the last reset.
  bool hasCounted() const;

  void readInitialPosition();
  void setUpEncoder();
  void setUpTimer();
  void poll();
  // Adds the eQEP pulses since the last position to the unfiltered count.
  void accumulateEncoderCount(std::uint32_t position);
  void updateDeliveredDose();
  void updateUnfilteredDose();
  void updatePrescription();
  // The poll step's test of a first filtered count that stands still while
  // the unfiltered count moves on.
  void checkCounting();

  HL340Count& firstFilteredCount() { return hl340_counters[1]; }
  HL340Count& unfilteredCount() { return hl340_counters[2]; }
  HL340Count& secondFilteredCount() { return hl340_counters[3]; }

  IOArray<HL340Count, 4> hl340_counters;
  SimpleExpressionIO dose_model;
  SimpleExpressionIO prescription_model;
  IntegralIO delivered_dose;
  IntegralIO unfiltered_dose;
  AnalogIO prescription_dose;
  AnalogIO max_threshold;
  AnalogIO audio_threshold_dose;
  ProgressIO progress;
  ButtonIO reset_button;
  IO<unsigned int> count_tolerance;
  IO<int> pulse_delta;
  IO<unsigned int> spot_number;
  AnalogIO x_position;
  AnalogIO y_position;
  TimerIO time_elapsed;
  FigureTooltipIO figure_tooltip;

 private:
  // The console's state is one in which the beam may be on.
  bool beamMayBeOn(std::string* state = nullptr) const;
  // Refuses a "max_threshold" that the checks could not use (see above).
  void guardThreshold();
  // The board's PRU shared RAM, null while unmapped or without a board.
  std::uint8_t* sharedRAM() const;

  HL340* console_;
  AM335X* board_;
  QEPModule& qep_;
  TimerModule& timer_;
  Disconnector qep_ready_;
  Disconnector timer_ready_event_;
  std::atomic<std::uint32_t> last_position_{0};
  std::atomic<bool> started_{false};
  std::atomic<bool> encoder_ready_{false};
  std::atomic<bool> timer_ready_{false};
  std::atomic<bool> reset_pending_{true};
  std::atomic<bool> counter_failure_{false};
  std::atomic<bool> threshold_violation_{false};
  // Of this model, not of the process: one console's history must not carry
  // into the next console built in the same process.
  std::atomic<std::uint8_t> breaches_{0};
  std::atomic<double> last_unfiltered_{0.0};
  std::atomic<double> accepted_threshold_{0.0};
  // The dose of the largest count the counters hold, from the poll step
  // (the dose model is evaluated by one thread only); infinite until then.
  std::atomic<double> reachable_dose_;
  // The counts when the first filtered count last moved (poll step, under
  // the counting lock).
  std::uint64_t still_filtered_ = 0;
  std::uint64_t still_unfiltered_ = 0;
  std::recursive_mutex counting_mutex_;
};
