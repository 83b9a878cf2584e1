#include "products/TORVACalibrationDAC.h"

#include "formats/HTML.h"

namespace {

VTree torva_calibration_dac_defaults(const VTree& tree) { return VTree().set("label", "TORVA Calibration").merge(tree); }

}  // namespace

TORVACalibrationDAC::TORVACalibrationDAC(const VTree& tree) : Component(torva_calibration_dac_defaults(tree)) {}

TORVACalibrationDAC::~TORVACalibrationDAC() = default;

HTML& TORVACalibrationDAC::renderDacTableHTML(HTML& element) const { return element; }
