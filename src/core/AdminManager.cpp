#include "core/AdminManager.h"

#include "core/Application.h"
#include "core/NodeFactory.h"
#include "core/member.h"

namespace {

NodeFactory::Registration<AdminManager> admin_manager_registration("admin_manager");

VTree admin_defaults(const VTree& tree) {
  return VTree()
      .set("label", "Admin")
      .set("icon", "badge")
      .set("detail", "View and configure device version and state.")
      .merge(tree);
}

VTree option(Vertex* select, const char* name, const char* label, const char* icon, const char* detail) {
  return member::tree(select, name, label, detail).set("icon", icon);
}

// A button whose press posts the command; carried by its tree, so attached
// after the button's own default has been applied.
VTree command_button(Vertex* admin, const char* name, const char* label, const char* detail, const char* command) {
  VTree tree = member::tree(admin, name, label, detail).set("permissions", "prescription");
  tree.events().get(EVENT_IO_PRESSED).connect([command] { Application::postCommand(command); });
  return tree;
}

// The interlock of the operation mode under a policy's write permit.
VTree mode_interlock(PermissionPolicy& policy) {
  return member::tree(&policy.write_permit, "system_mode_interlock", "Mode Interlock",
                      "The system mode must be in the correct state to write this policy.")
      .set("propagating/value", "false");
}

}  // namespace

AdminManager::AdminManager(const VTree& tree)
    : Component(admin_defaults(tree)),
      mode(VTree(this)
               .set("name", "mode")
               .set("label", "Operation Mode")
               .set("value", "develop")
               .set("alias", "admin_operation_mode")
               .set("store", "admin")
               .set("permissions", "prescription")
               .set("hidden", "true")
               .set("detail", "The operational mode for this device.")),
      develop(option(&mode, "develop", "Develop", "build",
                     "Develop mode enables developer only features that can cause damage to the system.")
                  .set("confirm/value", "true")),
      product(option(&mode, "product", "Product", "star",
                     "Product mode is the typical operating mode for non-medical systems.")),
      medical(option(&mode, "medical", "Medical", "prescription",
                     "Medical mode restricts certain behavior suitable for controlled medical systems.")),
      device_type(VTree(this)
                      .set("name", "device_type")
                      .set("label", "Device Type")
                      .set("value", "QVA")
                      .set("readonly", "true")
                      .set("hidden", "true")),
      firmware_upload(command_button(this, "firmware_upload", "Firmware Update",
                                     "Upload a firmware update manually. Device will automatically reset.",
                                     "install_update")
                          .set("permissions", "protected")
                          .set("target/value", "/root/qva.tar.gz")
                          .set("accept/value", ".tar.gz")),
      auto_update_button(command_button(this, "auto_update_button", "Automaticaly download latest version",
                                        "Updates the device to the latest firmware. Requires internet connection. "
                                        "Device will automatically reset.",
                                        "auto_update")
                             .set("hidden", "true")),
      install_button(command_button(this, "install_button", "Install Firmware",
                                    "Installs the previously downloaded firmware.", "install_update")
                         .set("icon", "compressed")
                         .set("hidden", "true")),
      reset_button(command_button(this, "reset_button", "Soft Reset", "Resets the control system software.", "reset")
                       .set("icon", "refresh")
                       .set("color", "gold")
                       .set("confirm/value", "true")),
      reboot_button(command_button(this, "reboot_button", "Reboot", "Reboots the device operating system.", "reboot")
                        .set("icon", "power")
                        .set("color", "red")
                        .set("confirm/value", "true")),
      storage(VTree(this).set("name", "storage").set("hidden", "true")),
      permission(VTree(this).set("name", "permission").set("hidden", "true")),
      develop_mode_interlock(mode_interlock(permission.develop).set("safe_state/value", "develop"), mode),
      protected_mode_interlock(mode_interlock(permission.protected_).set("unsafe_state/value", "medical"), mode) {}

AdminManager::~AdminManager() = default;
