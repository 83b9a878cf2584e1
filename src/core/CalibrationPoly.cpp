/*
 * Holds a calibration of four polynomial coefficients beside a model with measured points and fit
 * results. started() names the coefficients and prefills the points; a press of the copy button
 * runs copyFitResults(), which writes the fitted values into the active ones. Both page renderers
 * limit the coefficients they show by order_mode.
 */
#include "core/CalibrationPoly.h"

#include <algorithm>
#include <cmath>

#include "core/member.h"
#include "formats/HTML.h"

namespace {

constexpr const char* calibration_labels[4] = {"Offset", "Gain", "Quadratic", "Cubic"};

}  // namespace

CalibrationPoly::CalibrationPoly(const VTree& tree)
    : PolyIO<4u>(tree),
      model(member::tree(this, "model", "Measurement Data").set("hidden", true)),
      calculating(member::tree(this, "calculating", "Calibration calculating",
                               "Set to false after finishing the calculation.")
                      .set("value", false)
                      .set("readonly", true)),
      order_mode(member::tree(this, "order_mode", "Order Calibration Mode",
                              "If order_mode = 1, the offset and gain of Calibration will be display in GUI.If "
                              "order_mode = 2, the offset, gain and quadratic of Calibration will be display in "
                              "GUI.If order_mode = 3, the offset, gain, quadratic and cubic of Calibration will be "
                              "display in GUI.")
                     .set("value", 3)
                     .set("readonly", true)),
      copy_fit_button(member::tree(this, "copy_fit_button", "Copy Fit Results to Active Calibration",
                                   "Coppies the fit results into the active calibration settings")
                          .set("confirm/value", true)) {
  // Connected in the body, when the members that copyFitResults() uses have all been built.
  copy_fit_button.get(EVENT_IO_PRESSED).connect([this] { copyFitResults(); });
}

CalibrationPoly::~CalibrationPoly() = default;

// Rounds a third of the scale to a multiple of 0.1: a scale of 10 becomes 33.33, then 33, then a
// step of 3.3. A scale of 0.1 becomes 0.33, which rounds to 0 and places all the points at zero.
double CalibrationPoly::prefillStep(double scale) {
  // One unit in the last place below 10/3: steps computed so far used it.
  const double scaled = scale * 3.333333333333333;
  // Halves go away from zero: 2.5 becomes 3 and -2.5 becomes -3.
  const double rounded = scaled < 0.0 ? std::ceil(scaled - 0.5) : std::floor(scaled + 0.5);
  return rounded * 0.1;
}

void CalibrationPoly::started() {
  PolyIO<4u>::started();
  for (unsigned k = 0; k < 4; ++k) {
    // The active coefficient and the fitted one of the same index share label and format, so the
    // two sets read alike.
    for (AnalogIO* coefficient : {&(*this)[k], &model.fit_results[k]}) {
      coefficient->label.set(calibration_labels[k]);
      coefficient->format.set("~r");
    }
  }
  const auto expected = model.expected.functor();
  const double step = prefillStep(model.scale.value.get());
  for (unsigned i = 0; i < model.points.size(); ++i) {
    // The point with i = 3 lies at zero; with a step of 3.3 the first one is at -9.9.
    const double x = (static_cast<double>(i) - 3.0) * step;
    model.points[i].expected.value.set(expected(x));
    // Measured gets x itself and expected the curve's value at x, replacing what the points held
    // before the start.
    model.points[i].measured.value.set(x);
  }
}

void CalibrationPoly::copyFitResults() {
  // calculating stays true while the coefficients are being replaced, so they can be seen as in
  // transition. An unset flag is written as well.
  if (calculating.value.isUnset() || !calculating.value.get()) calculating.value.set(true);
  // Copies all four, including those that order_mode keeps off the page.
  for (unsigned k = 0; k < 4; ++k) (*this)[k].value.set(model.fit_results[k].value.get());
  // Emitted once after the last coefficient, so listeners find the complete new set.
  emit(EVENT_REPLACED);
  if (calculating.value.isUnset() || calculating.value.get()) calculating.value.set(false);
}

// order_mode is the highest power shown: 1 gives two coefficients, 3 gives four, and 7 would give
// eight but is cut to four.
unsigned CalibrationPoly::shownCoefficients() const {
  // Only the four coefficients there are, whatever the configuration says.
  return std::min<unsigned>(order_mode.value.get() + 1u, 4u);
}

HTML& CalibrationPoly::renderPreviewHTML(HTML& element) const {
  HTML& fieldset = element.addChild("fieldset");
  fieldset.setAttribute("title", getTooltip());
  renderLegendHTML(fieldset);
  for (unsigned k = 0; k < shownCoefficients(); ++k) renderCoefficientHTML(fieldset, (*this)[k], true);
  renderLinkHTML(fieldset).setText("Calibrate").setAttribute("style", "display: block; text-align: center;");
  return fieldset;
}

HTML& CalibrationPoly::renderContentHTML(HTML& element) const {
  for (unsigned k = 0; k < shownCoefficients(); ++k)
    (*this)[k].renderPreviewHTML(element).addClass("bp5-inline compact");
  model.renderLinkHTML(element);
  copy_fit_button.renderInputHTML(element).setAttribute("style", "margin: auto");
  return element;
}
