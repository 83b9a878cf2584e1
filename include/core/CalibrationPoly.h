#pragma once
// The active calibration of a model: a cubic polynomial ("1" offset, "2"
// gain, "3" quadratic, "4" cubic) with a seven-point fit model ("model") whose
// published fit the user copies into the active coefficients with
// "copy_fit_button". The copy fires event 47 once the coefficients are
// replaced; "calculating" is true only while it runs. "order_mode" decides how
// many coefficients the pages show (order_mode + 1, at most the four there
// are); the conversion always uses all four.
//
// At start the coefficients and the fit results get their labels and the
// format "~r", and the model's points are pre-filled from its "expected"
// polynomial over a span set by its "scale".
//
// Threads: the start passes pre-fill; the copy runs on the pressing thread.

#include "core/ButtonIO.h"
#include "core/DigitalIO.h"
#include "core/IO.h"
#include "core/PolyIO.h"
#include "core/PolyModel.h"

class CalibrationPoly : public PolyIO<4u> {
 public:
  // Fired after a copy of the fit results into the coefficients.
  static constexpr Events EVENT_REPLACED = static_cast<Events>(47);

  explicit CalibrationPoly(const VTree& tree);
  ~CalibrationPoly() override;

  // Copies the fit results into the coefficients, then fires event 47.
  void copyFitResults();
  // The step between two pre-filled points for a scale: the scale times 10/3
  // rounded half away from zero, in tenths.
  static double prefillStep(double scale);

  void started() override;
  HTML& renderPreviewHTML(HTML& element) const override;
  HTML& renderContentHTML(HTML& element) const override;

  PolyModel<4u, 7u> model;
  DigitalIO calculating;
  IO<unsigned int> order_mode;
  ButtonIO copy_fit_button;

 private:
  // How many coefficients the pages show.
  unsigned shownCoefficients() const;
};
