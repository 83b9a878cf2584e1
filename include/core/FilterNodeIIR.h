#pragma once
// A biquad filter designed from a filter type, a method and the frequencies,
// quality factor and gain given as child IOs. Only the Butterworth method
// designs: "chebyshev" and "bessel" are offered but leave the filter as the
// last Butterworth design left it (or passing samples through). Every change
// of a parameter redesigns and clears the filter's memory; so does "reset_button".
//
// Threads: samples are filtered on the thread that delivers them, while a
// design or a reset runs on the thread that changes a parameter or presses
// the button. One small lock keeps a step from mixing old and new coefficients.

#include <memory>
#include <mutex>
#include <vector>

#include "core/AnalogIO.h"
#include "core/Biquad.h"
#include "core/ButtonIO.h"
#include "core/FilterNode.h"
#include "core/SelectIO.h"

class FilterNodeIIR : public FilterNode {
 public:
  explicit FilterNodeIIR(const VTree& tree);
  ~FilterNodeIIR() override;

  double filter(const double& sample) override;
  // A row with the link and the "enabled" switch.
  HTML& renderPreviewHTML(HTML& element) const override;
  HTML& renderContentHTML(HTML& element) const override;

  // Recomputes the coefficients from the children (Butterworth only).
  void design();
  // Clears the filter's memory.
  void reset();
  // A copy of the filter as it stands, for pages and tests.
  Biquad biquad() const;

 private:
  mutable std::mutex biquad_mutex_;
  Biquad biquad_;

 public:
  SelectIO filter_type;
  SelectIO filter_method;
  AnalogIO sample_frequency;
  AnalogIO filter_frequency;
  AnalogIO bandwidth_frequency;
  AnalogIO quality_factor;
  AnalogIO gain_db;
  AnalogIO ripple_db;
  ButtonIO reset_button;

 private:
  // The options of the two selects: after them, so that they go before them.
  std::vector<std::unique_ptr<ButtonIO>> options_;
};
