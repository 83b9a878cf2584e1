#pragma once
// The root's administration node "admin": the operation mode of the device,
// its identity, the build and system information, the firmware upload and
// the update, soft-reset and reboot buttons, a restart detector and counter,
// and the system services an administrator works with (the test suite, the
// clock manager, the users, the store manager, the user login and the
// permission manager).
//
// The mode reaches the rest of the system through two mode interlocks placed
// in the write permits of the "develop" and "protected" policies (writes of
// develop-only values need develop mode; protected values cannot be written
// in medical mode) and through the develop-mode query of every node.
//
// The buttons only post their command to the application (reset, reboot,
// install_update, auto_update); the application acts on it on its own thread.
// Threads: everything runs on the thread that fires the events; no lock.

#include <memory>

#include "core/ButtonIO.h"
#include "core/Component.h"
#include "core/CounterIO.h"
#include "core/HashIO.h"
#include "core/IO.h"
#include "core/InterlockIO.h"
#include "core/PermissionManager.h"
#include "core/SelectIO.h"
#include "core/StateInterlockIO.h"
#include "core/StoreManager.h"
#include "core/StringIO.h"
#include "core/UploadIO.h"
#include "core/UserAuthorization.h"
#include "core/Users.h"
#include "devices/ClockManager.h"
#include "test/TestSuite.h"
#include "web/WorkWindow.h"

class AdminManager : public Component {
 public:
  explicit AdminManager(const VTree& tree);
  ~AdminManager() override;

  // Fills in the identity, build and system information.
  void init1() override;
  HTML& renderContentHTML(HTML& element) const override;
  // The page has no footer.
  HTML& renderFooterHTML(HTML& element) const override { return element; }

  // The processor name of a board kind: "AM335X", "AM572X" or "UNKNOWN".
  static const char* processorName(bool am335x, bool am572x);

  // "develop", "product" or "medical"; set like any IO.
  SelectIO mode;
  ButtonIO develop;
  ButtonIO product;
  ButtonIO medical;
  // Begins the title of every page; read-only.
  StringIO device_type;
  StringIO device_description;
  StringIO serial;
  StringIO version;
  IO<int> version_int;
  HashIO commit_hash;
  StringIO commit_url;
  StringIO commit_author;
  StringIO commit_email;
  StringIO processor_name;
  StringIO cpu_name;
  StringIO architecture;
  StringIO os_name;
  StringIO os_version;
  // The detached signature of the next firmware archive.
  UploadIO firmware_signature_upload;
  UploadIO firmware_upload;
  InterlockIO reset_interlock;
  CounterIO reset_count;
  ButtonIO auto_update_button;
  ButtonIO install_button;
  ButtonIO reset_button;
  ButtonIO reboot_button;
  TestSuite test;
  ClockManager clock;
  Users users;
  // The store policies and the resets (/admin/storage).
  StoreManager storage;
  UserAuthorization authorization;
  PermissionManager permission;
  // Children of the write permits of the "develop" and "protected" policies.
  StateInterlockIO develop_mode_interlock;
  StateInterlockIO protected_mode_interlock;
  ReferenceWorkWindow<AdminManager> window;

 private:
  void onStarted();
  void onSerialChanged();

  bool started_ = false;
};
