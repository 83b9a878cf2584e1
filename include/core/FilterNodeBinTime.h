#pragma once
// The mean of the samples of consecutive time bins, held between bins. A bin
// closes only when a sample arrives (that sample belongs to it), so a quiet
// source lengthens the open bin and there are no empty bins; the next bin
// starts when the previous one closed. Until the first bin closes the output
// is the very first sample. The clock is the monotonic clock, not the time
// stamps of the samples.
//
// Threads: filter runs on the one thread that delivers the samples.

#include <cstdint>

#include "core/AnalogIO.h"
#include "core/FilterNode.h"

class FilterNodeBinTime : public FilterNode {
 public:
  explicit FilterNodeBinTime(const VTree& tree);
  ~FilterNodeBinTime() override;

  double filter(const double& sample) override;

 private:
  std::uint64_t bin_start_ns_;
  bool first_ = true;
  double sum_ = 0.0;
  // A double, so that the mean divides without a conversion.
  double count_ = 0.0;
  double held_ = 0.0;

 public:
  AnalogIO bin_duration;
};
