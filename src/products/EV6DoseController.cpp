#include "products/EV6DoseController.h"

namespace {

VTree ev6_dose_controller_defaults(const VTree& tree) {
  return VTree()
      .set("name", "ev6_dose_controller")
      .set("label", "Dose Controller")
      .set("detail",
           "Real-time dose controller. Capable of monitoring, integrating, and dynamic intensity modulation to "
           "deliver one or more predefined charges (doses).")
      .set("icon", "prescription")
      .merge(tree);
}

}  // namespace

EV6DoseController::EV6DoseController(const VTree& tree, AdminManager& admin, ControlPointTable& table)
    : ControllerBase(ev6_dose_controller_defaults(tree), admin, table) {}

EV6DoseController::~EV6DoseController() = default;
