#pragma once
// The averaged-sample settings of the simultaneous-sampling boards: the rate
// at which averaged samples are made (10 kHz unless configured, protected),
// the period it gives, shown read-only, and the conversions behind them: the
// conversion rate (100 kHz unless configured, protected) and the conversion
// period the PRU measures. Also what the boards' pages show of them.

#include <cstdint>
#include <functional>
#include <string>

#include "core/member.h"

class HTML;
class IOBase;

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

// `detail` tells what the rate sets on the board.
inline VTree conversion_frequency_tree(Vertex* owner, const char* detail) {
  return member::tree(owner, "conversion_frequency", "Conversion Frequency", detail)
      .set("value", "100000")
      .set("units", "Hz")
      .set("store", "config")
      .set("permissions", "protected");
}

// On the integrating boards the rate also sets the integration period.
inline VTree integrating_conversion_frequency_tree(Vertex* owner) {
  return conversion_frequency_tree(owner,
                                   "The rate of integration cycles and analog to digital conversions. Sets the "
                                   "integration period and ultimately the full-scale range of input voltage.");
}

inline VTree conversion_period_tree(Vertex* owner, const char* units) {
  return member::tree(owner, "conversion_period", "Conversion Period", "The time between sample, as measured by the PRU")
      .set("units", units)
      .set("readonly", "true");
}

// The integrating boards keep it hidden, 0 until measured.
inline VTree integrating_conversion_period_tree(Vertex* owner) {
  return conversion_period_tree(owner, "us").set("value", "0").set("hidden", "true");
}

// Whole conversions in one averaged sample: the conversion rate over the
// sample rate, truncated to what a 32-bit count holds (0 while the sample
// rate is above the conversion rate); 1 while the sample rate is not above 0.
std::uint32_t conversions_per_sample(double conversion_frequency, double sample_frequency);

// The time one averaged sample of `count` conversions takes; 0 while the
// conversion rate is not above 0.
double averaged_sample_period(std::uint32_t count, double conversion_frequency);

// A collapsible block whose summary is the label and input of the setting
// that sets the averaging (the sample frequency); the caller adds what it
// shows of the conversions. Returns the block.
HTML& render_sampling_summary(HTML& element, const IOBase& setting);

// The node page links of the averaged inputs: "Calibrated Plot" at `path` +
// "/plot" and "Raw Voltage Plot" at `path` + "/raw", each a figure drawn by
// its renderer.
void render_plot_links(HTML& element, const std::string& path, const std::function<void(HTML&)>& plot,
                       const std::function<void(HTML&)>& raw);

}  // namespace averaged_sampling
