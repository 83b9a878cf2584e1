#pragma once
// A Gaussian fitted to a one-dimensional profile (the channels of a detector)
// around its peak: mean (in channels, counted from 1), standard deviation and
// amplitude, and an error code 0 to 5. The owner hands it each profile after
// an acquisition cycle and the fit runs at once on the owner's thread: a run
// of signal channels around the peak, a weighted least-squares parabola
// through the logarithms of the samples in single precision, solved with a
// closed-form 3 x 3 inverse. It allocates nothing.
//
// Every output of a run carries one time: the source IO's time stamp when a
// source was given (0 while its value was never set), else the system clock
// at the start of the run. The outputs are written with that time and
// announced even when unchanged.
//
// After a failing run the outputs take `regression_option/error_value` when
// that was ever set; else they keep the last good fit.
//
// Threads: the fit and its reactions run on the owner's thread; the 200 ms
// tooltip routine reads the outputs through their fields' locked reads.

#include <cstdint>
#include <vector>

#include "core/DigitalIO.h"
#include "core/IO.h"
#include "core/Node.h"
#include "devices/FigureTooltipIO.h"

class GaussianFit : public Node {
 public:
  // The fit's thresholds. A change of any setting fires the node's own
  // value-changed event, for owners that refit on a change.
  class RegressionOption : public Node {
   public:
    explicit RegressionOption(const VTree& tree);
    ~RegressionOption() override;

    HTML& renderContentHTML(HTML& element) const override;

    IO<double> noise_threshold_percentage;
    IO<double> max_signal_channels;
    IO<double> peak_threshold;
    IO<float> noise_threshold;
    // Kept for the page; the fit does not read it.
    IO<double> sum_threshold;
    IO<unsigned int> weighting;
    IO<float> error_value;
  };

  GaussianFit(const VTree& tree, unsigned channels, const IOBase& source);
  GaussianFit(const VTree& tree, unsigned channels);
  ~GaussianFit() override;

  // Fits around the first channel whose sample equals `peak` bit for bit
  // (channel 0 when none does); false when disabled or on any error.
  bool compute(const float* samples, float peak);
  bool fitAt(const float* samples, int peak_index, float peak);

  // ln y from the bits of y, to about 1e-4 relative.
  static float fastLog(float y);

  HTML& renderContentHTML(HTML& element) const override;
  HTML& renderDetailsHTML(HTML& element) const override;

  unsigned channelCount() const { return channels_; }
  // One flag per channel; a set flag takes the channel out of the fit.
  std::vector<std::uint8_t> excluded;

 private:
  std::uint64_t runTime() const;
  void fail(int code, std::uint64_t time);
  void onInitialized();
  void onErrorCode();
  void onValueUnit();
  void refreshTooltip();

  unsigned channels_;
  const IOBase* source_;

 public:
  IO<int> error_code;
  IO<float> mean;
  IO<float> standard_deviation;
  IO<float> amplitude;
  FigureTooltipIO figure_tooltip;
  DigitalIO enabled;
  RegressionOption regression_option;
};
