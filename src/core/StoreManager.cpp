#include "core/StoreManager.h"

#include <sys/statvfs.h>

#include "core/Application.h"
#include "core/IOBase.h"
#include "core/NodeFactory.h"
#include "core/RootServices.h"
#include "core/member.h"
#include "formats/HTML.h"
#include "std/device.h"
#include "std/filesystem.h"
#include "std/json_scan.h"
#include "std/logging.h"
#include "std/x2x.h"

namespace {

NodeFactory::Registration<StoreManager> StoreManager_registration("store_manager");

VTree store_manager_defaults(const VTree& tree) {
  return VTree()
      .set("label", "System Configuration and Storage")
      .set("detail", "Monitor and control system configuration and non-volatile storage.")
      .set("icon", "database")
      .merge(tree);
}

VTree store_policy_tree(Vertex* owner, const char* name, const char* label, const char* detail,
                        const char* retention, bool periodic, bool change) {
  return member::tree(owner, name, label, detail)
      .set("retention_policy/value", retention)
      .set("periodic_save_enabled/value", periodic ? "true" : "false")
      .set("change_event_save_enabled/value", change ? "true" : "false");
}

VTree disk_space(Vertex* owner, const char* name, const char* label, const char* detail) {
  return member::tree(owner, name, label, detail).set("readonly", "true").set("format", ".0f").set("units", "MB");
}

VTree maintenance_button(Vertex* owner, const char* name, const char* label, const char* detail, const char* icon,
                         const char* color, const char* permissions) {
  return member::tree(owner, name, label, detail)
      .set("confirm/value", "true")
      .set("icon", icon)
      .set("color", color)
      .set("permissions", permissions);
}

// The top of the installed root's tree: a store file's keys resolve below it.
Vertex* store_root_vertex(RootServices* root) { return dynamic_cast<Vertex*>(root); }

const char* const kEmptiedByResets[] = {"/root/config/workspaces", "/root/config/control", "/root/config/template"};

// Empties a folder of the device; a failure is logged and the action goes on.
void store_clear_device_folder(const char* folder) {
  const std::string dir = device::path(folder);
  try {
    if (filesystem::is_directory(dir)) filesystem::clear_dir(dir);
  } catch (const std::exception& error) {
    LOG("Error: ", error.what(), " clear_dir: ", dir);
  }
}

}  // namespace

StoreManager::StoreManager(const VTree& tree)
    : Node(store_manager_defaults(tree)),
      config(store_policy_tree(this, "config", "Config Policy", "This policy is for general user configuration IO.",
                               "user_lifetime", false, true)),
      network(store_policy_tree(this, "network", "Network Policy", "This policy is for network configuration IO.",
                                "user_lifetime", false, true)),
      prescription(store_policy_tree(this, "prescription", "Prescription Policy",
                                     "This policy is for prescription IO, typically associated with a session.",
                                     "user_lifetime", false, true)),
      interlocks(store_policy_tree(this, "interlocks", "Interlocks Policy",
                                   "This policy is for interlocks configuration IO.", "user_lifetime", false, true)),
      admin(store_policy_tree(this, "admin", "Admin Policy", "This policy is for admin configuration IO.",
                              "factory_lifetime", false, true)),
      calibration(store_policy_tree(this, "calibration", "Calibration Policy",
                                    "This policy is for calibration configuration IO.", "factory_lifetime", false,
                                    true)),
      session(store_policy_tree(this, "session", "Session Policy", "This policy stores IO at the start of a session.",
                                "user_lifetime", false, false)
                  .set("directory/value", "/root/reports/session")
                  .set("initial_load_enabled/value", "false")),
      hourmeter(store_policy_tree(this, "hourmeter", "Hourmeter Policy", "This policy is for hourmeter IO.",
                                  "user_lifetime", true, false)),
      accumulation(store_policy_tree(this, "accumulation", "Accumulation Policy",
                                     "This policy is for accumulation IO, typically associated with a session.",
                                     "user_lifetime", true, false)),
      system_configuration_upload(member::tree(this, "system_configuration_upload", "System Configuration XML File",
                                               "Upload or download the device configuration XML file.")
                                      .set("target/value", "/root/config/system.xml")
                                      .set("accept/value", ".xml")
                                      .set("permissions", "protected")),
      progress_bar(member::tree(this, "progress_bar", "Storage Utilization",
                                "The storage utilization of the device as a percentage.")
                       .set("value", "0")
                       .set("readonly", "true")
                       .set("color", "blue")),
      total_disk_space(
          disk_space(this, "total_disk_space", "Total Disk Space", "The total disk space on the installed SD card.")),
      used_disk_space(disk_space(this, "used_disk_space", "Used Disk Space", "The used disk space on the SD card.")),
      free_disk_space(disk_space(this, "free_disk_space", "Free Disk Space",
                                 "The available disk space that is unused on the SD card.")),
      delete_report_files_button(maintenance_button(this, "delete_report_files_button", "Delete Report Files",
                                                    "Deletes all files in the /root/reports folder from the device.",
                                                    "trash", "orange", "protected")),
      factory_reset_button(maintenance_button(
          this, "factory_reset_button", "Factory Reset",
          "Deletes all the user configuration files in the /root/config folder from the device. Calibration files "
          "are not deleted, but network settings are reset to default.",
          "warning-sign", "red", "protected")),
      full_reset_button(maintenance_button(this, "full_reset_button", "Full Reset",
                                           "Completely deletes all the configuration files from the device including "
                                           "any calibration files. This should only be done by Corvane employees.",
                                           "issue", "red", "develop")
                            .set("hidden", "true")) {
  system_configuration_upload.get(EVENT_IO_PRESSED).connect([] { requestReset(); });
  delete_report_files_button.get(EVENT_IO_PRESSED).connect([this] { deleteReportFiles(); });
  factory_reset_button.get(EVENT_IO_PRESSED).connect([this] { resetToFactoryConfig(); });
  full_reset_button.get(EVENT_IO_PRESSED).connect([this] { resetToBaseConfig(); });
  get(EVENT_NODE_INITIALIZED).connect([this] { addRoutine(1000, [this] { routine(); }, 5); });
}

StoreManager::~StoreManager() { stop3(); }

void StoreManager::loadSnapShot(const std::string& path) {
  RootServices::Hold root;
  Vertex* top = store_root_vertex(root.get());
  if (!top) return;
  const std::string file = device::confined(path);
  if (file.empty() || !filesystem::exists(file)) return;
  std::string text;
  if (!filesystem::read_file(file, text)) return;
  x2x::json_object_for_each(text, [top](StringView escaped_key, StringView value) {
    std::string key;
    x2x::unescape(escaped_key, key);
    Vertex* vertex = top->findPath(key);
    if (!vertex) return;
    // Straight to the field: restored values pass neither read-only flags nor
    // permission policies (read-only counters are restored this way).
    if (vertex->asField()) {
      vertex->fromJSON(value);
    } else if (auto* io = dynamic_cast<IOBase*>(vertex)) {
      if (FieldBase* field = io->valueField()) field->fromJSON(value);
    } else {
      vertex->fromJSON(value);
    }
  });
}

void StoreManager::init1() {
  Node::init1();
  const std::vector<StorePolicy*> found = childrenByIndex<StorePolicy>();
  {
    std::lock_guard<std::mutex> lock(policiesMutex_);
    policies_ = found;
  }
  bindStoreIO();
  // One by one: the admin policy holds the policies' own settings, so a
  // stored initial_load_enabled counts for the policies after it.
  for (StorePolicy* policy : found)
    if (policy->initial_load_enabled.isTrue()) policy->load();
}

void StoreManager::bindStoreIO() {
  Node* top = dynamic_cast<Node*>(getRoot());
  if (!top) return;
  top->forEachChildNodeRecursive<IOBase>([this](IOBase* io) {
    if (io->store.isUnset()) return;
    std::vector<std::string> names;
    x2x::from_string(io->store.get(), names);
    for (const std::string& name : names)
      if (auto* policy = dynamic_cast<StorePolicy*>(findChild(name))) policy->addStoreIO(*io);
  });
}

void StoreManager::routine() {
  {
    std::lock_guard<std::mutex> lock(savingMutex_);
    if (!savingStopped_)
      for (StorePolicy* policy : policies()) policy->tick();
  }
  updateDiskUsage("/");
}

void StoreManager::updateDiskUsage(const std::string& path) {
  struct statvfs64 stats {};
  if (statvfs64(device::path(path).c_str(), &stats) != 0) {
    LOG("Error: ", logging::errno_text(), " statvfs64 failed");
    return;
  }
  showDiskUsage(stats.f_blocks, stats.f_bavail, stats.f_frsize);
}

void StoreManager::showDiskUsage(std::uint64_t blocks, std::uint64_t available_blocks, std::uint64_t fragment_size) {
  const double total = static_cast<double>((blocks * fragment_size) >> 20);
  const double free = static_cast<double>((available_blocks * fragment_size) >> 20);
  total_disk_space.value.set(total);
  free_disk_space.value.set(free);
  used_disk_space.value.set(total - free);
  progress_bar.value.set(total > 0 ? (total - free) / total : 1.0);
}

bool StoreManager::maintenanceAllowed() { return isNotMedicalMode(); }

void StoreManager::runMaintenance(std::function<void()> action) {
  std::lock_guard<std::mutex> lock(threadsMutex_);
  threads_.emplace_back(std::move(action));
}

void StoreManager::stop3() {
  Node::stop3();
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(threadsMutex_);
    threads.swap(threads_);
  }
  for (std::thread& thread : threads)
    if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) thread.join();
}

void StoreManager::stopSaving() {
  std::lock_guard<std::mutex> lock(savingMutex_);
  savingStopped_ = true;
}

bool StoreManager::isSavingStopped() const {
  std::lock_guard<std::mutex> lock(savingMutex_);
  return savingStopped_;
}

void StoreManager::deleteReportFiles() {
  if (!maintenanceAllowed()) return;
  runMaintenance([this] {
    logEvent("Deleting report files ...", "important");
    store_clear_device_folder("/root/reports");
    logEvent("Report files deleted.", "important");
  });
}

void StoreManager::resetToFactoryConfig() {
  if (!maintenanceAllowed()) return;
  runMaintenance([this] {
    resetPolicies(true, "Factory reset initiated ...", "Factory reset complete, rebooting.");
  });
}

void StoreManager::resetToBaseConfig() {
  if (!maintenanceAllowed()) return;
  runMaintenance([this] {
    resetPolicies(false, "Full device reset initiated ...", "Full device reset complete, rebooting.");
  });
}

void StoreManager::resetPolicies(bool keep_factory_lifetime, const char* initiated, const char* complete) {
  logEvent(initiated, "important");
  stopSaving();
  for (StorePolicy* policy : policies()) {
    if (keep_factory_lifetime) {
      const SelectIO& retention = policy->retention_policy;
      if (retention.isUnset() || retention.value.get() == "factory_lifetime") continue;
    }
    policy->removeFile();
  }
  fullResetPaths();
  logEvent(complete, "important");
  Application::postCommand("reboot");
}

void StoreManager::fullResetPaths() {
  for (const char* folder : kEmptiedByResets) store_clear_device_folder(folder);
  const std::string startup = device::path("/sd/startup.sh");
  filesystem::create_dir(filesystem::parent_path(startup));
  filesystem::write_file(startup, "/root/qva", true);
}

StoreManager* StoreManager::systemStoreManager() {
  RootServices::Hold root;
  Vertex* top = store_root_vertex(root.get());
  return top ? dynamic_cast<StoreManager*>(top->findPath("/admin/storage")) : nullptr;
}

void StoreManager::savePolicy(const std::string& name, bool include_unset) {
  StoreManager* manager = systemStoreManager();
  if (!manager || manager->isSavingStopped()) return;
  if (auto* policy = dynamic_cast<StorePolicy*>(manager->findChild(name))) policy->saveFile(include_unset);
}

void StoreManager::savePolicyAs(const std::string& path, const std::string& name, bool include_unset) {
  StoreManager* manager = systemStoreManager();
  if (!manager || manager->isSavingStopped()) return;
  if (auto* policy = dynamic_cast<StorePolicy*>(manager->findChild(name))) policy->save(path, include_unset);
}

void StoreManager::requestReset() { Application::postCommand("reset"); }

std::vector<StorePolicy*> StoreManager::policies() const {
  std::lock_guard<std::mutex> lock(policiesMutex_);
  return policies_;
}

HTML& StoreManager::renderContentHTML(HTML& element) const {
  system_configuration_upload.renderPreviewHTML(element);
  element.addHr();
  progress_bar.renderPreviewHTML(element).addClass("bp5-inline");
  for (const AnalogIO* io : {&total_disk_space, &used_disk_space, &free_disk_space})
    io->renderPreviewHTML(element).addClass("bp5-inline compact");
  for (const StorePolicy* policy : policies()) policy->renderDetailsHTML(element);
  HTML& row = element.addRow("gaps align-center justify-end");
  delete_report_files_button.renderInputHTML(row);
  factory_reset_button.renderInputHTML(row);
  if (isDevelopMode()) full_reset_button.renderInputHTML(row);
  return element;
}
