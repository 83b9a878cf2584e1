#pragma once
// "System Configuration and Storage": the administration node's hidden child
// "storage" (/admin/storage). It owns the nine standard store policies, binds
// every IO of the tree to the policies its store attribute names, restores the
// stored values at start, saves the policies that are due once per second,
// shows the disk usage of the device, takes an uploaded configuration file,
// and performs the maintenance actions: deleting the report files, the
// factory reset and the full reset.
//
// Threads: binding and loading run on the start pass; the routine runs on
// the service worker's 1000 ms thread; each maintenance action runs on a
// thread of its own that the manager joins when it stops. A reset first stops
// all saving, waiting for a tick in progress, so that no save can bring back
// a file it deleted before the device reboots.

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/AnalogIO.h"
#include "core/ButtonIO.h"
#include "core/Node.h"
#include "core/ProgressIO.h"
#include "core/StorePolicy.h"
#include "core/UploadIO.h"

class StoreManager : public Node {
 public:
  explicit StoreManager(const VTree& tree);
  // Joins the maintenance threads that still run.
  ~StoreManager() override;

  // Restores the members of a store file whose keys name a node below the
  // root (alias first, then path), bypassing read-only flags and permissions:
  // only the program's own files come this way.
  static void loadSnapShot(const std::string& path);

  // Collects the policies, binds the IOs of the tree, loads the policies.
  void init1() override;
  // Waits for the maintenance threads.
  void stop3() override;
  // Ticks the policies (unless a reset stopped saving), then the disk usage.
  void routine();
  // Walks the tree from its top and binds every IO to the policies its store
  // attribute names.
  void bindStoreIO();
  // statvfs64 of the device path's file system into the four disk IOs.
  void updateDiskUsage(const std::string& path);
  // The disk IOs from the file system's block counts.
  void showDiskUsage(std::uint64_t blocks, std::uint64_t available_blocks, std::uint64_t fragment_size);

  void deleteReportFiles();
  void resetToFactoryConfig();
  void resetToBaseConfig();
  static void fullResetPaths();
  // Saves the named policy of /admin/storage.
  static void savePolicy(const std::string& name, bool include_unset);
  static void savePolicyAs(const std::string& path, const std::string& name, bool include_unset);
  static void requestReset();

  // The policies in declaration order (empty before init1).
  std::vector<StorePolicy*> policies() const;
  bool isSavingStopped() const;

  HTML& renderContentHTML(HTML& element) const override;

  StorePolicy config;
  StorePolicy network;
  StorePolicy prescription;
  StorePolicy interlocks;
  StorePolicy admin;
  StorePolicy calibration;
  StorePolicy session;
  StorePolicy hourmeter;
  StorePolicy accumulation;
  UploadIO system_configuration_upload;
  ProgressIO progress_bar;
  AnalogIO total_disk_space;
  AnalogIO used_disk_space;
  AnalogIO free_disk_space;
  ButtonIO delete_report_files_button;
  ButtonIO factory_reset_button;
  ButtonIO full_reset_button;

 private:
  static StoreManager* systemStoreManager();
  // Whether the mode allows the maintenance actions: set and not "medical".
  static bool maintenanceAllowed();
  void runMaintenance(std::function<void()> action);
  // Stops every later save, after the tick in progress.
  void stopSaving();
  void resetPolicies(bool keep_factory_lifetime, const char* initiated, const char* complete);

  mutable std::mutex policiesMutex_;
  std::vector<StorePolicy*> policies_;
  mutable std::mutex savingMutex_;
  bool savingStopped_ = false;
  std::mutex threadsMutex_;
  std::vector<std::thread> threads_;
};
