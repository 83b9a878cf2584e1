#pragma once
// The owner of the permission policies: the standard "develop", "protected"
// and "prescription" policies and any further ones configured under it. The
// system's one manager is the hidden child "permission" of the root's
// administration node; IOs look their policy up there only.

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
  // True for an empty name or a name that is no policy; else the policy's.
  bool isWritable(StringView name);
  using Component::isWritable;

  PermissionPolicy develop;
  PermissionPolicy protected_;
  PermissionPolicy prescription;
};
