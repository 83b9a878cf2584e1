#pragma once
// The averaged-sample settings of the simultaneous-sampling boards: the rate
// at which averaged samples are made (10 kHz unless configured, protected)
// and the period it gives, shown read-only.

#include "core/member.h"

namespace averaged_sampling {

inline VTree sample_frequency_tree(Vertex* owner) {
  return member::tree(owner, "sample_frequency", "Sample Frequency",
                      "The rate that samples of data are created by averaging newly converted data.")
      .set("value", "10000")
      .set("units", "Hz")
      .set("store", "config")
      .set("permissions", "protected");
}

inline VTree sample_period_tree(Vertex* owner) {
  return member::tree(owner, "sample_period", "Sample Period",
                      "The time between samples after averaging multiple conversions.")
      .set("units", "s")
      .set("readonly", "true")
      .set("hidden", "true");
}

}  // namespace averaged_sampling
