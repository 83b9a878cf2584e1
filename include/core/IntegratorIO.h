#pragma once
// A measured IO that sums the scaled samples of its observed IO: a current in
// "A" integrated into a charge in "C" (each sample then counts times the
// sample period). While the measurement runs the value climbs with the sum at
// every evaluation of the parent component; at the end it holds the sum. The
// sum survives a new measurement and is zeroed only by a clear. Not
// registered with the node factory: owners build it as a member.
//
// Threads: the sum is added to on the sequence's strand and read by the
// control loop's evaluation listener, so it is an atomic.

#include <atomic>

#include "core/MeasureIO.h"

class IntegratorIO : public MeasureIO {
 public:
  explicit IntegratorIO(const VTree& tree);
  IntegratorIO(const VTree& tree, IOBase* observed);
  ~IntegratorIO() override;

  void clearMeasurement() override;
  void addSample(const double& sample) override;
  void finishMeasurement() override;
  // The sum of the values of the ready combined IOs.
  void updateCombinedValue() override;

  double runningSum() const { return running_sum_.load(); }

 private:
  void onEvaluate();

  std::atomic<double> running_sum_{0.0};
};
