#pragma once
// The zero offset of a measured quantity: a measured IO whose measurement
// averages the samples of its observed IO into a new zero. Its owner (an
// analog input, a front end, a board channel) gives it the observed IO,
// subtracts the zero from its readings and starts, stops or clears it.
//
// A measurement first sets the zero to 0 (keeping the old one), lets the
// observed readings settle without an offset for 200 ms, and only then
// samples. A stopped measurement goes back to the old zero.
//
// Range mode: once the owner calls setRangeCount, the zero lives per gain
// range in value_array (saved with the store "config") and the own value is
// the zero of the range the owner selected with value_array.setIndex.
//
// Not registered with the node factory: owners build it as a member.

#include <atomic>

#include "core/IndexedIO.h"
#include "core/MeasureIO.h"

class ZeroIO : public MeasureIO {
 public:
  explicit ZeroIO(const VTree& tree);
  ZeroIO(const VTree& tree, IOBase* observed);
  ~ZeroIO() override;

  // Switches range mode on and gives the array n elements (new ones 0,
  // surplus ones dropped); an unchanged array is not stored again.
  void setRangeCount(unsigned n);
  bool isRangeMode() const { return range_mode_.load(); }
  double previousZero() const { return previous_zero_.load(); }

  void clearMeasurement() override;
  // A clear, then settle_ms for the readings to settle without the offset.
  void queuePreMeasurementTasks() override;
  void addSample(const double& sample) override;
  // The average of the samples, or the previous zero when none came.
  void finishMeasurement() override;
  // In range mode the element of the selected range.
  void setMeasuredValue(const double& value) override;
  // The sum of the magnitudes of the ready combined zeros.
  void updateCombinedValue() override;

 private:
  void onStopped();

  std::atomic<bool> range_mode_{false};
  std::atomic<double> previous_zero_{0.0};
  // Written on the sequence's strand, zeroed by a clear from any thread.
  std::atomic<double> running_sum_{0.0};

 public:
  IndexedIO<double> value_array;
  // The settling after the clear, read when a measurement is queued: the
  // input's own 200 ms; a test that shows a long run's behaviour shortens it.
  std::atomic<std::uint32_t> settle_ms{200};
};
