#pragma once
// The rules of one calibration run: one start of a sequence on which a
// calibration queues its steps. Any owner of calibration steps uses it, the
// calibration managers and the offset calibration of the integrators alike.
//
// At the start (the sequence's queue event) the owner calls begin and keeps,
// in the run's snapshot, the calibration values that the run can change.
// Its awaits fail the run when their time runs out, and so do its tasks when
// what they recorded cannot be a calibration (fail). Last it appends the
// restore step, what the calibration runs after a complete run.
//
// A failed run jumps to the restore step: the measurements it started stop,
// the snapshot goes back, the restore
// step runs, the sequence's state becomes "failed" (red) and one "fault"
// notification names the calibration, the sequence and the failed step. So
// nothing the run computed from stale or absent readings is kept. A run that
// is stopped puts the snapshot back and runs the restore step at once on the
// root's general context, where the sequences run; its state is the reset
// state that a stop gives.
//
// Threads: begin, keep and the appends run on the thread that starts the
// sequence; the tasks and result functions on the sequence's strand; a stop
// on the caller's thread. A small lock guards the run's bookkeeping.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/Event.h"

class FieldBase;
class MeasureIO;
class Node;
class SequenceNode;

class CalibrationRun {
 public:
  using Restore = std::function<void()>;

  // `owner` is the calibration that the notification names.
  CalibrationRun(const Node& owner, SequenceNode& sequence);
  ~CalibrationRun();
  CalibrationRun(const CalibrationRun&) = delete;
  CalibrationRun& operator=(const CalibrationRun&) = delete;

  SequenceNode& sequence() const { return sequence_; }

  // A new run: empty snapshot, no restore step yet, not failed.
  void begin();
  // Keeps the field's present value in the snapshot, unless the snapshot
  // holds the field already.
  void keep(FieldBase& field);
  // Keeps every value below the node (the node included) whose IO is stored
  // with "calibration": front-end factors and zeros, the arrays of indexed
  // IOs (whose shown element follows the array).
  void keepCalibrationOf(Node& node);
  // A measurement that the run starts (a front end's zero): one still
  // running when the run fails or is stopped is stopped first, going back
  // to its previous value, so that it cannot overwrite what the snapshot
  // puts back.
  void stopOnEnd(MeasureIO& measurement);

  // The result function of an await: a time-out fails the run at `what`.
  std::function<int(bool)> failOnTimeout(std::string what);
  // Appends an await whose time-out fails the run.
  void addAwait(std::function<bool()> condition, std::uint32_t timeout_ms, std::uint32_t period_ms,
                std::string what);
  // Fails the run at `what` and returns the step to the restore step, for a
  // task's continuation; 1 (go on) when the run is not the one under way.
  int fail(const std::string& what);
  // Appends the restore step; nothing may follow it.
  void addRestore(Restore restore);

  bool failed() const;
  // Whether a run has begun and not yet ended.
  bool active() const;
  // Whether a stopped run is still putting its values back (its restore
  // step runs after the stop, on the sequences' context): until it has, the
  // settings it changed are not yet the ones a session may count on.
  bool puttingBack() const { return putting_back_.load() != 0; }

 private:
  struct Kept {
    FieldBase* field;
    std::string json;
  };

  void stopMeasurements(const std::vector<MeasureIO*>& measurements);
  void putBack(const std::vector<Kept>& kept);
  void finish(std::uint64_t generation);
  void onStopped();

  const Node& owner_;
  SequenceNode& sequence_;
  mutable std::mutex mutex_;
  std::uint64_t generation_ = 0;
  bool active_ = false;
  bool failed_ = false;
  std::string failure_;
  std::uint32_t restore_index_ = 0;
  bool has_restore_ = false;
  Restore restore_;
  std::vector<Kept> snapshot_;
  std::vector<MeasureIO*> measurements_;
  Disconnector stopped_;
  std::atomic<int> putting_back_{0};
};
