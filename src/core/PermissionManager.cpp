#include "core/PermissionManager.h"

#include "core/NodeFactory.h"
#include "core/member.h"

namespace {

NodeFactory::Registration<PermissionManager> permission_manager_registration("permission_manager");

VTree manager_defaults(const VTree& tree) {
  return VTree()
      .set("icon", "take-action")
      .set("label", "System Configuration Control")
      .set("detail", "Configure and inspect configuration modification permission policies.")
      .merge(tree);
}

}  // namespace

PermissionManager::PermissionManager(const VTree& tree)
    : Component(manager_defaults(tree)),
      develop(member::tree(this, "develop", "Develop Policy",
                          "IO only modifiable in develop mode, used for factory settings.")),
      protected_(member::tree(this, "protected", "Protected Policy",
                             "IO protected in medical mode but modifiable in product mode.")),
      prescription(member::tree(this, "prescription", "Prescription Policy",
                               "Policy for IO related to a specific process control session.")) {}

PermissionManager::~PermissionManager() = default;

void PermissionManager::started() {
  Component::started();
  for (PermissionPolicy* policy : childrenByIndex<PermissionPolicy>()) policies_.push_back(policy);
  addRoutine(1000, [this] { updateHashes(); }, 5);
}

void PermissionManager::updateHashes() {
  for (PermissionPolicy* policy : policies_) policy->updateHash();
}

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
  if (name.empty()) return true;
  PermissionPolicy* policy = findPolicy(name);
  return policy != nullptr && policy->isWritable();
}

HTML& PermissionManager::renderContentHTML(HTML& element) const {
  for (const PermissionPolicy* policy : policies_) policy->renderDetailsHTML(element);
  return element;
}
