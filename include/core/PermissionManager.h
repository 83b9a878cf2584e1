#pragma once
// The owner of the permission policies: the standard "develop", "protected"
// and "prescription" policies and any further ones configured under it. The
// system's one manager is the hidden child "permission" of the root's
// administration node; IOs look their policy up there only. Once a second a
// routine recomputes the stale hashes of every policy, in list order.

#include <vector>

#include "core/Component.h"
#include "core/PermissionPolicy.h"
#include "std/StringView.h"

class PermissionManager : public Component {
 public:
  explicit PermissionManager(const VTree& tree);
  ~PermissionManager() override;

  // The manager of the tree whose top is `root` ("admin/permission"), or null.
  static PermissionManager* of(Vertex* root);

  // The direct child policy of that name; null for an empty name, a missing
  // child or a child that is not a policy.
  PermissionPolicy* findPolicy(StringView name);
  // True for an empty name; false for a name that is no policy (as an IO
  // naming it is not writable); else the policy's answer.
  bool isWritable(StringView name);
  using Component::isWritable;

  // The policies in child order, gathered at the start.
  const std::vector<PermissionPolicy*>& policies() const { return policies_; }
  // updateHash of every policy: the routine's work.
  void updateHashes();

  HTML& renderContentHTML(HTML& element) const override;

 protected:
  void started() override;

 private:
  std::vector<PermissionPolicy*> policies_;

 public:
  PermissionPolicy develop;
  PermissionPolicy protected_;
  PermissionPolicy prescription;
};
