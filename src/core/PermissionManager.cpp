#include "core/PermissionManager.h"

#include "core/NodeFactory.h"

namespace {

NodeFactory::Registration<PermissionManager> registration("permission_manager");

VTree manager_defaults(const VTree& tree) {
  return VTree()
      .set("icon", "take-action")
      .set("label", "System Configuration Control")
      .set("detail", "Configure and inspect configuration modification permission policies.")
      .merge(tree);
}

VTree policy_tree(Vertex* owner, const char* name, const char* label, const char* detail) {
  return VTree(owner).set("name", name).set("label", label).set("detail", detail);
}

}  // namespace

PermissionManager::PermissionManager(const VTree& tree)
    : Component(manager_defaults(tree)),
      develop(policy_tree(this, "develop", "Develop Policy",
                          "IO only modifiable in develop mode, used for factory settings.")),
      protected_(policy_tree(this, "protected", "Protected Policy",
                             "IO protected in medical mode but modifiable in product mode.")),
      prescription(policy_tree(this, "prescription", "Prescription Policy",
                               "Policy for IO related to a specific process control session.")) {}

PermissionManager::~PermissionManager() = default;

PermissionManager* PermissionManager::of(Vertex* root) {
  if (!root) return nullptr;
  Vertex* admin = root->findChild("admin");
  return admin ? dynamic_cast<PermissionManager*>(admin->findChild("permission")) : nullptr;
}

PermissionPolicy* PermissionManager::findPolicy(StringView name) {
  if (name.empty()) return nullptr;
  return dynamic_cast<PermissionPolicy*>(findChild(name));
}

bool PermissionManager::isWritable(StringView name) {
  PermissionPolicy* policy = findPolicy(name);
  return policy == nullptr || policy->isWritable();
}
