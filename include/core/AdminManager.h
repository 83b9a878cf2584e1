#pragma once
// The root's administration node "admin": the device identity and the
// permission manager that IOs consult for their write permissions.

#include "core/Component.h"
#include "core/PermissionManager.h"
#include "core/StringIO.h"

class AdminManager : public Component {
 public:
  explicit AdminManager(const VTree& tree);
  ~AdminManager() override;

  // Begins the title of every page; read-only.
  StringIO device_type;
  PermissionManager permission;
};
