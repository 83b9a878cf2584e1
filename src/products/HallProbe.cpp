#include "products/HallProbe.h"

#include "core/member.h"

namespace {

VTree hall_probe_defaults(const VTree& tree) {
  return VTree()
      .set("detail", "The Hall effect probe used to measure the magnetic field.")
      .set("icon", "compass")
      .merge(tree);
}

}  // namespace

HallProbe::HallProbe(const VTree& tree, AnalogInIO& field_input, AnalogInIO& temperature_input)
    : Component(hall_probe_defaults(tree)),
      field(field_input),
      temperature(temperature_input),
      calibration(member::tree(this, "calibration", "Probe Calibration", "Probe calibration information and controls.")
                      .set("hidden", "true")) {}

HallProbe::~HallProbe() = default;
