#include "products/LKUController.h"

namespace {

VTree lku_controller_defaults(const VTree& tree) { return VTree().set("icon", "prescription").merge(tree); }

}  // namespace

LKUController::LKUController(const VTree& tree, AdminManager& admin, ControlPointTable& table, LKU& lku)
    : Controller(lku_controller_defaults(tree), admin, table), lku_(lku) {}

LKUController::~LKUController() = default;
