#include "products/gql/data-structure/MicroComponent.h"

#include <stdexcept>

std::vector<MicroComponent> microList = {
    {"Type", "string"},
    {"Date Acquired", "string"},
    {"User Description", "string"},
    {"Name", "string"},
    {"Result", "string"},
    {"Nominal Energy (MeV)", "double"},
    {"Integration Time (us)", "double"},
    {"Conversions Per Sample (us)", "double"},
    {"Calculated Mean Energy (MeV)", "double"},
    {"Calculated Energy Spread (MeV)", "double"},
    {"D80 (cm)", "double"},
    {"Peak Percentage (%)", "double"},
    {"Amplitude (pC)", "double"},
    {"Centroid", "double"},
    {"Sigma", "double"},
    {"Expected Energy (MeV)", "double"},
    {"Expected Spread (MeV)", "double"},
    {"Expected D80 (cm)", "double"},
    {"Expected Peak Percentage (%)", "double"},
    {"User Tolerances Energy (MeV)", "double"},
    {"User Tolerances Spread (MeV)", "double"},
    {"User Tolerances D80 (cm)", "double"},
    {"User Tolerances Peak Percentage (%)", "double"},
    {"Total Charge (nC)", "double"},
    {"Detector Name", "string"},
    {"Calibration Serial", "string"},
    {"Detector Variant Type", "string"},
    {"Filter", "string"},
    {"Theoretical Sigma", "double"},
    {"Number of Samples", "int"},
    {"Calibration Values (MeV)", "double"},
    {"SUM Values (pC)", "double"},
};

void setMicroComponentIndex(const std::string& header, std::int32_t index) {
  for (MicroComponent& component : microList) {
    if (component.header != header) continue;
    component.index = index;
    return;
  }
  throw std::invalid_argument("Micro component not found in microList.");
}
