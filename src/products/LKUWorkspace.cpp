/*
 * Builds a component whose parent is expected to be an LKU and gives it an enabled process control
 * workspace loaded from a JSON file in the workspace folder. With any other parent the
 * dynamic_cast leaves product_ null.
 */
#include "products/LKUWorkspace.h"

#include <string>

#include "core/member.h"
#include "products/LKU.h"

LKUWorkspace::LKUWorkspace(const VTree& tree)
    : Component(tree),
      product_(dynamic_cast<LKU*>(getParent())),
      process_control_workspace(member::tree(this, "process_control_workspace", "Process Control")
                                    .set("icon", "code-block")
                                    .set("url/value", std::string(Workspace::kFolder) + "/process_control_workspace.json")
                                    .set("enabled/value", "true")) {
  get(EVENT_NODE_INITIALIZED).connect([this] { onInitialized(); });
}

LKUWorkspace::~LKUWorkspace() = default;

void LKUWorkspace::onInitialized() {}
