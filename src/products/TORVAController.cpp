#include "products/TORVAController.h"

namespace {

VTree torva_controller_defaults(const VTree& tree) { return VTree().set("icon", "prescription").merge(tree); }

}  // namespace

TORVAController::TORVAController(const VTree& tree, AdminManager& admin, ControlPointTable& table)
    : Controller(torva_controller_defaults(tree), admin, table) {}

TORVAController::~TORVAController() = default;
