#include "core/AdminManager.h"

#include "core/NodeFactory.h"

namespace {

NodeFactory::Registration<AdminManager> registration("admin_manager");

}  // namespace

AdminManager::AdminManager(const VTree& tree)
    : Component(tree),
      device_type(VTree(this)
                      .set("name", "device_type")
                      .set("label", "Device Type")
                      .set("value", "QVA")
                      .set("readonly", "true")
                      .set("hidden", "true")),
      permission(VTree(this).set("name", "permission").set("hidden", "true")) {}

AdminManager::~AdminManager() = default;
