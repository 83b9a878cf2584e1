/*
 * Builds the device's admin component: the operation mode, build and system facts, firmware
 * uploads, command buttons and the interlocks tied to the mode. Construction lays out the tree,
 * init1 fills in the facts, and onStarted, run by the initialized event, records the start and
 * begins to follow the serial number. From then on a serial number changed in develop mode becomes
 * the host name held by the network manager. The command buttons do no work themselves; a press
 * hands a command word to Application. The page combines these fields with nodes looked up under
 * the root, which may be absent.
 */
#include "core/AdminManager.h"

#include "core/Application.h"
#include "core/NodeFactory.h"
#include "core/Root.h"
#include "core/member.h"
#include "core/net/NetworkManager.h"
#include "devices/Device.h"
#include "formats/HTML.h"
#include "legacy/LegacySystem.h"
#include "products/CalibrationManager.h"
#include "std/build_info.h"
#include "std/logging.h"
#include "std/network.h"
#include "std/process.h"
#include "std/xtime.h"

// Emits the window's template code here, where AdminManager is a complete type: the window's body
// calls its rendering methods and its start reads the label and icon.
template class ReferenceWorkWindow<AdminManager>;

namespace {

// A static object, so the name is registered during static initialisation, before any code in main
// runs.
NodeFactory::Registration<AdminManager> admin_manager_registration("admin_manager");

// Evaluated before the base class is constructed, so it works on the given tree alone. The
// defaults are laid down first and the caller's tree is merged over them.
VTree admin_defaults(const VTree& tree) {
  return VTree()
      .set("label", "Admin")
      .set("icon", "badge")
      .set("detail", "View and configure device version and state.")
      .merge(tree);
}

// An option's name is more than a label: "develop" is also the default value of `mode`, and
// "develop" and "medical" are the states given to the interlocks. Renaming an option means
// changing those texts too.
VTree option(Vertex* select, const char* name, const char* label, const char* icon, const char* detail) {
  return member::tree(select, name, label, detail).set("icon", icon);
}

// A button whose press posts the command; carried by its tree, so attached
// after the button's own default has been applied.
VTree command_button(Vertex* admin, const char* name, const char* label, const char* detail, const char* command) {
  // "prescription" is only the starting permission. A caller can chain another one afterwards, as
  // the firmware upload does with "protected".
  VTree tree = member::tree(admin, name, label, detail).set("permissions", "prescription");
  // The handler keeps the pointer and not a copy of the text, so `command` must outlive the
  // button. The string literals passed by the constructor do.
  tree.events().get(EVENT_IO_PRESSED).connect([command] { Application::postCommand(command); });
  return tree;
}

// `label` may be null, as it is for the architecture. The caller can go on chaining settings, as
// the commit hash does for its permission.
VTree admin_info(Vertex* admin, const char* name, const char* label, const char* detail) {
  return member::tree(admin, name, label, detail).set("readonly", "true").set("hidden", "true");
}

// The interlock of the operation mode under a policy's write permit.
VTree mode_interlock(PermissionPolicy& policy) {
  return member::tree(&policy.write_permit, "system_mode_interlock", "Mode Interlock",
                      "The system mode must be in the correct state to write this policy.")
      .set("propagating/value", "false");
}

// The parameter is a std::string, which cannot be built from a null pointer, so a source that
// yields a C string has to yield a real one, if only "".
void admin_set(StringIO& io, const std::string& text) { io.value.set(text); }

}  // namespace

// Members are built in declaration order, and several need an earlier one: the options are
// children of `mode`, and each interlock takes `mode` and the write permit inside a policy of
// `permission`. Keep `mode` and `permission` declared ahead of them. The interlocks state their
// condition from opposite sides: the develop policy names its safe state, the protected policy its
// unsafe one. So "product" is neither the safe state of the first nor the unsafe state of the
// second. The connection in the body waits for the initialized event, because the stored counter
// and serial number belong to the start and not to construction.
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
      device_description(member::tree(this, "device_description", "Device Description").set("value", "").set("hidden", "true")),
      serial(member::tree(this, "serial", "Serial Number", "The serial number for this device.")
                 .set("alias", "admin_serial_number")
                 .set("permissions", "develop")
                 .set("store", "admin")),
      version(member::tree(this, "version", "Version", "Software version number.").set("readonly", "true")),
      version_int(admin_info(this, "version_int", "Version ID", "Software version number in decimal format.")),
      commit_hash(admin_info(this, "commit_hash", "Commit Hash", "GIT commit hash for this build of software.")
                      .set("permissions", "protected")),
      commit_url(admin_info(this, "commit_url", "Commit URL", "GIT commit URL for this build of software.")),
      commit_author(admin_info(this, "commit_author", "Commit Author", "GIT commit author for this build of software.")),
      commit_email(
          admin_info(this, "commit_email", "Commit Email", "GIT commit author email for this build of software.")),
      processor_name(admin_info(this, "processor_name", "Machine Name", "The name of the system machine.")),
      cpu_name(admin_info(this, "cpu_name", "CPU Name", "The CPU hardware name given by the manufacturer.")),
      architecture(admin_info(this, "architecture", nullptr, "The system architecture.")),
      os_name(admin_info(this, "os_name", "OS Name", "The operating system name.")),
      os_version(admin_info(this, "os_version", "OS Version", "The operating system version number.")),
      firmware_signature_upload(member::tree(this, "firmware_signature_upload", "Firmware Signature",
                                             "The detached signature of the firmware update, uploaded before it.")
                                    .set("permissions", "protected")
                                    .set("target/value", "/root/qva.tar.gz.sig")
                                    .set("accept/value", ".sig")),
      firmware_upload(command_button(this, "firmware_upload", "Firmware Update",
                                     "Upload a firmware update manually. Device will automatically reset.",
                                     "install_update")
                          .set("permissions", "protected")
                          .set("target/value", "/root/qva.tar.gz")
                          .set("accept/value", ".tar.gz")),
      reset_interlock(member::tree(this, "reset_interlock", "Reset Detected", "Trips on a system restart.")
                          .set("latching/value", "true")),
      reset_count(member::tree(this, "reset_count", "Resets", "Increments each time the system starts up.")
                      .set("value", "0")
                      .set("store", "hourmeter")
                      .set("readonly", "true")),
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
      test(VTree(this).set("name", "test").set("hidden", "true")),
      clock(VTree(this).set("name", "clock").set("hidden", "true")),
      users(VTree(this).set("name", "users").set("hidden", "true")),
      storage(VTree(this).set("name", "storage").set("hidden", "true")),
      authorization(VTree(this).set("name", "authorization").set("hidden", "true")),
      permission(VTree(this).set("name", "permission").set("hidden", "true")),
      develop_mode_interlock(mode_interlock(permission.develop).set("safe_state/value", "develop"), mode),
      protected_mode_interlock(mode_interlock(permission.protected_).set("unsafe_state/value", "medical"), mode),
      window(VTree(this).set("name", "window"), *this) {
  get(EVENT_NODE_INITIALIZED).connect([this] { onStarted(); });
}

AdminManager::~AdminManager() = default;

// The AM335x flag is tested first and wins if both are set; with neither, the result is "UNKNOWN".
// The result is a literal and never null, so it can go straight into a text field.
const char* AdminManager::processorName(bool am335x, bool am572x) {
  if (am335x) return "AM335X";
  if (am572x) return "AM572X";
  return "UNKNOWN";
}

void AdminManager::init1() {
  Component::init1();
  // If the top of the tree is no Root, or it has no main device, type and description keep what
  // they were constructed with, by default "QVA" and an empty text. The cast also yields null for
  // a null root.
  if (auto* root = dynamic_cast<Root*>(getRoot())) {
    if (const Device* device = root->getMainDevice()) {
      // This label is later the first part of the host name built in onSerialChanged, so
      // relabelling the main device changes the names made from new serial numbers.
      admin_set(device_type, device->getLabel());
      admin_set(device_description, device->detail.get());
    }
  }
  // The facts below come from the build and the running system, and each init1 writes them anew
  // over whatever the fields held.
  admin_set(version, xtime::build_version());
  // The field is an integer, so the build time is narrowed to int here, while `version` carries
  // the readable form.
  version_int.value.set(static_cast<int>(xtime::build_time_s));
  admin_set(commit_hash, build_info::commit_hash);
  admin_set(commit_url, build_info::commit_url());
  admin_set(commit_author, build_info::commit_author);
  admin_set(commit_email, build_info::commit_email);
  admin_set(processor_name, processorName(process::is_am335x(), process::is_am572x()));
  admin_set(cpu_name, process::cpu_name());
  admin_set(architecture, process::architecture());
  admin_set(os_name, process::os_name());
  admin_set(os_version, process::os_version());
}

void AdminManager::onStarted() {
  // Makes a repeated initialized event harmless. Without it one start would be counted twice and
  // the serial number would get a second handler.
  if (started_) return;
  started_ = true;
  // The latch keeps "Reset Detected" in fault until faults are cleared.
  reset_interlock.setConditionState(1);
  reset_interlock.setConditionState(0);
  // Adds to the value the counter already has: with 41 held before this start, the page shows 42.
  reset_count.add(1);
  // Connected last, so a serial number set before this point, for instance by the configuration,
  // does not touch the host name; only a later change does.
  serial.get(EVENT_VALUE_CHANGED).connect([this] { onSerialChanged(); });
}

// Joins the device type and the serial number with a hyphen: type "QVA" and serial "1024" give
// "QVA-1024". The early returns leave the host name as it was, but the new serial number itself
// stays in its field.
void AdminManager::onSerialChanged() {
  if (!isDevelopMode()) return;
  // Read once into a local, so the emptiness test and the name below use the same text even if the
  // field changes meanwhile.
  const std::string number = serial.value.get();
  // An empty serial number would give a name ending in a hyphen, such as "QVA-".
  if (number.empty()) return;
  const std::string name = device_type.value.get() + "-" + number;
  // The name reaches the system's host name and its command line.
  if (!network::is_valid_host_name(name)) {
    LOG("Error: ", "invalid host name '", name, "' from the serial number");
    return;
  }
  // The network manager is looked up by name at each change and not kept, so no pointer to it can
  // go stale. With no root, no "net" child or one of another type, nothing is set.
  Vertex* top = getRoot();
  if (auto* net = dynamic_cast<NetworkManager*>(top ? top->findChild("net") : nullptr)) net->hostname.value.set(name);
}

// Appends the sections and the button row to the given element and returns that same element. It
// only reads, apart from the HTML being built.
HTML& AdminManager::renderContentHTML(HTML& element) const {
  // Asked once, so that both develop-only parts, the commit link and the calibration and test
  // details, agree within one page even if the mode changes during rendering.
  const bool developing = isDevelopMode();
  mode.renderPreviewHTML(element).addClass("bp5-inline");

  HTML& firmware = element.addSection("", "System Firmware", "git-push");
  firmware.setAttribute("open", true);
  version.renderPreviewHTML(firmware).addClass("bp5-inline");
  version_int.renderPreviewHTML(firmware).addClass("bp5-inline");
  firmware_signature_upload.renderPreviewHTML(firmware);
  firmware_upload.renderPreviewHTML(firmware);

  HTML& git = element.addSection("", "Git Commit", "git-commit");
  commit_hash.renderPreviewHTML(git).addClass("bp5-inline bp5-fill");
  commit_author.renderPreviewHTML(git).addClass("bp5-inline");
  if (developing) {
    HTML& link = commit_url.renderLink(git);
    link.addClass("text-center");
    link.setAttribute("label", "Commit URL (" + build_info::commit_host() + ")");
  }

  HTML& system = element.addSection("", "System Information", "desktop");
  device_type.renderPreviewHTML(system).addClass("bp5-inline");
  serial.renderPreviewHTML(system).addClass("bp5-inline");
  const Vertex* top = getRoot();
  // The host name belongs to the network manager, so its row appears only when that node exists,
  // between the admin's own fields.
  const auto* net = dynamic_cast<const NetworkManager*>(top ? top->findChild("net") : nullptr);
  if (net) net->hostname.renderPreviewHTML(system).addClass("bp5-inline");
  processor_name.renderPreviewHTML(system).addClass("bp5-inline");
  clock.uptime_message.renderPreviewHTML(system).addClass("bp5-inline");
  reset_count.renderPreviewHTML(system).addClass("bp5-inline compact");

  clock.renderDetailsHTML(element);
  storage.renderDetailsHTML(element);
  permission.renderDetailsHTML(element);

  // Outside develop mode the calibrations and the test node are left out of the page altogether;
  // they stay in the tree.
  if (developing && top) {
    for (const Vertex* entry : top->children()) {
      // Looks exactly two levels down: devices directly under the root, then calibration managers
      // directly under those. One nested deeper would not be shown.
      const auto* device = dynamic_cast<const Device*>(entry);
      if (!device) continue;
      for (const Vertex* child : device->children())
        if (const auto* calibration = dynamic_cast<const CalibrationManager*>(child))
          calibration->renderDetailsHTML(element);
    }
    test.renderDetailsHTML(element);
  }

  HTML& row = element.addRow("padding-05 gaps justify-center align-center");
  // The legacy system's restart button comes first in the row, but only if such a node hangs under
  // the root; the other two buttons are always there.
  if (const auto* legacy = dynamic_cast<const LegacySystem*>(top ? top->findChild("legacy_system") : nullptr))
    legacy->restart_system_button.renderInputHTML(row).addClass("bp5-minimal");
  reset_button.renderInputHTML(row).addClass("bp5-minimal");
  reboot_button.renderInputHTML(row).addClass("bp5-minimal");
  return element;
}
