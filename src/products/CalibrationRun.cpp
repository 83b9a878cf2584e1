/*
 * Tracks one run of a calibration sequence so that a failed or stopped run can be undone. While
 * the steps are queued, the run gathers the old field values, the measurements to stop and the
 * index of the restore step. A failing step jumps to that restore step, which ends the run; a stop
 * ends it through the sequence's event instead. Whichever comes first clears the active flag under
 * the mutex, so the undo happens once.
 */
#include "products/CalibrationRun.h"

#include <boost/asio/post.hpp>

#include "core/FieldBase.h"
#include "core/IOBase.h"
#include "core/MeasureIO.h"
#include "core/RootServices.h"
#include "core/SequenceNode.h"

CalibrationRun::CalibrationRun(const Node& owner, SequenceNode& sequence) : owner_(owner), sequence_(sequence) {
  stopped_ = sequence.get(static_cast<Events>(EVENT_SEQUENCE_STOPPED)).connect([this] { onStopped(); });
}

// The stop handler captures this object, so it is disconnected before the members go away.
CalibrationRun::~CalibrationRun() { stopped_(); }

// The new generation number makes steps queued for an earlier run do nothing, since they carry the
// old one.
void CalibrationRun::begin() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++generation_;
  active_ = true;
  failed_ = false;
  failure_.clear();
  has_restore_ = false;
  restore_ = nullptr;
  snapshot_.clear();
  measurements_.clear();
}

void CalibrationRun::keep(FieldBase& field) {
  Kept kept{&field, {}};
  field.writeJSON(kept.json);
  std::lock_guard<std::mutex> lock(mutex_);
  // The value before the run is the one to put back: a run that resets a
  // factor while it queues, then keeps it again, keeps the first.
  for (const Kept& entry : snapshot_)
    if (entry.field == &field) return;
  snapshot_.push_back(std::move(kept));
}

void CalibrationRun::keepCalibrationOf(Node& node) {
  node.forEachChildNodeRecursive<IOBase>([this](IOBase* io) {
    if (io->store.get() != "calibration") return;
    if (FieldBase* field = io->valueField()) keep(*field);
  });
}

void CalibrationRun::stopOnEnd(MeasureIO& measurement) {
  std::lock_guard<std::mutex> lock(mutex_);
  measurements_.push_back(&measurement);
}

// The returned handler is called when the await ends, with true if its condition held. It returns
// how many steps to move on, where 1 is the next step.
std::function<int(bool)> CalibrationRun::failOnTimeout(std::string what) {
  std::uint64_t generation = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    generation = generation_;
  }
  return [this, generation, what = std::move(what)](bool held) -> int {
    if (held) return 1;
    std::lock_guard<std::mutex> lock(mutex_);
    // A stop ends the await with false too; that is no failure.
    if (generation != generation_ || !active_ || !sequence_.running() || !has_restore_) return 1;
    if (!failed_) {
      failed_ = true;
      failure_ = what;
    }
    // The restore index is read only now, because the restore step is queued after the awaits.
    // With the restore at index 40 and a timeout at step 12, the result is 28.
    return static_cast<int>(restore_index_) - static_cast<int>(sequence_.index());
  };
}

void CalibrationRun::addAwait(std::function<bool()> condition, std::uint32_t timeout_ms, std::uint32_t period_ms,
                              std::string what) {
  sequence_.addAwait(std::move(condition), failOnTimeout(std::move(what)), timeout_ms, period_ms);
}

int CalibrationRun::fail(const std::string& what) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!active_ || !sequence_.running() || !has_restore_) return 1;
  // The first failure is the one reported; later ones still jump but keep its text.
  if (!failed_) {
    failed_ = true;
    failure_ = what;
  }
  return static_cast<int>(restore_index_) - static_cast<int>(sequence_.index());
}

void CalibrationRun::addRestore(Restore restore) {
  std::uint64_t generation = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    restore_ = std::move(restore);
    // The size before the append is the index that the restore step is about to get, so nothing
    // may be queued in between.
    restore_index_ = static_cast<std::uint32_t>(sequence_.size());
    has_restore_ = true;
    generation = generation_;
  }
  sequence_.emplaceBackTask([this, generation] { finish(generation); });
}

bool CalibrationRun::failed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return failed_;
}

bool CalibrationRun::active() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return active_;
}

void CalibrationRun::stopMeasurements(const std::vector<MeasureIO*>& measurements) {
  for (MeasureIO* measurement : measurements)
    if (measurement->isRunning()) measurement->stopMeasurement();
}

void CalibrationRun::putBack(const std::vector<Kept>& kept) {
  for (const Kept& entry : kept) entry.field->fromJSON(entry.json);
}

// Runs as the restore step after success and failure alike, but puts the kept values back only
// after a failure, so a good run keeps its new calibration.
void CalibrationRun::finish(std::uint64_t generation) {
  std::vector<Kept> kept;
  std::vector<MeasureIO*> measurements;
  Restore restore;
  bool failed = false;
  std::string failure;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (generation != generation_ || !active_) return;
    active_ = false;
    kept = snapshot_;
    measurements = measurements_;
    restore = restore_;
    failed = failed_;
    failure = failure_;
  }
  if (failed) {
    stopMeasurements(measurements);
    putBack(kept);
  }
  // Called without the mutex held, as the callback may come back into this object.
  if (restore) restore();
  if (!failed) return;
  sequence_.state.value.set("failed");
  sequence_.state.color.set("red");
  owner_.logEvent(sequence_.getLabel() + " failed at " + failure, "fault");
}

void CalibrationRun::onStopped() {
  std::vector<Kept> kept;
  std::vector<MeasureIO*> measurements;
  Restore restore;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!active_) return;
    active_ = false;
    kept = snapshot_;
    measurements = measurements_;
    restore = restore_;
  }
  // Raised before the undo is posted, so the run counts as busy while the undo still waits in the
  // queue.
  putting_back_.fetch_add(1);
  auto undo = [this, kept = std::move(kept), measurements = std::move(measurements), restore = std::move(restore)] {
    // Counted down however the restore ends.
    struct Done {
      std::atomic<int>& count;
      ~Done() { count.fetch_sub(1); }
    } done{putting_back_};
    stopMeasurements(measurements);
    putBack(kept);
    if (restore) restore();
  };
  // On the context that runs the sequences, as the restore step would run.
  RootServices::Hold root;
  boost::asio::io_context* io = root ? root->generalContext() : nullptr;
  if (io)
    boost::asio::post(*io, std::move(undo));
  else
    undo();
}
