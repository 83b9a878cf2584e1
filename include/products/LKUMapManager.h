#pragma once
// The room control interface's device map manager: it forwards the LKU
// controller's commands and the files uploaded to the LKU's control-point
// table to every device of the room, and folds what the devices report
// into read-only combined flags, as if the room were one device. A client
// takes part only while it is reachable (enabled, "clients_enabled" on, its
// link connected). A flag ruled over every enabled client holds for an empty
// set, except the two combined permits: they are granted only when at least
// one client is enabled and each has reported the permit over its current
// link, so that disabling every client never lets the room start unwatched.
//
// The room control interface's link to the other instruments of its
// treatment room: one device client per instrument, each a controller of
// this platform reached over Qnet by its node name. A client mirrors eleven
// values of its device (upload hashes and load states, the controller's
// permits and state, zeroing, the timeslice commit) through a live-data link,
// judges from them whether the device holds what the room sent, and performs
// the remote actions asked of it: button presses, file uploads and slice
// names, all through its Qnet client on its own worker thread.
//
// Threads: the clients' links run on the manager's "shared_context", where the
// mirror map is also rebuilt, so a rebuild never overlaps a lookup; checks run
// on the control-loop thread and read only mirrored values; every remote job
// runs on the client's "qnet_worker", one at a time in posting order. The
// manager combines on the control loop, fans the points file out on the
// root's general context and presses the devices' start buttons one after
// another on its own "qnet_worker".

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/AnalogIO.h"
#include "core/ButtonIO.h"
#include "core/Component.h"
#include "core/ContextNode.h"
#include "core/DigitalIO.h"
#include "core/IO.h"
#include "core/QNetButtonIO.h"
#include "core/QNetClient.h"
#include "core/StateIO.h"
#include "core/StringIO.h"
#include "core/UploadIO.h"
#include "devices/GPIOModule.h"
#include "test/Test.h"
#include "web/WebsocketClientNode.h"

class ControlPointTable;
class LKU;

class LKUMapManager : public Component {
  // Set first: the clients take them at their construction.
  LKU* lku_ = nullptr;
  ControlPointTable* table_ = nullptr;

 public:
  class DeviceQnetClient : public Node {
    // Set first: the link below is built on the manager's context.
    LKUMapManager* manager_;
    DigitalIO* clients_enabled_;
    ControlPointTable* table_;
    ContextNode* shared_context_;

   public:
    // A local IO that follows one value of the device: the live-data link
    // hands it a bare JSON value, which goes straight to the value field, so
    // the mirror follows although users cannot write it.
    template <class T>
    class RemoteIO : public T {
     public:
      using T::T;
      ~RemoteIO() override = default;
      void fromJSON(StringView json) override {
        if (FieldBase* field = this->valueField()) field->fromJSON(json);
      }
    };

    // The load state a device's control-point table shows for a loaded file.
    static constexpr int kLoaded = 2;
    // Automatic re-sends of an archive that failed to decompress.
    static constexpr unsigned kMaxPreuploadRetries = 2;
    static constexpr unsigned kResendDelayMs = 200;

    explicit DeviceQnetClient(const VTree& tree);
    ~DeviceQnetClient() override;

    void init1() override;
    HTML& renderContentHTML(HTML& element) const override;
    HTML& renderSummaryHTML(HTML& element, StringView label) const override;
    using Node::renderSummaryHTML;

    // Checks "device_path" and "controller_name", then rebuilds the command
    // paths and hands the mirror map and the link's subscriptions to the
    // link's context. A refused value leaves the previous bindings.
    void bindRemoteIOs();
    void onRemoteUpdate(StringView path);
    void connectDevice();

    bool isReachable() const;
    bool isEnabled() const;
    // The permit is true and its device reported it over the link as it is
    // connected now: a value that came over an earlier link does not count.
    bool hasReportedStartPermit() const;
    bool hasReportedStopPermit() const;
    void runChecks();
    void checkConfiguration();
    void checkPoints();
    void checkVolumetricSlices();

    // Jobs, run on "qnet_worker".
    void pressRemoteStart();
    void pressRemotePause();
    void pressRemoteStop();
    void pressRemoteReset();
    void uploadConfiguration();
    void uploadPoints();
    void uploadVolumetricSlices();
    void deleteRemoteVolumetricSlices();
    void writeVolumetricDirectoryName();
    void writePendingSliceFileName();
    void loadRemoteSlice();
    void pressZeroOffset();

    // Posting forms: each queues its job on "qnet_worker" when the client is
    // reachable, else does nothing.
    void postPressRemoteStart();
    void postPressRemotePause();
    void postPressRemoteStop();
    void postPressRemoteReset();
    void startConfigurationUpload();
    void startPointsUpload();
    void startVolumetricUpload(bool retry);
    void postDeleteRemoteVolumetricSlices();
    void postWriteVolumetricDirectoryName();
    void postWritePendingSliceFileName();
    void postLoadRemoteSlice();
    void postPressZeroOffset();

    // Queues any work on "qnet_worker".
    void postToWorker(std::function<void()> job);

    struct RemotePaths {
      std::string start, pause, stop, reset;
      std::string directory_name, slice_file_name, pending_slice_file_name, slice_load, slices_upload;
      // The device's control-point table, for the uploads' presses.
      std::string table;
    };
    RemotePaths remotePaths() const;
    // The remote value paths in binding order, paired with their mirrors.
    std::vector<std::pair<std::string, IOBase*>> remoteValuePaths() const;

    QNetClient qnet_client;
    StringIO device_path;
    DigitalIO enabled;
    RemoteIO<StringIO> configuration_upload_hash;
    RemoteIO<StateIO<int>> configuration_upload_state;
    RemoteIO<StringIO> points_upload_hash;
    RemoteIO<StateIO<int>> points_upload_state;
    RemoteIO<StringIO> volumetric_slices_upload_hash;
    RemoteIO<DigitalIO> start_permit;
    RemoteIO<DigitalIO> stop_permit;
    RemoteIO<StateIO<std::string>> state;
    RemoteIO<DigitalIO> zeroing;
    RemoteIO<StateIO<std::string>> decompress_state;
    RemoteIO<DigitalIO> timeslice_store_committed;
    DigitalIO uploading;
    DigitalIO config_ok;
    DigitalIO points_ok;
    IO<unsigned int> preupload_retries;
    DigitalIO volumetric_slices_ok;
    StringIO error;
    StringIO controller_name;
    UploadIO configuration_upload;
    QNetButtonIO zero_offset_button;
    ContextNode qnet_worker;
    RemoteIO<IO<unsigned long long>> timestamp_zero;
    WebsocketClientNode websocket_client;

   private:
    using MirrorMap = std::unordered_map<std::string, IOBase*>;

    void onInitialized();
    // Presses a button of the device; a release that failed before is
    // written first, so the device's button can be pressed again.
    bool pressRemote(const std::string& path);
    void setError(const char* text);
    static void setFlag(DigitalIO& flag, bool value);

    mutable std::mutex paths_mutex_;
    RemotePaths paths_;
    std::string bound_device_;
    std::string bound_controller_;
    // Read and written on the link's context only.
    MirrorMap mirrors_;
    // Remote buttons left pressed by a release that failed, under the lock.
    std::mutex press_mutex_;
    std::set<std::string> unreleased_;
    // Counts the link's connections; each permit keeps the count of the
    // connection it was last reported over (0: never).
    std::atomic<std::uint64_t> link_epoch_{0};
    std::atomic<std::uint64_t> start_permit_epoch_{0};
    std::atomic<std::uint64_t> stop_permit_epoch_{0};
  };

  // The automated check of the room's hard-wired signals: it drives an
  // output pin of one device over Qnet and expects the pins wired to it to
  // follow, on the other devices (over Qnet) or on the LKU's own GPIO lines.
  // Its sixty steps replace the base test's steps.
  class SignalTest : public Test {
   public:
    static constexpr const char* kFile = "src/products/map_manager";
    static constexpr std::uint32_t kWaitMs = 200;
    static constexpr std::uint32_t kTimeoutMs = 1000;
    static constexpr std::uint32_t kPollMs = 50;

    SignalTest(const VTree& tree, LKUMapManager& manager);
    ~SignalTest() override;

    void queueSequence() override;

    LKUMapManager& manager;
    LKU* lku;
    QNetClient& rz6;
    QNetClient& nz8;
    QNetClient& ey730_1;
    QNetClient& ey730_2;
    QNetClient& vz5;

    DigitalIO scan_dose_enabled;

   private:
    void setMode(QNetClient& client, const char* path, const char* mode);
    void set(QNetClient& client, const char* path, bool value);
    void expectRemote(QNetClient& client, const char* path, bool value, const char* label, const char* statement,
                      std::uint32_t line);
    void expectLine(GPIOModule::Channel* channel, bool high, const char* label, const char* statement,
                    std::uint32_t line);
  };

  // The root's evaluation period under a room control interface, in ticks.
  static constexpr unsigned int kEvaluatePeriod = 50;
  // After start-up, the directory name is written to the devices once more.
  static constexpr std::uint64_t kDirectoryNameDelayMs = 3000;

  explicit LKUMapManager(const VTree& tree);
  ~LKUMapManager() override;

  void init1() override;
  HTML& renderContentHTML(HTML& element) const override;
  virtual HTML& renderDeviceClientsHTML(HTML& element) const;
  virtual HTML& renderLayoutHTML(HTML& element) const;

  // The device clients in child order (the list, once initialised).
  std::vector<DeviceQnetClient*> clients();
  // Folds the clients' mirrored states into the combined flags.
  void combineStates();

  // Forwarding.
  void forwardStart();
  void forwardPause();
  void forwardStop();
  void forwardReset();
  void forwardZeroOffset();
  // Reads the points file and posts its upload to every reachable client.
  void fanOutPoints();
  ControlPointTable* controlPointTable() const { return table_; }
  LKU* product() const { return lku_; }
  // The points-file text last read for forwarding.
  std::string pointsText() const;
  void setPointsText(std::string text);

  DigitalIO clients_enabled;
  DigitalIO combined_active;
  DigitalIO combined_config_ok;
  DigitalIO combined_points_ok;
  DigitalIO combined_volumetric_slices_ok;
  DigitalIO combined_volumetric_slices_deleted;
  DigitalIO combined_start_permit;
  DigitalIO combined_stop_permit;
  DigitalIO combined_completed;
  DigitalIO combined_locked;
  DigitalIO combined_dosing;
  DigitalIO combined_ready;
  DigitalIO combined_loading;
  DigitalIO combined_timeslice_committed;
  ButtonIO zero_offset_button;
  AnalogIO load_duration;
  AnalogIO qnet_write_duration;
  AnalogIO preload_duration;
  DigitalIO forward_points_enabled;
  DigitalIO forward_command_enabled;
  ContextNode shared_context;
  DeviceQnetClient device_torva_1_x_client;
  DeviceQnetClient device_torva_1_y_client;
  DeviceQnetClient device_torva_2_x_client;
  DeviceQnetClient device_torva_2_y_client;
  DeviceQnetClient device_ey730_1_client;
  DeviceQnetClient device_ey730_2_client;
  DeviceQnetClient device_nz8_client;
  DeviceQnetClient device_rz6_client;
  DeviceQnetClient device_vz5_client;
  SignalTest signal_test;
  ContextNode qnet_worker;

 private:
  using Clock = std::chrono::steady_clock;

  void onInitialized();
  void onFirmwareInstall();
  void onCombinedReady();
  void onCombinedVolumetricSlicesOk();
  void onVolumetricSlicesUpload();
  void onVolumetricSliceLoad();
  void onPendingSliceFileName();
  // Calls the posting form on every client reachable now, when forwarding
  // of points is on.
  void forwardPoints(void (DeviceQnetClient::*post)());
  bool forwardingPoints() const;
  bool forwardingCommands() const;
  static void setFlag(DigitalIO& flag, bool value);

  // Set in the constructor; the controller is built after the manager, so
  // its buttons are subscribed to only once everything is initialised.
  ButtonIO* controller_start_ = nullptr;
  ButtonIO* controller_pause_ = nullptr;
  ButtonIO* controller_stop_ = nullptr;
  ButtonIO* controller_reset_ = nullptr;

  // Filled once at initialisation, read afterwards.
  std::vector<DeviceQnetClient*> clients_;
  mutable std::mutex points_mutex_;
  std::string points_text_;
  std::atomic<Clock::rep> load_start_{0};
  std::atomic<Clock::rep> preload_start_{0};
  // Subscriptions on the root, which outlives the manager.
  std::vector<Disconnector> outside_;
};

// Remote IO access on another controller through a Qnet client; each returns
// whether the Qnet file operation succeeded.
namespace map_manager {

// Writes true, then, if that worked, false; the result is that of the
// release (false when the press failed). `pressed` tells whether the press
// itself was written.
bool press_remote_button(QNetClient& client, const std::string& path);
bool press_remote_button(QNetClient& client, const std::string& path, bool& pressed);
bool write_remote_string(QNetClient& client, const std::string& path, const std::string& text);
bool write_remote_bool(QNetClient& client, const std::string& path, bool value);
bool read_remote_bool(QNetClient& client, const std::string& path, bool& out);

// A device path: "/" and segments of letters, digits, "_" and "-".
bool is_device_path(const std::string& path);
// One such segment.
bool is_node_name(const std::string& name);

}  // namespace map_manager
