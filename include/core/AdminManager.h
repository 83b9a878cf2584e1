#pragma once
// The root's administration node "admin": the operation mode of the device
// (what the develop-mode tests read), the device identity, the soft-reset,
// reboot and firmware buttons, the firmware upload, the store manager, and the permission manager that IOs consult
// for their write permissions.
//
// The operation mode decides which policies may be written: an interlock on
// the mode ("system_mode_interlock") sits under the write permit of
// "develop" (safe state "develop") and one under that of "protected" (unsafe
// state "medical"), so that "develop" IOs are writable only in develop mode
// and "protected" ones in every mode but medical.
//
// The buttons only post their command to the application (reset, reboot,
// install_update, auto_update); the application acts on it on its own thread.

#include "core/ButtonIO.h"
#include "core/Component.h"
#include "core/PermissionManager.h"
#include "core/SelectIO.h"
#include "core/StateInterlockIO.h"
#include "core/StoreManager.h"
#include "core/StringIO.h"
#include "core/UploadIO.h"

class AdminManager : public Component {
 public:
  explicit AdminManager(const VTree& tree);
  ~AdminManager() override;

  // "develop", "product" or "medical"; set like any IO.
  SelectIO mode;
  ButtonIO develop;
  ButtonIO product;
  ButtonIO medical;
  // Begins the title of every page; read-only.
  StringIO device_type;
  UploadIO firmware_upload;
  ButtonIO auto_update_button;
  ButtonIO install_button;
  ButtonIO reset_button;
  ButtonIO reboot_button;
  // The store policies and the resets (/admin/storage).
  StoreManager storage;
  PermissionManager permission;
  StateInterlockIO develop_mode_interlock;
  StateInterlockIO protected_mode_interlock;
};
