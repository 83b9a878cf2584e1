/*
 * Averages samples over time bins and returns the mean of the last closed bin. Bins close only
 * when a sample arrives, and the steady clock keeps changes of the system time out of them.
 */
#include "core/FilterNodeBinTime.h"

#include <chrono>

#include "core/member.h"

namespace {

std::uint64_t bin_clock_ns() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

}  // namespace

FilterNodeBinTime::FilterNodeBinTime(const VTree& tree)
    : FilterNode(tree),
      bin_start_ns_(bin_clock_ns()),
      bin_duration(member::tree(this, "bin_duration", "Bin Duration",
                                "The time duration that the sampled data is binned into.")
                       .set("value", "0.1")
                       .set("units", "s")) {}

FilterNodeBinTime::~FilterNodeBinTime() = default;

double FilterNodeBinTime::filter(const double& sample) {
  if (first_) {
    // Until the first bin closes, the first sample is returned: 1, 2 and 6, with the bin closing
    // on 6, give 1, 1 and 3.
    held_ = sample;
    first_ = false;
  }
  sum_ += sample;
  count_ += 1.0;
  const double elapsed = static_cast<double>(bin_clock_ns() - bin_start_ns_) * 1e-9;
  // Written so that a duration that is not a number keeps the bin open.
  if (!(bin_duration.value.get() <= elapsed)) return held_;
  bin_start_ns_ = bin_clock_ns();
  held_ = sum_ / count_;
  sum_ = 0.0;
  count_ = 0.0;
  return held_;
}
