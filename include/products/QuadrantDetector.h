#pragma once
// The beam position seen by a four-quadrant ionisation detector: four input
// currents, channel 1 top left, 2 top right, 3 bottom right, 4 bottom left,
// make a position in X (towards channels 2 and 3) and Y (towards channels 1
// and 2) in millimetres, scaled by the configured beam sigma to at most
// +-3 sigma k at full imbalance, with its distance from a nominal position and
// a 21 x 21 image of a Gaussian beam of that sigma at that position.
//
// The position follows every evaluation of the component by the control loop
// and, at once, a change of "beam_sigma" or "threshold_current"; the distance
// also follows the nominal positions at once. The threshold is kept for the
// pages and the store; no computation reads it. With all four inputs at 0 the
// position and the distance are NaN, as the normalised difference gives them.
//
// The image is redrawn at initialisation, on a change of "beam_sigma", and on
// every tenth evaluation counted over all detectors of the process.
//
// Not registered with the node factory: the electrometer builds it over its
// input channels and their sum, which must outlive it.
//
// Threads: evaluations run on the control loop, the change handlers on the
// thread that sets the IO; both only set fields, whose writes are race-free,
// and the shared evaluation count is atomic.

#include <atomic>

#include "core/AnalogIO.h"
#include "core/Component.h"
#include "core/ImageIO.h"
#include "core/ZeroIO.h"
#include "devices/AnalogInBaseIO.h"
#include "devices/AnalogInIO.h"

class QuadrantDetector : public Component {
 public:
  // The weight of the normalised differences: this rounded value, not the
  // full-precision square root of one half.
  static constexpr double kWeight = 0.70710678118;
  // Evaluations, over all detectors, from one image redraw to the next.
  static constexpr unsigned kImageEvaluations = 10;

  QuadrantDetector(const VTree& tree, AnalogInIO& channel_1, AnalogInIO& channel_2, AnalogInIO& channel_3,
                   AnalogInIO& channel_4, AnalogInBaseIO& channel_sum);
  ~QuadrantDetector() override;

  // --- Node operations ------------------------------------------------------------
  // The inputs and their sum, large.
  HTML& renderValueHTML(HTML& element) const override;
  // The sigma, the nominal position and the distance from it.
  HTML& renderContentHTML(HTML& element) const override;
  // The component's summary with the position beside it.
  HTML& renderSummaryHTML(HTML& element, StringView label) const override;
  HTML& renderSummaryHTML(HTML& element) const override;
  // The "Quadrant Plots" link, then the inherited ones.
  HTML& renderLinksHTML(HTML& element) const override;

  // --- render operations, in slot order --------------------------------------------
  // The four input currents over time.
  virtual HTML& renderFirstChartHTML(HTML& element) const;
  // The position over time, on +-3 sigma.
  virtual HTML& renderSecondChartHTML(HTML& element) const;
  // The beam image beside the position chart.
  virtual HTML& renderQuadrantHTML(HTML& element) const;
  // The currents above the image and position.
  virtual HTML& renderLayoutHTML(HTML& element) const;

  // The position from the inputs' current values, then the distance.
  void computePosition();
  // The distance of the position from the nominal one.
  void computeDistance();
  // Both image axes on +-6 sigma.
  void updateImageDomain();
  // The beam as a Gaussian of the inputs' sum at the position.
  void updateImage();

  // The process-wide count of evaluations since the last redraw.
  static unsigned evaluationCount() { return evaluations_.load(); }

  AnalogInIO& channel_1;
  AnalogInIO& channel_2;
  AnalogInIO& channel_3;
  AnalogInIO& channel_4;
  AnalogInBaseIO& channel_sum;

 private:
  void onInitialized();
  void onEvaluated();

  static std::atomic<unsigned> evaluations_;

 public:
  AnalogIO position_x;
  AnalogIO position_y;
  AnalogIO distance_from_nominal;
  AnalogIO beam_sigma;
  AnalogIO threshold_current;
  ZeroIO nominal_position_x;
  ZeroIO nominal_position_y;
  ImageIO beam_image;
};
