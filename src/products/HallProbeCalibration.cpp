#include "products/HallProbeCalibration.h"

#include <string>

#include "core/member.h"
#include "devices/AnalogInIO.h"
#include "formats/HTML.h"
#include "products/HallProbe.h"

namespace {

VTree hall_probe_calibration_defaults(const VTree& tree) {
  return VTree().set("icon", "regression-chart").merge(tree);
}

struct HallProbeCubic {
  double c[4];
};

// The coefficients and the fit model's scale; the model's expected
// polynomial is the gain alone for a straight line, else all four terms.
VTree hall_probe_polynomial(Vertex* owner, const char* name, const char* label, const HallProbeCubic& cubic, double scale,
                            bool straight_line) {
  VTree tree = member::tree(owner, name, label);
  for (unsigned k = 0; k < 4; ++k) tree.set(std::to_string(k + 1) + "/value", cubic.c[k]);
  tree.set("model/scale/value", scale);
  for (unsigned k = straight_line ? 1 : 0; k < (straight_line ? 2u : 4u); ++k)
    tree.set("model/expected/" + std::to_string(k + 1) + "/value", cubic.c[k]);
  return tree;
}

// The polynomials as a probe leaves the factory.
constexpr HallProbeCubic kHallProbeField1x{{0.0, 2800.0, 0.0, 0.0}};
constexpr HallProbeCubic kHallProbeField4x{{0.0, 700.0, 0.0, 0.0}};
constexpr HallProbeCubic kHallProbeTemperature{{91.1, -31.37, 1.93, 0.0}};

// What "Reset Probe" writes of the temperature correction: the probe
// memory's defaults, its two first terms only.
constexpr double kHallProbeResetTempco[2] = {-0.0158, -0.000135};

void hall_probe_set_coefficients(CalibrationPoly& polynomial, const HallProbeCubic& cubic) {
  for (unsigned k = 0; k < 4; ++k) polynomial[k].value.set(cubic.c[k]);
}

}  // namespace

HallProbeCalibration::HallProbeCalibration(const VTree& tree)
    : Component(hall_probe_calibration_defaults(tree)),
      probe_(dynamic_cast<HallProbe*>(getParent())),
      calibration_temperature(member::tree(this, "calibration_temperature", "Calibration Temperature",
                                           "The temperature at the time of calibration.")
                                  .set("units", "\u00b0C")
                                  .set("value", 22.0)),
      set_temperature_button(member::tree(this, "set_temperature_button", "Set",
                                          "Sets the calibration temperature to the current probe temperature.")
                                 .set("icon", "locate")),
      reset_button(
          member::tree(this, "reset_button", "Reset Probe", "Resets the calibration values to their defaults.")),
      volt_to_field_1x(hall_probe_polynomial(this, "volt_to_field_1x", "Volt to Field 1x", kHallProbeField1x, 2.1, true)),
      volt_to_field_4x(hall_probe_polynomial(this, "volt_to_field_4x", "Volt to Field 4x", kHallProbeField4x, 9.0, true)),
      volt_to_temperature(hall_probe_polynomial(this, "volt_to_temperature", "Volt to Temperature", kHallProbeTemperature, 1.0,
                                                false)),
      field_tempco(member::tree(this, "field_tempco", "Temperature Correction")
                       .set("1/value", 0.0)
                       .set("2/value", 0.000148)) {
  set_temperature_button.get(EVENT_IO_PRESSED).connect([this] { setTemperature(); });
  reset_button.get(EVENT_IO_PRESSED).connect([this] { resetProbe(); });
  calibration_temperature.value.get(EVENT_VALUE_CHANGED).connect([this] { emit(EVENT_VALUE_CHANGED); });
  for (CalibrationPoly* polynomial : {&volt_to_field_1x, &volt_to_field_4x, &volt_to_temperature, &field_tempco})
    polynomial->get(EVENT_VALUE_CHANGED).connect([this] { emit(EVENT_VALUE_CHANGED); });
}

HallProbeCalibration::~HallProbeCalibration() = default;

void HallProbeCalibration::setTemperature() {
  if (!probe_) return;
  calibration_temperature.value.set(probe_->temperature.value.get());
}

void HallProbeCalibration::resetProbe() {
  hall_probe_set_coefficients(volt_to_field_1x, kHallProbeField1x);
  // The construction value: the 4x polynomial reads the voltage the probe
  // gives at gain 4x, a quarter of the 1x slope.
  hall_probe_set_coefficients(volt_to_field_4x, kHallProbeField4x);
  hall_probe_set_coefficients(volt_to_temperature, kHallProbeTemperature);
  field_tempco[0].value.set(kHallProbeResetTempco[0]);
  field_tempco[1].value.set(kHallProbeResetTempco[1]);
}

HTML& HallProbeCalibration::renderContentHTML(HTML& element) const {
  calibration_temperature.renderPreviewHTML(element).addClass("bp5-inline compact");
  set_temperature_button.renderInputHTML(element).setAttribute("style", "margin-left: 0.5rem;");
  for (const CalibrationPoly* polynomial : {&volt_to_field_1x, &volt_to_field_4x, &volt_to_temperature, &field_tempco})
    polynomial->renderDetailsHTML(element);
  return element;
}
