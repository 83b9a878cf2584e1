#pragma once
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
// runs on the client's "qnet_worker", one at a time in posting order.

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/Component.h"
#include "core/ContextNode.h"
#include "core/DigitalIO.h"
#include "core/IO.h"
#include "core/QNetButtonIO.h"
#include "core/QNetClient.h"
#include "core/StateIO.h"
#include "core/StringIO.h"
#include "core/UploadIO.h"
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
    // Remote buttons left pressed by a release that failed (worker only).
    std::set<std::string> unreleased_;
  };

  explicit LKUMapManager(const VTree& tree);
  ~LKUMapManager() override;

  // The device clients in child order.
  std::vector<DeviceQnetClient*> clients();
  ControlPointTable* controlPointTable() const { return table_; }
  LKU* product() const { return lku_; }
  // The points-file text last read for forwarding.
  std::string pointsText() const;
  void setPointsText(std::string text);

  DigitalIO clients_enabled;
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
  ContextNode qnet_worker;

 private:
  mutable std::mutex points_mutex_;
  std::string points_text_;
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
