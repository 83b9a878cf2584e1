/*
 * Mirrors the state of a fixed set of remote controllers, forwards button presses, names and files
 * to them, and folds what they report into room-wide flags. Updates arrive over each client's
 * websocket link on the shared context's thread and land in mirror IOs, while presses and file
 * copies go the other way over Qnet, mostly as jobs on a client's own worker. The manager's
 * evaluate event drives combineStates, which runs the clients' checks first and then combines
 * their results. Remote paths, points text and presses are shared between threads under their own
 * mutexes, and atomic counters tie a permit to the connection it came over. The client list is
 * filled once the nodes are initialized, before the handlers that walk it are connected. A
 * separate test queues signal changes on the devices and checks that the other ends see them.
 */
#include "products/LKUMapManager.h"

#include <sys/stat.h>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <memory>
#include <utility>

#include "core/Root.h"
#include "core/member.h"
#include "core/table/ControlPointTable.h"
#include "formats/HTML.h"
#include "products/LKU.h"
#include "std/device.h"
#include "std/filesystem.h"
#include "std/json_scan.h"
#include "std/logging.h"
#include "std/x2x.h"
#include "web/QVAWebsocketClient.h"

namespace {

// An uploaded configuration is written to this one path on the device's host, whatever the local
// file is called, so TORVA_1_X.xml and NZ8.xml both end up under this name on their own hosts.
constexpr const char* kLkuRemoteConfigurationFile = "/root/config/control/control_point_config.xml";
// Same text as the local path below, but it names a file on the device's host. uploadPoints writes
// the manager's copy of the local file there.
constexpr const char* kLkuRemotePointsFile = "/root/config/control/control_points.csv";
// The LKU's own points file, as its control-point table keeps it.
constexpr const char* kLkuLocalPointsFile = "/root/config/control/control_points.csv";

using Client = LKUMapManager::DeviceQnetClient;

// An unset value counts as false, so a flag that has not been given a value yet grants nothing.
// Code that needs "unset counts as true" has to ask for it separately, as lku_not_disabled does.
bool lku_is_set_true(const DigitalIO& io) { return !io.value.isUnset() && io.value.get(); }

// Marks the IO read-only in its tree. The code itself still writes these values: onRemoteUpdate
// fills those that mirror a device, and the checks and upload jobs set the others.
VTree lku_mirror_tree(Vertex* owner, const char* name, const char* label, const char* detail = nullptr) {
  return member::tree(owner, name, label, detail).set("readonly", "true");
}

// Puts the permissions in front of the tree that the manager built for the client, so that all
// clients get the same protection without repeating it in kLkuClients.
VTree lku_client_defaults(const VTree& tree) {
  // The settings that decide which controller receives this client's presses
  // and files are changed only by those allowed to change protected settings.
  return VTree()
      .set("device_path/permissions", "protected")
      .set("controller_name/permissions", "protected")
      .set("enabled/permissions", "protected")
      .set("qnet_client/hostname/permissions", "protected")
      .set("configuration_upload/target/permissions", "protected")
      .merge(tree);
}

}  // namespace

// --- free functions ------------------------------------------------------------------

namespace map_manager {

// A press is two writes, true and then false. The result is true only when both got through, and
// "pressed" tells the two failures apart: false means that the first write failed and nothing
// needs releasing, true with a false result means that the button is still held down. pressRemote
// depends on that difference.
bool press_remote_button(QNetClient& client, const std::string& path, bool& pressed) {
  pressed = client.writeValueJSON(path, "true");
  if (!pressed) return false;
  return client.writeValueJSON(path, "false");
}

// For callers that do not need to know whether a failed press left the button down.
bool press_remote_button(QNetClient& client, const std::string& path) {
  bool pressed = false;
  return press_remote_button(client, path, pressed);
}

// The text is turned into JSON first, because the remote value is written in that form and quotes
// or backslashes in a name have to be escaped.
bool write_remote_string(QNetClient& client, const std::string& path, const std::string& text) {
  std::string json;
  x2x::to_json(text, json);
  return client.writeValueJSON(path, json);
}

// Writes one level and leaves it there, unlike press_remote_button, which returns the value to
// false.
bool write_remote_bool(QNetClient& client, const std::string& path, bool value) {
  return client.writeValueJSON(path, value ? "true" : "false");
}

// Leaves "out" untouched when the read fails or the text is neither word, so a caller has to look
// at the result or preset "out". For example "true\r\n" loses its last two characters and is
// accepted, while "1" or " true" gives false, since only the end is trimmed.
bool read_remote_bool(QNetClient& client, const std::string& path, bool& out) {
  std::string text;
  if (!client.readValueJSON(path, text)) return false;
  // A file may end with a line break.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  if (text == "true") {
    out = true;
    return true;
  }
  if (text == "false") {
    out = false;
    return true;
  }
  return false;
}

bool is_device_path(const std::string& path) { return qnet::is_io_path(path); }

// The name is judged as the one-part path "/name". The slash has to be ruled out first: "a/b"
// would otherwise be tested as "/a/b", a path of two parts, and reach a node below another one.
bool is_node_name(const std::string& name) {
  return !name.empty() && name.find('/') == std::string::npos && qnet::is_io_path("/" + name);
}

}  // namespace map_manager

// --- device client ---------------------------------------------------------------------

Client::DeviceQnetClient(const VTree& tree)
    : Node(lku_client_defaults(tree)),
      manager_(dynamic_cast<LKUMapManager*>(getParent())),
      clients_enabled_(manager_ ? &manager_->clients_enabled : nullptr),
      table_(manager_ ? manager_->controlPointTable() : nullptr),
      shared_context_(manager_ ? &manager_->shared_context : nullptr),
      qnet_client(member::tree(this, "qnet_client", "Qnet Client").set("hostname/value", "rz6")),
      device_path(member::tree(this, "device_path", "Device Path").set("value", "/rz6")),
      enabled(member::tree(this, "enabled", "Enabled").set("value", "true").set("store", "config")),
      configuration_upload_hash(lku_mirror_tree(this, "configuration_upload_hash", "Configuration Upload Hash")),
      configuration_upload_state(lku_mirror_tree(this, "configuration_upload_state", "Configuration Upload State")),
      points_upload_hash(lku_mirror_tree(this, "points_upload_hash", "Points Upload Hash")),
      points_upload_state(lku_mirror_tree(this, "points_upload_state", "Points Upload State")),
      volumetric_slices_upload_hash(
          lku_mirror_tree(this, "volumetric_slices_upload_hash", "VolumetricSlices Upload Hash")),
      start_permit(lku_mirror_tree(this, "start_permit", "Start Permit", "Combine permit of all controllers to start")
                       .set("color", "green")
                       .set("icon", "lock")
                       .set("value", "false")),
      stop_permit(lku_mirror_tree(this, "stop_permit", "Stop Permit", "Combine permit of all controllers to stop")
                      .set("color", "green")
                      .set("icon", "lock")
                      .set("value", "false")),
      state(lku_mirror_tree(this, "state", "State", "Controller state").set("value", "ready")),
      zeroing(lku_mirror_tree(this, "zeroing", "Zeroing").set("value", "false")),
      decompress_state(lku_mirror_tree(this, "decompress_state", "Decompress State")),
      timeslice_store_committed(lku_mirror_tree(this, "timeslice_store_committed", "Timeslice Store Commmited",
                                                "True if timeslice data have been written to disk")),
      uploading(lku_mirror_tree(this, "uploading", "Uploading", "Upload config or points").set("value", "false")),
      config_ok(lku_mirror_tree(this, "config_ok", "Config OK")
                    .set("color", "green")
                    .set("icon", "cog")
                    .set("value", "false")),
      points_ok(lku_mirror_tree(this, "points_ok", "Points OK")
                    .set("color", "green")
                    .set("icon", "th")
                    .set("value", "false")),
      preupload_retries(lku_mirror_tree(this, "preupload_retries", "Pre Upload Retries").set("value", "0")),
      volumetric_slices_ok(lku_mirror_tree(this, "volumetric_slices_ok", "VolumetricSlices OK")
                               .set("color", "green")
                               .set("icon", "th")
                               .set("value", "false")),
      error(member::tree(this, "error", "Error", "Error happen when send data(points) over qnet").set("value", "In active")),
      controller_name(member::tree(this, "controller_name", "Controller Name").set("value", "dose_controller")),
      configuration_upload(member::tree(this, "configuration_upload", "Configuration Upload", "Upload configuration file.")
                               .set("target/value", "/root/config/control/rz6.xml")
                               .set("accept/value", ".xml")),
      zero_offset_button(member::tree(this, "zero_offset_button", "Zero Offset", "Collect zero offset on client")
                             .set("client_button_path/value", "/device_name/offset_correction/sequence/start_button"),
                         qnet_client),
      qnet_worker(member::tree(this, "qnet_worker", "Qnet Worker", "Thread do background job")
                      .set("watchdog_timeout/value", "10000")
                      .set("thread_priority/value", "100")),
      timestamp_zero(member::tree(this, "timestamp_zero", "Timestamp Zero", "Timestamp of the first timeslice").set("value", "0")),
      websocket_client(member::tree(this, "websocket_client", "Websocket Client")
                           .set("server_port/value", "80")
                           .set("update_delay/value", "100"),
                       *shared_context_, {}) {
  get(EVENT_NODE_INITIALIZED).connect([this] { onInitialized(); });
  // The upload button only starts the transfer; the copy itself runs later on the worker.
  configuration_upload.get(EVENT_IO_PRESSED).connect([this] { startConfigurationUpload(); });
}

// Members are destroyed in the reverse order of their declaration, after this body. The worker
// therefore has to be at rest before the body ends, or a job could touch members that are already
// gone.
Client::~DeviceQnetClient() {
  // Jobs still queued use the members below the worker.
  qnet_worker.Context::stop();
  // stop() only asks the thread to finish; join() waits until the job in progress has returned.
  qnet_worker.join();
}

// Connected this early so that the handler is in place when the worker's thread starts.
void Client::init1() {
  Node::init1();
  // A thread that has just been entered is running no upload. A true left in the flag would keep
  // the manager's combined_loading set until some later upload ended.
  qnet_worker.get(EVENT_CONTEXT_THREAD_ENTERED).connect([this] { uploading.value.set(false); });
}

// Connects the change handlers and then does by hand what they would do for the values already
// present, because a change event tells nothing about a value set before the connection was made.
void Client::onInitialized() {
  device_path.get(EVENT_VALUE_CHANGED).connect([this] { bindRemoteIOs(); });
  controller_name.get(EVENT_VALUE_CHANGED).connect([this] { bindRemoteIOs(); });
  bindRemoteIOs();
  // The link's connections are counted on its own thread, where its
  // updates arrive, so a permit is always judged against the connection it
  // came over.
  if (lku_is_set_true(websocket_client.connected)) link_epoch_.fetch_add(1);
  websocket_client.connected.get(EVENT_VALUE_CHANGED).connect([this] {
    // Only the turn to connected counts, a drop does not. Say the first connection makes the count
    // 1 and a start permit arrives and is stamped 1. After a drop and a reconnect the count is 2,
    // so the old permit no longer matches until the device reports it again.
    if (lku_is_set_true(websocket_client.connected)) link_epoch_.fetch_add(1);
  });
  websocket_client.fieldUpdated.connect(
      [this](const WebsocketClientNode::FieldData& field) { onRemoteUpdate(field.path); });
  // Turning the client on starts the link. Turning it off closes nothing here, but isEnabled and
  // with it isReachable become false, which holds back the presses and uploads that ask them.
  enabled.get(EVENT_VALUE_CHANGED).connect([this] {
    if (lku_is_set_true(enabled)) Node::post([this] { connectDevice(); });
  });
  if (lku_is_set_true(enabled)) Node::post([this] { connectDevice(); });
  // The button's spinner shows the collecting state reported by the device rather than the press,
  // so it also turns when the collection was started elsewhere.
  zero_offset_button.spinning.value.set(lku_is_set_true(zeroing));
  zeroing.get(EVENT_VALUE_CHANGED).connect([this] { zero_offset_button.spinning.value.set(lku_is_set_true(zeroing)); });
}

// Pairs each remote value file with the local IO that mirrors it. With device "/rz6" and
// controller "motion_controller" the state comes from "/rz6/motion_controller/state/value". It
// takes paths_mutex_ itself, which is not recursive, so it must not be called with that lock held.
std::vector<std::pair<std::string, IOBase*>> Client::remoteValuePaths() const {
  std::lock_guard<std::mutex> lock(paths_mutex_);
  const std::string& d = bound_device_;
  const std::string n = d + "/" + bound_controller_;
  // The method changes nothing itself, but it hands out pointers through which onRemoteUpdate
  // writes later, so they have to be non-const.
  auto* self = const_cast<Client*>(this);
  return {
      {d + "/control_point_table/configuration_upload/file_hash/value", &self->configuration_upload_hash},
      {d + "/control_point_table/configuration_load_state/value", &self->configuration_upload_state},
      {d + "/control_point_table/points_upload/file_hash/value", &self->points_upload_hash},
      {d + "/control_point_table/points_load_state/value", &self->points_upload_state},
      {d + "/control_point_table/volumetric_slices_upload/file_hash/value", &self->volumetric_slices_upload_hash},
      {d + "/control_point_table/volumetric_slices_upload/decompress_state/value", &self->decompress_state},
      {n + "/ready_permit/value", &self->start_permit},
      {n + "/stopping_permit/value", &self->stop_permit},
      {n + "/state/value", &self->state},
      {d + "/offset_correction/collecting/value", &self->zeroing},
      {d + "/control_point_table/timeslice_table/store_committed/value", &self->timeslice_store_committed},
  };
}

// Derives all remote paths from device_path and controller_name, then replaces the mirrors and the
// link's subscriptions. Runs once at initialization and again whenever one of the two names
// changes.
void Client::bindRemoteIOs() {
  const std::string d = device_path.value.get();
  const std::string n = controller_name.value.get();
  // Both texts become parts of the files written on the device: ".." or an
  // odd name would reach other files of that controller.
  if (!map_manager::is_device_path(d)) {
    // Leaving here keeps the earlier binding whole: paths, mirrors and subscriptions still belong
    // to the last valid pair of names.
    LOG("Error: ", "Invalid device path '", d, "' ", getPath());
    return;
  }
  if (!map_manager::is_node_name(n)) {
    LOG("Error: ", "Invalid controller name '", n, "' ", getPath());
    return;
  }
  {
    // Names and paths are replaced under one lock, so a job that copies them gets either the old
    // device or the new one and no mixture. The block ends before remoteValuePaths is called,
    // which takes the same mutex.
    std::lock_guard<std::mutex> lock(paths_mutex_);
    bound_device_ = d;
    bound_controller_ = n;
    const std::string controller = d + "/" + n;
    const std::string table = d + "/control_point_table";
    paths_.start = controller + "/start_button";
    paths_.pause = controller + "/pause_button";
    paths_.stop = controller + "/stop_button";
    paths_.reset = controller + "/reset_button";
    paths_.directory_name = table + "/volumetric_directory_name";
    paths_.slice_file_name = table + "/volumetric_slice_file_name";
    paths_.pending_slice_file_name = table + "/volumetric_slice_pending_file_name";
    paths_.slice_load = table + "/volumetric_slice_load";
    paths_.slices_upload = table + "/volumetric_slices_upload";
    paths_.table = table;
  }
  // The offset correction hangs below the device, not below the controller, so this path depends
  // on the device name alone.
  const std::string button = d + "/offset_correction/sequence/start_button";
  if (zero_offset_button.client_button_path.value.get() != button) zero_offset_button.client_button_path.value.set(button);

  auto pairs = remoteValuePaths();
  MirrorMap map;
  WebsocketClientNode::Subscriptions subscriptions;
  // The map and the subscriptions are built from the same pairs. A path in just one of them would
  // either be subscribed without a mirror or have a mirror that receives nothing.
  for (auto& [path, mirror] : pairs) {
    map.emplace(path, mirror);
    subscriptions.emplace_back(path, false);
  }
  // The link's thread looks mirrors up; swapping there keeps a rebuild
  // from overlapping a lookup.
  boost::asio::post(shared_context_->ioContext(),
                    [this, map = std::move(map), subscriptions = std::move(subscriptions)]() mutable {
                      // Both are moved into the posted job, so it owns its data and does not
                      // depend on this call's locals.
                      mirrors_ = std::move(map);
                      // Without a client object on the link only the map is swapped.
                      if (websocket_client.client) websocket_client.client->setSubscriptions(subscriptions);
                    });
}

// Runs on the link's thread, the same one that swaps mirrors_, which is why the map needs no lock.
// A path without a mirror is ignored, as can happen with an update for the previous device that
// arrives after a rebind.
void Client::onRemoteUpdate(StringView path) {
  auto found = mirrors_.find(std::string(path.str()));
  if (found == mirrors_.end()) return;
  StringView value = websocket_client.fieldValue(path);
  // A field without text is passed on as an empty JSON string, so the mirror is given valid JSON
  // and does not simply keep its former value unasked.
  found->second->fromJSON(value.empty() ? StringView("\"\"") : value);
  // Stamped after the value has been set. The other way round, a true kept from the previous
  // connection would for a moment count as reported over the present one.
  if (found->second == &start_permit) start_permit_epoch_.store(link_epoch_.load());
  if (found->second == &stop_permit) stop_permit_epoch_.store(link_epoch_.load());
}

// A permit counts when it is true and was stamped with the present connection; a connection count
// of 0 means that no connection has been seen. It does not ask whether the link is still up,
// because a drop leaves the count as it is. combineStates therefore tests isReachable before it
// asks this.
bool Client::hasReportedStartPermit() const {
  const std::uint64_t link = link_epoch_.load();
  return link != 0 && start_permit_epoch_.load() == link && lku_is_set_true(start_permit);
}

// Same rule as for the start permit, with a stamp of its own: a start permit that has arrived over
// the new link says nothing about the stop permit.
bool Client::hasReportedStopPermit() const {
  const std::uint64_t link = link_epoch_.load();
  return link != 0 && stop_permit_epoch_.load() == link && lku_is_set_true(stop_permit);
}

// Without a usable address the device is asked for one over Qnet, which works before the websocket
// does. If that read fails, the connection is still attempted with the address as it stands.
void Client::connectDevice() {
  if (!websocket_client.hasValidAddress()) {
    std::string text;
    if (qnet_client.readValueJSON("/net/primary_address_message", text)) {
      std::string address;
      // The value arrives as a JSON string, so its quotes and escapes have to go before it can
      // serve as an address.
      x2x::unescape(x2x::unquote(text), address);
      websocket_client.server_ip_address.value.set(address);
    }
  }
  if (!lku_is_set_true(websocket_client.connected)) websocket_client.connect();
}

// Needs the client's own switch and the manager's common one. A client without a manager has no
// common switch and counts as disabled.
bool Client::isEnabled() const {
  return lku_is_set_true(enabled) && clients_enabled_ != nullptr && lku_is_set_true(*clients_enabled_);
}

// The test in front of remote work. The answer can change while a job waits in the queue, so the
// press jobs ask again when they run.
bool Client::isReachable() const { return isEnabled() && lku_is_set_true(websocket_client.connected); }

// Called by the manager before it combines the flags, so that the combined values rest on fresh
// results.
void Client::runChecks() {
  if (!isEnabled()) return;
  checkConfiguration();
  checkPoints();
  checkVolumetricSlices();
}

// Keeps the last reason found. A check that passes leaves the text alone, so the OK flags, not
// this text, tell the present state.
void Client::setError(const char* text) {
  if (error.value.get() != text) error.value.set(text);
}

void Client::setFlag(DigitalIO& flag, bool value) { flag.value.set(value); }

// The configuration is good when the device reports the checksum of the local file and also says
// that it has loaded it. The checksum alone would only show that the file arrived.
void Client::checkConfiguration() {
  const bool hash_equal = !configuration_upload_hash.value.isUnset() &&
                          configuration_upload_hash.value.get() == configuration_upload.file_hash.value.get();
  const bool loaded = !configuration_upload_state.value.isUnset() && configuration_upload_state.value.get() == kLoaded;
  if (hash_equal && loaded) {
    setFlag(config_ok, true);
    return;
  }
  // A differing checksum is named first. With equal checksums and a state other than kLoaded the
  // text is "Config Load State"; with different ones it is "Config Checksum", even if the device
  // has something loaded.
  setError(hash_equal ? "Config Load State" : "Config Checksum");
  setFlag(config_ok, false);
}

// Rests on the load state reported by the device. A state not yet received counts as not loaded.
void Client::checkPoints() {
  if (!points_upload_state.value.isUnset() && points_upload_state.value.get() == kLoaded) {
    setFlag(points_ok, true);
    return;
  }
  setError("Points Load State");
  setFlag(points_ok, false);
}

// The slices are good when both checksums agree and the device has finished unpacking. Equal
// checksums without "completed" clear the flag but set no error text, since unpacking may still be
// going on. A failed unpacking starts a limited number of new tries.
void Client::checkVolumetricSlices() {
  // Without a table the local checksum is taken as empty text.
  const std::string local = table_ ? table_->volumetric_slices_upload.file_hash.value.get() : std::string();
  const bool hash_equal = !volumetric_slices_upload_hash.value.isUnset() && volumetric_slices_upload_hash.value.get() == local;
  const bool decompress_known = !decompress_state.value.isUnset();
  if (hash_equal) {
    if (decompress_known && decompress_state.value.get() == "completed") {
      setFlag(volumetric_slices_ok, true);
      return;
    }
  } else {
    setError("Multi Points Checksum");
  }
  // The count of tries ends the repetition when a file keeps failing to unpack. An upload started
  // by the operator sets it back to 0 through startVolumetricUpload(false).
  if (decompress_known && decompress_state.value.get() == "error" && preupload_retries.value.get() < kMaxPreuploadRetries) {
    preupload_retries.value.set(preupload_retries.value.get() + 1);
    // The failed copy is deleted first and the new upload follows only after kResendDelayMs, which
    // gives the device time to remove it.
    if (isReachable()) postToWorker([this] { deleteRemoteVolumetricSlices(); });
    auto timer = std::make_shared<boost::asio::steady_timer>(qnet_worker.ioContext(),
                                                              std::chrono::milliseconds(kResendDelayMs));
    // The handler holds the timer it waits on. Without that copy the timer would be destroyed at
    // the end of this method, which cancels the wait. It runs on the worker's context, so the
    // upload can be called directly and need not be posted.
    timer->async_wait([this, timer](const boost::system::error_code& code) {
      // A cancelled wait arrives with an error code, and the device may have gone during the
      // delay. In both cases nothing is sent and "uploading" stays as it was.
      if (code || !isReachable()) return;
      uploading.value.set(true);
      uploadVolumetricSlices();
    });
  }
  setFlag(volumetric_slices_ok, false);
}

// --- jobs ---------------------------------------------------------------------------------

Client::RemotePaths Client::remotePaths() const {
  // Returns a copy, so the lock is not held during slow network writes. A job that needs two paths
  // should take one copy and use it for both, as loadRemoteSlice does; two calls could straddle a
  // rebind.
  std::lock_guard<std::mutex> lock(paths_mutex_);
  return paths_;
}

// post() does not run the job inside this call, so callers return without waiting for the network,
// and the job sees the state at the time it runs.
void Client::postToWorker(std::function<void()> job) { boost::asio::post(qnet_worker.ioContext(), std::move(job)); }

// Presses a button on the device and remembers one that could not be released. If true is written
// but false fails, the path goes into unreleased_ and the result is false. The next press of that
// path first writes the missing false, and only when that succeeds does it press again. The same
// mutex covers the set and the pair of writes, so two presses cannot interleave.
bool Client::pressRemote(const std::string& path) {
  // The client's worker and the manager's start worker both press.
  std::lock_guard<std::mutex> lock(press_mutex_);
  if (unreleased_.count(path)) {
    // A button left at true would ignore the next press.
    if (!map_manager::write_remote_bool(qnet_client, path, false)) return false;
    unreleased_.erase(path);
  }
  bool pressed = false;
  const bool released = map_manager::press_remote_button(qnet_client, path, pressed);
  // When the first write failed there is nothing to release, so only a press that got halfway is
  // recorded.
  if (pressed && !released) {
    unreleased_.insert(path);
    LOG("Error: ", "Remote button left pressed '", path, "' ", getPath());
  }
  return released;
}

// The four press forms run on the thread that calls them and wait for the network. The posting
// forms further down hand them to the worker.
void Client::pressRemoteStart() {
  if (isReachable()) pressRemote(remotePaths().start);
}
void Client::pressRemotePause() {
  if (isReachable()) pressRemote(remotePaths().pause);
}
void Client::pressRemoteStop() {
  if (isReachable()) pressRemote(remotePaths().stop);
}
void Client::pressRemoteReset() {
  if (isReachable()) pressRemote(remotePaths().reset);
}

namespace {

// The host path of an upload's file, when it is a regular file under the
// device root; "" (logged) otherwise.
std::string lku_upload_source(const UploadIO& upload, const std::string& where) {
  // The resolved path serves the file test alone. What is returned is the target's own text, which
  // uploadVolumetricSlices also uses as the path on the device.
  const std::string file = upload.targetFile();
  // The upload has logged why there is none.
  if (file.empty()) return {};
  struct stat info {};
  // stat() follows symbolic links, so a link to a regular file passes, while a directory or a
  // missing file is refused.
  if (::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    LOG("Error: ", "Upload file is no regular file '", upload.target.value.get(), "' ", where);
    return {};
  }
  return upload.target.value.get();
}

}  // namespace

// Copies first and presses afterwards, so that the device finds the new file in place when it is
// told to load. Without a usable source file neither happens.
void Client::uploadConfiguration() {
  const std::string source = lku_upload_source(configuration_upload, getPath());
  if (!source.empty()) {
    qnet_client.copyToHost(source, kLkuRemoteConfigurationFile);
    pressRemote(remotePaths().table + "/configuration_upload");
  }
  // Reached on the path without a source too. Leaving "uploading" set there would keep the
  // manager's combined_loading true.
  uploading.value.set(false);
}

void Client::uploadPoints() {
  // The text is fetched when the job runs, not when it was posted, so a job that waited sends the
  // manager's latest text.
  qnet_client.writeFile(kLkuRemotePointsFile, manager_ ? manager_->pointsText() : std::string());
  pressRemote(remotePaths().table + "/points_upload");
  uploading.value.set(false);
}

// Unlike the configuration, the file keeps its own path on the device. A table is needed, because
// the upload being forwarded belongs to it.
void Client::uploadVolumetricSlices() {
  if (table_) {
    const std::string source = lku_upload_source(table_->volumetric_slices_upload, getPath());
    if (!source.empty()) {
      qnet_client.copyToHost(source, source);
      pressRemote(remotePaths().slices_upload);
    }
  }
  uploading.value.set(false);
}

// The delete button is a child of the remote upload node, hence the path built on slices_upload.
void Client::deleteRemoteVolumetricSlices() { pressRemote(remotePaths().slices_upload + "/delete_button"); }

// Reads the table's value when the job runs. If the name changed twice in the meantime, both jobs
// write the newer one.
void Client::writeVolumetricDirectoryName() {
  if (!table_) return;
  map_manager::write_remote_string(qnet_client, remotePaths().directory_name, table_->volumetric_directory_name.value.get());
}

void Client::writePendingSliceFileName() {
  if (!table_) return;
  map_manager::write_remote_string(qnet_client, remotePaths().pending_slice_file_name,
                                   table_->volumetric_slice_pending_file_name.value.get());
}

void Client::loadRemoteSlice() {
  if (!table_) return;
  // One copy serves the name and the press, so both reach the same device even if the paths are
  // rebound in between.
  const RemotePaths paths = remotePaths();
  map_manager::write_remote_string(qnet_client, paths.slice_file_name, table_->volumetric_slice_file_name.value.get());
  // The name has to be there before the press, or the device would load the slice named earlier.
  pressRemote(paths.slice_load);
}

// Presses the client's local button, which was built with this client's Qnet connection and whose
// remote path bindRemoteIOs keeps up to date.
void Client::pressZeroOffset() { zero_offset_button.value.set(true); }

// Tests the link twice: here, so that nothing piles up in the queue for an absent device, and
// again in the job, because the link may drop while it waits.
void Client::postPressRemoteStart() {
  if (isReachable()) postToWorker([this] { pressRemoteStart(); });
}
void Client::postPressRemotePause() {
  if (isReachable()) postToWorker([this] { pressRemotePause(); });
}
void Client::postPressRemoteStop() {
  if (isReachable()) postToWorker([this] { pressRemoteStop(); });
}
void Client::postPressRemoteReset() {
  if (isReachable()) postToWorker([this] { pressRemoteReset(); });
}

// The flags are set before the job is posted. The worker clears "uploading" at its end, and
// setting it after the post could overwrite that and leave it true for good.
void Client::startConfigurationUpload() {
  if (!isReachable()) return;
  config_ok.value.set(false);
  uploading.value.set(true);
  postToWorker([this] { uploadConfiguration(); });
}

// The manager must have stored the points text before calling this, because the job reads it from
// there.
void Client::startPointsUpload() {
  if (!isReachable()) return;
  uploading.value.set(true);
  points_ok.value.set(false);
  postToWorker([this] { uploadPoints(); });
}

// A fresh upload starts counting its tries from 0, while a call with retry set keeps the count
// that limits the repetitions.
void Client::startVolumetricUpload(bool retry) {
  if (!isReachable()) return;
  if (!retry) preupload_retries.value.set(0);
  uploading.value.set(true);
  postToWorker([this] { uploadVolumetricSlices(); });
}

void Client::postDeleteRemoteVolumetricSlices() {
  if (isReachable()) postToWorker([this] { deleteRemoteVolumetricSlices(); });
}
void Client::postWriteVolumetricDirectoryName() {
  if (isReachable()) postToWorker([this] { writeVolumetricDirectoryName(); });
}
void Client::postWritePendingSliceFileName() {
  if (isReachable()) postToWorker([this] { writePendingSliceFileName(); });
}
void Client::postLoadRemoteSlice() {
  if (isReachable()) postToWorker([this] { loadRemoteSlice(); });
}
// Posted like the others, although it only sets a local button, so that it takes its turn among
// the worker's jobs.
void Client::postPressZeroOffset() {
  if (isReachable()) postToWorker([this] { pressZeroOffset(); });
}

// --- page ---------------------------------------------------------------------------------

HTML& Client::renderSummaryHTML(HTML& element, StringView label) const {
  HTML& summary = Node::renderSummaryHTML(element, label);
  // An empty growing element pushes the icons after it to the far end of the row.
  summary.addDiv("grow-1");
  websocket_client.connected.renderIconHTML(summary);
  config_ok.renderIconHTML(summary);
  points_ok.renderIconHTML(summary);
  start_permit.renderIconHTML(summary);
  stop_permit.renderIconHTML(summary);
  summary.addPreview(enabled);
  return summary;
}

// Shows the settings and the mirrored state side by side; the link's own details follow below the
// list.
HTML& Client::renderContentHTML(HTML& element) const {
  const std::string compact = "bp5-inline compact";
  const std::string inline_ = "bp5-inline";
  element.addPreviews(HTML::NodeClasses{
      {&enabled, compact},
      {&qnet_client.hostname, inline_},
      {&configuration_upload, compact},
      {&config_ok, compact},
      {&points_ok, compact},
      {&volumetric_slices_ok, compact},
      {&decompress_state, compact},
      {&preupload_retries, compact},
      {&uploading, compact},
      {&error, inline_},
      {&start_permit, inline_},
      {&stop_permit, inline_},
      {&state, inline_},
      {&points_upload_state, compact},
      {&timeslice_store_committed, compact},
  });
  websocket_client.renderDetailsHTML(element);
  return element;
}

// --- manager -----------------------------------------------------------------------------

namespace {

// One row of settings for a client. Only "target" may be null: the other texts are used without a
// test.
struct LkuClientDefaults {
  const char* name;
  const char* label;
  const char* qnet_label;
  const char* device_path;
  const char* target;
  const char* hostname;
};

// The manager's constructor picks these rows by index, 0 to 8. A row inserted in the middle would
// shift the settings of the clients behind it, so the order here and there has to stay the same.
const LkuClientDefaults kLkuClients[] = {
    {"device_torva_1_x_client", "TORVA 1 X Device", "TORVA_1 X Device", "/torva", "/root/config/control/TORVA_1_X.xml", "torva-1-x"},
    {"device_torva_1_y_client", "TORVA 1 Y Device", "TORVA_1 Y Device", "/torva", "/root/config/control/TORVA_1_Y.xml", "torva-1-y"},
    {"device_torva_2_x_client", "TORVA 2 X Device", "TORVA_2 X Device", "/torva", "/root/config/control/TORVA_2_X.xml", "torva-2-x"},
    {"device_torva_2_y_client", "TORVA 2 Y Device", "TORVA_2 Y Device", "/torva", "/root/config/control/TORVA_2_Y.xml", "torva-2-y"},
    {"device_ey730_1_client", "EY730 1 Device", "EY730_1 Device", "/ey730", "/root/config/control/EY730_1.xml", "ey730"},
    {"device_ey730_2_client", "EY730 2 Device", "EY730_2 Device", "/ey730", "/root/config/control/EY730_2.xml", "ey730"},
    {"device_nz8_client", "NZ8 Device", "NZ8 Device", "/nz8", "/root/config/control/NZ8.xml", "nz8"},
    {"device_rz6_client", "RZ6 Device", "RZ6 Device", "/rz6", "/root/config/control/RZ6.xml", "rz6"},
    {"device_vz5_client", "VZ5 Device", "VZ5 Device", "/vz5", nullptr, "vz5"},
};

// Turns a row into the tree the client is built from. The index is not checked and must be below
// the number of rows.
VTree lku_client_tree(Vertex* manager, std::size_t index) {
  const LkuClientDefaults& d = kLkuClients[index];
  VTree tree = member::tree(manager, d.name, d.label)
                   .set("qnet_client/label", d.qnet_label)
                   .set("qnet_client/hostname/value", d.hostname)
                   .set("device_path/value", d.device_path);
  // A null target, as in the VZ5 row, sets no upload path here.
  if (d.target) tree.set("configuration_upload/target/value", d.target);
  // The RZ6 is driven by another controller node than the default "dose_controller", so its
  // permits, state and buttons are looked up below "/rz6/motion_controller".
  if (std::string(d.name) == "device_rz6_client") tree.set("controller_name/value", "motion_controller");
  // The VZ5 starts out disabled and its switch is read-only, so it is left out of the room's
  // combined flags.
  if (std::string(d.name) == "device_vz5_client") tree.set("enabled/value", "false").set("enabled/readonly", "true");
  return tree;
}

// Returns null under any other parent and logs it. Construction then goes on without table and
// controller buttons, and their users test for null.
LKU* lku_parent(Vertex* parent) {
  auto* lku = dynamic_cast<LKU*>(parent);
  if (!lku) LOG("Error: ", "The controller manager needs the room control interface as its parent");
  return lku;
}

// Combined flags start at false, so nothing counts as granted or OK before combineStates has run
// once.
VTree lku_combined_tree(Vertex* manager, const char* name, const char* label, const char* detail = nullptr) {
  return member::tree(manager, name, label, detail).set("readonly", "true").set("value", "false");
}

// The unit matches lku_elapsed_ms, which returns milliseconds.
VTree lku_duration_tree(Vertex* manager, const char* name, const char* label, const char* detail = nullptr) {
  return member::tree(manager, name, label, detail).set("readonly", "true").set("units", "ms");
}

// Forwarding is on unless it was turned off; the choice is stored with the configuration and
// protected against change by others.
VTree lku_forward_tree(Vertex* manager, const char* name, const char* label, const char* detail) {
  return member::tree(manager, name, label, detail)
      .set("value", "true")
      .set("store", "config")
      .set("permissions", "protected");
}

// The reverse treatment of an unset switch compared with isEnabled: here it counts as enabled. A
// client in that state belongs to the room but is not reachable, so it holds the combined flags at
// false rather than dropping out unnoticed.
bool lku_not_disabled(const Client& client) { return client.enabled.value.isUnset() || client.enabled.value.get(); }

}  // namespace

// Builds the clients with this manager as their parent. Each client looks up clients_enabled, the
// table and shared_context through it while being constructed, so these have to be declared before
// the clients.
LKUMapManager::LKUMapManager(const VTree& tree)
    : Component(tree),
      lku_(lku_parent(getParent())),
      table_(lku_ ? &lku_->control_point_table : nullptr),
      clients_enabled(member::tree(this, "clients_enabled", "Client Enabled", "True to allow LKU connect with Devices")
                          .set("value", "true")),
      combined_active(lku_combined_tree(this, "combined_active", "All Active", "True if all devices are active")
                          .set("icon", "tick-circle")
                          .set("color", "green")),
      combined_config_ok(lku_combined_tree(this, "combined_config_ok", "Config OK")),
      combined_points_ok(lku_combined_tree(this, "combined_points_ok", "Points OK")),
      combined_volumetric_slices_ok(lku_combined_tree(this, "combined_volumetric_slices_ok", "Volumetric Slices OK")),
      combined_volumetric_slices_deleted(
          lku_combined_tree(this, "combined_volumetric_slices_deleted", "Volumetric Slices Deleted")),
      combined_start_permit(lku_combined_tree(this, "combined_start_permit", "Start Permit",
                                              "Combine permit of all controllers to start")),
      combined_stop_permit(lku_combined_tree(this, "combined_stop_permit", "Stop Permit",
                                             "Combine permit of all controllers to stop")),
      combined_completed(
          lku_combined_tree(this, "combined_completed", "Completed", "All controllers in completed state")),
      combined_locked(
          lku_combined_tree(this, "combined_locked", "Locked", "All controllers in locked state (after reset)")),
      combined_dosing(lku_combined_tree(this, "combined_dosing", "Dosing", "All controllers in dosing state")),
      combined_ready(lku_combined_tree(this, "combined_ready", "Ready", "All controllers in ready state")),
      combined_loading(lku_combined_tree(this, "combined_loading", "Loading",
                                         "LKU is uploading control points file to devices")),
      combined_timeslice_committed(lku_combined_tree(this, "combined_timeslice_committed", "Timeslice Committed")),
      zero_offset_button(
          member::tree(this, "zero_offset_button", "Zero Offset", "Collect zero offset all controllers")),
      load_duration(lku_duration_tree(this, "load_duration", "Load Duration",
                                      "Duration took to load points to all controllers")),
      qnet_write_duration(lku_duration_tree(this, "qnet_write_duration", "Qnet Write Duration")),
      preload_duration(lku_duration_tree(this, "preload_duration", "PreLoad Duration",
                                         "Duration took to preload volumetric_slices to all controllers")),
      forward_points_enabled(lku_forward_tree(this, "forward_points_enabled", "Forward Points",
                                              "If true LKU will forward points for all controllers")),
      forward_command_enabled(
          lku_forward_tree(this, "forward_command_enabled", "Forward Command",
                           "If true LKU will forward command (start, stop ...) to all controllers")),
      shared_context(member::tree(this, "shared_context", "Shared Context", "Shared context can be used for io works")
                         .set("thread_priority/value", "15")
                         .set("watchdog_timeout/value", "10000")
                         .set("hidden", "true")),
      device_torva_1_x_client(lku_client_tree(this, 0)),
      device_torva_1_y_client(lku_client_tree(this, 1)),
      device_torva_2_x_client(lku_client_tree(this, 2)),
      device_torva_2_y_client(lku_client_tree(this, 3)),
      device_ey730_1_client(lku_client_tree(this, 4)),
      device_ey730_2_client(lku_client_tree(this, 5)),
      device_nz8_client(lku_client_tree(this, 6)),
      device_rz6_client(lku_client_tree(this, 7)),
      device_vz5_client(lku_client_tree(this, 8)),
      signal_test(member::tree(this, "signal_test", "Signal Test", "Test scan dose signals wiring"), *this),
      qnet_worker(member::tree(this, "qnet_worker", "Qnet Worker", "Thread do background job")
                      .set("thread_priority/value", "15")
                      .set("watchdog_timeout/value", "10000")) {
  // The four button pointers are set together or stay null together, so a test of one of them
  // speaks for all.
  if (lku_) {
    // Not built yet: only their addresses are taken here.
    controller_start_ = &lku_->lku_controller.start_button;
    controller_pause_ = &lku_->lku_controller.pause_button;
    controller_stop_ = &lku_->lku_controller.stop_button;
    controller_reset_ = &lku_->lku_controller.reset_button;
  }
  // The firmware announcement comes from the root of the tree. That node can outlive this one, so
  // the way to disconnect is kept in outside_ for the destructor.
  Vertex* top = getRoot();
  if (top && top != this)
    outside_.push_back(top->get(ControllerBase::kFirmwareInstallStarted).connect([this] { onFirmwareInstall(); }));
  get(EVENT_NODE_INITIALIZED).connect([this] { onInitialized(); });
  get(EVENT_COMPONENT_EVALUATE).connect([this] { combineStates(); });
}

// First cuts the connection to the root, so that no announcement reaches an object being torn
// down, and then brings the worker to rest.
LKUMapManager::~LKUMapManager() {
  for (const Disconnector& disconnect : outside_) disconnect();
  // Its jobs use the clients, which go before it.
  qnet_worker.Context::stop();
  // A forwardStart in progress walks the clients on this thread. Joining here makes sure that it
  // has ended before they are destroyed.
  qnet_worker.join();
}

void LKUMapManager::init1() {
  Component::init1();
  // The room's devices are combined every 50 ticks of the control loop.
  if (auto* root = dynamic_cast<Root*>(getRoot()))
    if (root->evaluate_period.value.get() != kEvaluatePeriod) root->evaluate_period.value.set(kEvaluatePeriod);
}

// Works before initialization too: while the stored list is empty the children are searched
// afresh, and that result is not kept.
std::vector<LKUMapManager::DeviceQnetClient*> LKUMapManager::clients() {
  if (!clients_.empty()) return clients_;
  std::vector<DeviceQnetClient*> found;
  forEachChildNode<DeviceQnetClient>([&found](DeviceQnetClient* client) { found.push_back(client); });
  return found;
}

// Fills the client list before connecting anything, because the handlers below walk clients_ and
// would reach no device with an empty one.
void LKUMapManager::onInitialized() {
  clients_.clear();
  forEachChildNode<DeviceQnetClient>([this](DeviceQnetClient* client) { clients_.push_back(client); });

  if (controller_start_) {
    // Start is handed to the manager's worker because forwardStart waits for one device after the
    // other. The three commands below only post to the clients' workers, so they can run in the
    // press handler itself. The switch is read at the moment of the press.
    controller_start_->get(EVENT_IO_PRESSED).connect([this] {
      if (forwardingCommands()) boost::asio::post(qnet_worker.ioContext(), [this] { forwardStart(); });
    });
    controller_pause_->get(EVENT_IO_PRESSED).connect([this] {
      if (forwardingCommands()) forwardPause();
    });
    controller_stop_->get(EVENT_IO_PRESSED).connect([this] {
      if (forwardingCommands()) forwardStop();
    });
    controller_reset_->get(EVENT_IO_PRESSED).connect([this] {
      if (forwardingCommands()) forwardReset();
    });
  }
  if (table_) {
    // The handler only posts; reading the file and starting the uploads happen afterwards on the
    // node's own context.
    table_->points_upload.get(EVENT_IO_PRESSED).connect([this] {
      if (forwardingPoints()) Node::post([this] { fanOutPoints(); });
    });
    table_->volumetric_slices_upload.get(EVENT_IO_PRESSED).connect([this] { onVolumetricSlicesUpload(); });
    table_->volumetric_slices_upload.delete_button.get(EVENT_IO_PRESSED).connect(
        [this] { forwardPoints(&DeviceQnetClient::postDeleteRemoteVolumetricSlices); });
    table_->volumetric_slice_load.get(EVENT_IO_PRESSED).connect([this] { onVolumetricSliceLoad(); });
    table_->volumetric_directory_name.get(EVENT_VALUE_CHANGED).connect(
        [this] { forwardPoints(&DeviceQnetClient::postWriteVolumetricDirectoryName); });
    table_->volumetric_slice_pending_file_name.get(EVENT_VALUE_CHANGED).connect([this] { onPendingSliceFileName(); });
  }
  // Connected to changes, so a duration is taken when the room turns ready and not on every
  // evaluation.
  combined_ready.get(EVENT_VALUE_CHANGED).connect([this] { onCombinedReady(); });
  combined_volumetric_slices_ok.get(EVENT_VALUE_CHANGED).connect([this] { onCombinedVolumetricSlicesOk(); });
  zero_offset_button.get(EVENT_IO_PRESSED).connect([this] { forwardZeroOffset(); });

  // Devices that started before the LKU learn the directory name in use.
  Node::setTimeout(kDirectoryNameDelayMs,
                   [this] { forwardPoints(&DeviceQnetClient::postWriteVolumetricDirectoryName); });
}

bool LKUMapManager::forwardingPoints() const { return lku_is_set_true(forward_points_enabled); }
bool LKUMapManager::forwardingCommands() const { return lku_is_set_true(forward_command_enabled); }

// Takes one of the clients' posting methods as a member pointer, so that one loop and one test of
// the switch serve all the forwarded table actions.
void LKUMapManager::forwardPoints(void (DeviceQnetClient::*post)()) {
  if (!forwardingPoints()) return;
  // Each posting form posts only while its client is reachable.
  for (DeviceQnetClient* client : clients_) (client->*post)();
}

// Presses directly instead of posting, so it must not be called where waiting for the network
// would hurt. A failed press does not keep the later devices from being started.
void LKUMapManager::forwardStart() {
  // One device after the other, in the list's order, on the calling thread.
  for (DeviceQnetClient* client : clients_)
    if (client->isReachable()) client->pressRemoteStart();
}

void LKUMapManager::forwardPause() {
  // Every client's own worker tells whether its device is reachable.
  for (DeviceQnetClient* client : clients_) client->postToWorker([client] { client->pressRemotePause(); });
}

void LKUMapManager::forwardStop() {
  for (DeviceQnetClient* client : clients_) client->postToWorker([client] { client->pressRemoteStop(); });
}

// Like pause and stop, this goes to all workers at once, so a slow device does not delay the
// others.
void LKUMapManager::forwardReset() {
  for (DeviceQnetClient* client : clients_) client->postToWorker([client] { client->pressRemoteReset(); });
}

// Has a button of its own on the manager and asks neither of the two forwarding switches.
void LKUMapManager::forwardZeroOffset() {
  for (DeviceQnetClient* client : clients_) client->postPressZeroOffset();
}

// Reads the local points file once and gives all clients the same text, so that a change to the
// file during the fan-out cannot send different points to different devices.
void LKUMapManager::fanOutPoints() {
  // Taken before the file is read, so load_duration includes the reading. onCombinedReady uses it
  // when the room turns ready.
  load_start_.store(Clock::now().time_since_epoch().count());
  // An unreadable file is forwarded as an empty one.
  setPointsText(filesystem::read_file(device::path(kLkuLocalPointsFile)));
  // Comes after setPointsText, because the jobs started here fetch the text as soon as they run.
  for (DeviceQnetClient* client : clients_) client->startPointsUpload();
}

// Notes the time for preload_duration. The false marks this as a fresh upload and sets the
// clients' counts of tries back to 0.
void LKUMapManager::onVolumetricSlicesUpload() {
  preload_start_.store(Clock::now().time_since_epoch().count());
  if (!forwardingPoints()) return;
  for (DeviceQnetClient* client : clients_) client->startVolumetricUpload(false);
}

void LKUMapManager::onVolumetricSliceLoad() {
  // Shares its start time with fanOutPoints, so load_duration is measured from whichever load
  // began last.
  load_start_.store(Clock::now().time_since_epoch().count());
  forwardPoints(&DeviceQnetClient::postLoadRemoteSlice);
}

void LKUMapManager::onPendingSliceFileName() {
  const StringIO& name = table_->volumetric_slice_pending_file_name;
  // An empty or unset name means that no slice is pending; nothing is sent and the devices keep
  // the last name they got.
  if (name.value.isUnset() || name.value.get().empty()) return;
  forwardPoints(&DeviceQnetClient::postWritePendingSliceFileName);
}

void LKUMapManager::onFirmwareInstall() {
  // Collected afresh: the announcement may come before the list is filled.
  forEachChildNode<DeviceQnetClient>([](DeviceQnetClient* client) { client->qnet_client.stop0(); });
}

namespace {

double lku_elapsed_ms(std::chrono::steady_clock::rep start) {
  const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::duration(now - start));
  return static_cast<double>(ns.count()) * 1e-6;
}

}  // namespace

void LKUMapManager::onCombinedReady() {
  // Without a load forwarded there is nothing to time: the room turning
  // ready at start-up is no load.
  const auto start = load_start_.load();
  if (!lku_is_set_true(combined_ready) || start == 0) return;
  load_duration.value.set(lku_elapsed_ms(start));
}

// Times the preload when the room's slices turn OK. A false value, an upload under way, an unknown
// loading state or a preload that was never started leaves preload_duration as it was.
void LKUMapManager::onCombinedVolumetricSlicesOk() {
  if (!lku_is_set_true(combined_volumetric_slices_ok)) return;
  if (combined_loading.value.isUnset() || combined_loading.value.get()) return;
  const auto start = preload_start_.load();
  if (start == 0) return;
  preload_duration.value.set(lku_elapsed_ms(start));
}

// Runs on the evaluate event: first the checks of the clients, then the flags for the whole room.
// A flag for all is true only if each client not disabled is reachable and meets the condition, so
// one silent device turns it false.
void LKUMapManager::combineStates() {
  const bool clients_on = lku_is_set_true(clients_enabled);
  std::vector<DeviceQnetClient*> enabled;
  for (DeviceQnetClient* client : clients_) {
    // Checks need the switch to be true, membership in the room only needs it not to be false. A
    // client whose switch is unset is thus not checked, yet it counts below as a device that
    // cannot be reached.
    if (clients_on && lku_is_set_true(client->enabled)) client->runChecks();
    if (lku_not_disabled(*client)) enabled.push_back(client);
  }
  // Tests reachability before the condition, because the mirrors of a lost device still hold its
  // last values. Over an empty list it returns true, which is why the two permits below also ask
  // for at least one client.
  const auto every = [&enabled](const auto& holds) {
    for (const DeviceQnetClient* client : enabled)
      if (!client->isReachable() || !holds(*client)) return false;
    return true;
  };
  const auto state_is = [](const StateIO<std::string>& io, const char* text) {
    return !io.value.isUnset() && io.value.get() == text;
  };
  // Adds the LKU's own copy of the slices to the condition. Without a table the answer is false.
  const auto local_decompress_is = [this, &state_is](const char* text) {
    return table_ && state_is(table_->volumetric_slices_upload.decompress_state, text);
  };

  // The condition is true for any client, so what remains is whether all of them can be reached.
  setFlag(combined_active, every([](const DeviceQnetClient&) { return true; }));
  setFlag(combined_config_ok, every([](const DeviceQnetClient& c) { return lku_is_set_true(c.config_ok); }));
  setFlag(combined_points_ok, every([](const DeviceQnetClient& c) { return lku_is_set_true(c.points_ok); }));
  // Needs the unpacked file on the devices and in the LKU itself; either one missing keeps the
  // flag false.
  setFlag(combined_volumetric_slices_ok,
          every([](const DeviceQnetClient& c) { return lku_is_set_true(c.volumetric_slices_ok); }) &&
              local_decompress_is("completed"));
  setFlag(combined_volumetric_slices_deleted,
          every([&state_is](const DeviceQnetClient& c) { return state_is(c.decompress_state, "deleted"); }) &&
              local_decompress_is("deleted"));
  // Not granted by an empty room: someone must supervise the beam.
  setFlag(combined_start_permit,
          !enabled.empty() && every([](const DeviceQnetClient& c) { return c.hasReportedStartPermit(); }));
  // Follows the same rule as the start permit, so a stop permit from an earlier connection is not
  // enough.
  setFlag(combined_stop_permit,
          !enabled.empty() && every([](const DeviceQnetClient& c) { return c.hasReportedStopPermit(); }));
  // The four state flags compare the exact text sent by the device. While devices differ, say one
  // "ready" and one "dosing", all four are false.
  setFlag(combined_ready, every([&state_is](const DeviceQnetClient& c) { return state_is(c.state, "ready"); }));
  setFlag(combined_completed,
          every([&state_is](const DeviceQnetClient& c) { return state_is(c.state, "completed"); }));
  setFlag(combined_locked, every([&state_is](const DeviceQnetClient& c) { return state_is(c.state, "locked"); }));
  setFlag(combined_dosing, every([&state_is](const DeviceQnetClient& c) { return state_is(c.state, "dosing"); }));

  // These two ask for any client rather than all. Unreachable clients are passed over, so a device
  // lost in the middle of an upload or a zeroing does not leave the page spinning.
  bool loading = false;
  bool spinning = false;
  for (const DeviceQnetClient* client : clients_) {
    if (!client->isReachable()) continue;
    loading = loading || lku_is_set_true(client->uploading);
    spinning = spinning || lku_is_set_true(client->zero_offset_button.spinning);
  }
  setFlag(combined_loading, loading);
  setFlag(zero_offset_button.spinning, spinning);

  // Starts at true and is cleared by the first client that has not committed or cannot be reached.
  bool committed = true;
  for (const DeviceQnetClient* client : enabled) {
    // Clients on "/torva" are left out of this flag. With only such clients enabled it stays true,
    // and with the NZ8 enabled as well the NZ8 alone decides.
    if (client->device_path.value.get() == "/torva") continue;
    if (!client->isReachable() || !lku_is_set_true(client->timeslice_store_committed)) committed = false;
  }
  setFlag(combined_timeslice_committed, committed);
}

void LKUMapManager::setFlag(DigitalIO& flag, bool value) { flag.value.set(value); }

// Returns a copy made under the lock, since the clients' workers read the text while a new fan-out
// may be replacing it.
std::string LKUMapManager::pointsText() const {
  std::lock_guard<std::mutex> lock(points_mutex_);
  return points_text_;
}

// Takes the text by value and moves it in, so the lock is held for the exchange and not for
// copying a large file.
void LKUMapManager::setPointsText(std::string text) {
  std::lock_guard<std::mutex> lock(points_mutex_);
  points_text_ = std::move(text);
}

// --- page ---------------------------------------------------------------------------------

HTML& LKUMapManager::renderContentHTML(HTML& element) const {
  HTML& commands = element.addRow("gaps align-center justify-between");
  // Pause is not forwarded from here: the room pauses from its controller.
  for (const ButtonIO* button : {controller_start_, controller_stop_, controller_reset_})
    if (button) button->renderPreviewHTML(commands);
  HTML& points = element.addSection("", "Control Points", "th");
  points.setAttribute("open", true);
  // The table's own page sits inside the section, with the combined flags right below it.
  if (table_) table_->renderContentHTML(points);
  renderLayoutHTML(points);
  renderDeviceClientsHTML(element);
  signal_test.renderDetailsHTML(element);
  return element;
}

// Each inner list becomes one row with a rule above it, so a new flag is shown by adding it to a
// list.
HTML& LKUMapManager::renderLayoutHTML(HTML& element) const {
  const std::vector<HTML::NodeList> rows = {
      {&forward_command_enabled, &forward_points_enabled},
      {&combined_loading, &combined_timeslice_committed},
      {&combined_config_ok, &combined_points_ok},
      {&combined_volumetric_slices_ok, &combined_volumetric_slices_deleted},
      {&combined_start_permit, &combined_stop_permit},
      {&combined_locked, &combined_ready, &combined_dosing, &combined_completed},
  };
  for (const HTML::NodeList& nodes : rows) {
    element.addHr();
    element.addRow("gaps align-center justify-between").addPreviews(nodes);
  }
  element.addHr();
  HTML& last = element.addRow("gaps align-center justify-between");
  last.addPreview(zero_offset_button);
  // Only load_duration and preload_duration are shown here.
  last.addPreviews(HTML::NodeClasses{{&load_duration, "bp5-inline compact"}, {&preload_duration, "bp5-inline compact"}});
  return element;
}

// A collapsible list of the clients. combined_active stands in the heading, so a missing device
// can be noticed while the list is closed.
HTML& LKUMapManager::renderDeviceClientsHTML(HTML& element) const {
  HTML& details = element.addChild("details");
  HTML& summary = details.addChild("summary");
  summary.setAttribute("class", "row gaps margin-y-child-0 align-center bp5-icon-chevron-right");
  summary.addIcon("th");
  summary.addLabel("bp5-label grow-1", "Device Clients");
  combined_active.renderPreviewHTML(summary).addClass("x-compact");
  for (const DeviceQnetClient* client : clients_) client->renderDetailsHTML(details);
  return element;
}

// --- signal test --------------------------------------------------------------------------

LKUMapManager::SignalTest::SignalTest(const VTree& tree, LKUMapManager& owner)
    : Test(tree),
      manager(owner),
      lku(owner.product()),
      rz6(owner.device_rz6_client.qnet_client),
      nz8(owner.device_nz8_client.qnet_client),
      ey730_1(owner.device_ey730_1_client.qnet_client),
      ey730_2(owner.device_ey730_2_client.qnet_client),
      vz5(owner.device_vz5_client.qnet_client),
      scan_dose_enabled(member::tree(this, "scan_dose_enabled", "Scan Dose Enabled",
                                     "Configure scan dose control signal after test")
                            .set("value", "true")
                            .set("store", "config")) {}

LKUMapManager::SignalTest::~SignalTest() = default;

// Only queues the write. The task keeps the bare pointers and the reference, so path and mode have
// to outlive it; queueSequence passes string literals, which last for the whole program.
void LKUMapManager::SignalTest::setMode(QNetClient& client, const char* path, const char* mode) {
  emplaceBackTask([&client, path, mode] { map_manager::write_remote_string(client, path, mode); });
}

// Queues a single level, so a pulse takes a call with true and another with false. The path is
// kept as a pointer here too.
void LKUMapManager::SignalTest::set(QNetClient& client, const char* path, bool value) {
  emplaceBackTask([&client, path, value] { map_manager::write_remote_bool(client, path, value); });
}

// Queues a condition on a value of the device, given kTimeoutMs and kPollMs as its limits, so a
// signal that arrives a little late can still pass.
void LKUMapManager::SignalTest::expectRemote(QNetClient& client, const char* path, bool value, const char* label,
                                             const char* statement, std::uint32_t line) {
  addExpect(
      [&client, path, value] {
        // Starts with the opposite level, so that nothing but a successful read can produce a
        // match.
        bool read = !value;
        // A failed read meets no condition.
        return map_manager::read_remote_bool(client, path, read) && read == value;
      },
      TestFailure{label, statement, kFile, line}, kTimeoutMs, kPollMs);
}

// The counterpart for lines that end in the LKU's own inputs, read locally instead of over Qnet. A
// null channel, as without an LKU, fails the expectation instead of being followed.
void LKUMapManager::SignalTest::expectLine(GPIOModule::Channel* channel, bool high, const char* label,
                                           const char* statement, std::uint32_t line) {
  addExpect(
      [channel, high] {
        // A readback never set is neither high nor low.
        return channel && !channel->readback.value.isUnset() && channel->readback.value.get() == high;
      },
      TestFailure{label, statement, kFile, line}, kTimeoutMs, kPollMs);
}

// Lays out the whole test as queued tasks; no signal moves during this call. Each part makes the
// driving pin an output, raises it, waits, checks the receivers, lowers it and checks again, so
// the order of the calls is the order of the test.
void LKUMapManager::SignalTest::queueSequence() {
  GPIOModule::Channel* nz8_enable = lku ? &lku->dose_enable_input_1 : nullptr;
  // The number of the input does not follow the order of the devices: the NZ8 is on 1, the RZ6 on
  // 2 and the two EY730 on 4 and 5.
  GPIOModule::Channel* rz6_enable = lku ? &lku->dose_enable_input_2 : nullptr;
  GPIOModule::Channel* ey730_1_enable = lku ? &lku->dose_enable_input_4 : nullptr;
  GPIOModule::Channel* ey730_2_enable = lku ? &lku->dose_enable_input_5 : nullptr;

  // The run signal: the NZ8 to the RZ6 and both readouts.
  setMode(nz8, "/nz8/ft2/mode", "output");
  set(nz8, "/nz8/ft2", false);
  set(nz8, "/nz8/ft2", true);
  // Gives the new level time to travel through the wiring and the devices before it is read.
  addWait(kWaitMs);
  expectRemote(rz6, "/rz6/digital_expansion/d4", true, "RZ6 Run Signal",
               "isIOEqual(rz6, \"/rz6/digital_expansion/d4\", true)", 776);
  expectRemote(ey730_1, "/ey730/digital_expansion/d4", true, "EY730_1 Run Signal",
               "isIOEqual(ey730_1, \"/ey730/digital_expansion/d4\", true)", 778);
  expectRemote(ey730_2, "/ey730/digital_expansion/d4", true, "EY730_2 Run Signal",
               "isIOEqual(ey730_2, \"/ey730/digital_expansion/d4\", true)", 780);
  set(nz8, "/nz8/ft2", false);
  addWait(kWaitMs);
  // The second half matters as much as the first: an input stuck at high would pass the check
  // above and is only caught here, once the signal is low again.
  expectRemote(rz6, "/rz6/digital_expansion/d4", false, "RZ6 Run Signal",
               "isIOEqual(rz6, \"/rz6/digital_expansion/d4\", false)", 785);
  expectRemote(ey730_1, "/ey730/digital_expansion/d4", false, "EY730_1 Run Signal",
               "isIOEqual(ey730_1, \"/ey730/digital_expansion/d4\", false)", 787);
  expectRemote(ey730_2, "/ey730/digital_expansion/d4", false, "EY730_2 Run Signal",
               "isIOEqual(ey730_2, \"/ey730/digital_expansion/d4\", false)", 789);

  // The move signal: the RZ6 to the NZ8 and both readouts.
  setMode(rz6, "/rz6/digital_expansion/d2/mode", "output");
  set(rz6, "/rz6/digital_expansion/d2", false);
  set(rz6, "/rz6/digital_expansion/d2", true);
  // From here the roles are turned round: the RZ6 drives and the NZ8 listens.
  addWait(kWaitMs);
  expectRemote(nz8, "/nz8/digital_expansion/d2", true, "NZ8 Move Signal",
               "isIOEqual(nz8, \"/nz8/digital_expansion/d2\", true)", 797);
  // Both EY730 use the same path; it is the client, each with its own Qnet connection, that tells
  // them apart.
  expectRemote(ey730_1, "/ey730/digital_expansion/d2", true, "EY730_1 Move Signal",
               "isIOEqual(ey730_1, \"/ey730/digital_expansion/d2\", true)", 799);
  expectRemote(ey730_2, "/ey730/digital_expansion/d2", true, "EY730_2 Move Signal",
               "isIOEqual(ey730_2, \"/ey730/digital_expansion/d2\", true)", 801);
  set(rz6, "/rz6/digital_expansion/d2", false);
  addWait(kWaitMs);
  expectRemote(nz8, "/nz8/digital_expansion/d2", false, "NZ8 Move Signal",
               "isIOEqual(nz8, \"/nz8/digital_expansion/d2\", false)", 806);
  expectRemote(ey730_1, "/ey730/digital_expansion/d2", false, "EY730_1 Move Signal",
               "isIOEqual(ey730_1, \"/ey730/digital_expansion/d2\", false)", 808);
  expectRemote(ey730_2, "/ey730/digital_expansion/d2", false, "EY730_2 Move Signal",
               "isIOEqual(ey730_2, \"/ey730/digital_expansion/d2\", false)", 810);

  // The beam-enable lines of the devices into the LKU.
  setMode(rz6, "/rz6/digital_expansion/d1/mode", "output");
  // In this part four devices drive at once and the LKU listens, so the results come from its own
  // channels and not over the network.
  setMode(nz8, "/nz8/digital_expansion/d1/mode", "output");
  setMode(ey730_1, "/ey730/digital_expansion/d1/mode", "output");
  setMode(ey730_2, "/ey730/digital_expansion/d1/mode", "output");
  set(rz6, "/rz6/digital_expansion/d1", true);
  set(nz8, "/nz8/digital_expansion/d1", true);
  set(ey730_1, "/ey730/digital_expansion/d1", true);
  set(ey730_2, "/ey730/digital_expansion/d1", true);
  addWait(kWaitMs);
  expectLine(nz8_enable, true, "NZ8 BEAM ENA Signal", "lku.dose_enable_input_1.readback.isHigh()", 824);
  expectLine(rz6_enable, true, "RZ6 Motion BEAM ENA Signal", "lku.dose_enable_input_2.readback.isHigh()", 825);
  expectLine(ey730_1_enable, true, "EY730 1 BEAM ENA Signal", "lku.dose_enable_input_4.readback.isHigh()", 826);
  expectLine(ey730_2_enable, true, "EY730 2 BEAM ENA Signal", "lku.dose_enable_input_5.readback.isHigh()", 827);
  set(rz6, "/rz6/digital_expansion/d1", false);
  set(nz8, "/nz8/digital_expansion/d1", false);
  set(ey730_1, "/ey730/digital_expansion/d1", false);
  set(ey730_2, "/ey730/digital_expansion/d1", false);
  addWait(kWaitMs);
  // All four lines were released together above, so a line still high here is not being pulled
  // down by its device.
  expectLine(nz8_enable, false, "NZ8 BEAM ENA Signal", "lku.dose_enable_input_1.readback.isLow()", 835);
  expectLine(rz6_enable, false, "RZ6 Motion BEAM ENA Signal", "lku.dose_enable_input_2.readback.isLow()", 836);
  expectLine(ey730_1_enable, false, "EY730 1 BEAM ENA Signal", "lku.dose_enable_input_4.readback.isLow()", 837);
  expectLine(ey730_2_enable, false, "EY730 2 BEAM ENA Signal", "lku.dose_enable_input_5.readback.isLow()", 838);

  // The fibre link between the RZ6 and the VZ5, both ways.
  setMode(rz6, "/rz6/ft1/mode", "output");
  setMode(rz6, "/rz6/fr1/mode", "input");
  // The VZ5 is spoken to through its Qnet client directly. The test does not ask isReachable, so
  // the client being disabled in the room does not skip this part.
  setMode(vz5, "/vz5/ft1/mode", "output");
  setMode(vz5, "/vz5/fr1/mode", "input");
  set(rz6, "/rz6/ft1/", true);
  set(vz5, "/vz5/ft1/", true);
  addWait(kWaitMs);
  // Each end sends and receives at the same time. The value read on the RZ6 shows the way from the
  // VZ5, and the one read on the VZ5 shows the way from the RZ6, so a failure names the broken
  // direction.
  expectRemote(rz6, "/rz6/fr1", true, "RZ6-FR1, VZ5-FT1", "isIOEqual(rz6, \"/rz6/fr1\", true)", 850);
  expectRemote(vz5, "/vz5/fr1", true, "RZ6-FT1, VZ5-FR1", "isIOEqual(vz5, \"/vz5/fr1\", true)", 851);
  set(rz6, "/rz6/ft1/", false);
  set(vz5, "/vz5/ft1/", false);
  addWait(kWaitMs);
  expectRemote(rz6, "/rz6/fr1", false, "RZ6-FR1, VZ5-FT1", "isIOEqual(rz6, \"/rz6/fr1\", false)", 857);
  expectRemote(vz5, "/vz5/fr1", false, "RZ6-FT1, VZ5-FR1", "isIOEqual(vz5, \"/vz5/fr1\", false)", 858);
}
