// The room control interface's device clients against simulated room
// devices standing behind "net/<host>" under the device root.

#include "products/LKUMapManager.h"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/table/ControlPointTable.h"
#include "products/LKU.h"
#include "sim/RoomDevice.h"
#include "std/filesystem.h"
#include "std/sha256.h"
#include "support/CapturedOutput.h"
#include "ProductUnderRoot.h"
#include "support/WaitUntil.h"
#include "web/QVAWebsocketClient.h"

namespace {

using Client = LKUMapManager::DeviceQnetClient;
using namespace std::chrono_literals;

int lku_error_lines(const std::string& text) {
  int count = 0;
  for (std::size_t at = text.find("Error: "); at != std::string::npos; at = text.find("Error: ", at + 1)) ++count;
  return count;
}

struct LkuMapManagerTest : test::ProductUnderRoot<LKU> {
  LkuMapManagerTest() : ProductUnderRoot("lku", {"lku_pru0", "lku_pru1"}) {}

  void SetUp() override {
    ProductUnderRoot::SetUp();
    // No client links on its own: the tests say when a device is connected.
    VTree configuration;
    for (const char* name : {"device_torva_1_x_client", "device_torva_1_y_client", "device_torva_2_x_client",
                             "device_torva_2_y_client", "device_ey730_1_client", "device_ey730_2_client",
                             "device_nz8_client", "device_rz6_client"}) {
      const std::string client = std::string("map_manager/") + name;
      configuration.set(client + "/enabled/value", "false");
      configuration.set(client + "/websocket_client/connection_timeout/value", "1000000");
      configuration.set(client + "/websocket_client/server_ip_address/value", "127.0.0.1");
    }
    startCountingPeriodChanges(configuration);
  }

  Client& rz6() { return product->map_manager.device_rz6_client; }

  // Reachable without a link, as when the link reports connected.
  void connect(Client& client) {
    client.websocket_client.clock = [] { return WebsocketClientNode::TimePoint(); };
    client.websocket_client.connected.value.set(true);
    client.enabled.value.set(true);
  }

  // A live-data update of the device for the path, on the link's thread.
  void update(Client& client, const std::string& path, const std::string& json) {
    std::atomic<bool> done{false};
    boost::asio::post(product->map_manager.shared_context.ioContext(), [&] {
      client.websocket_client.parseMessage(R"({"event":"update","data":{")" + path + R"(":[[)" + json + ",1]]}}");
      done = true;
    });
    ASSERT_TRUE(test::wait_until([&] { return done.load(); }));
  }

  // Waits until every job queued on the client's worker so far has run.
  void drain(Client& client) {
    std::atomic<bool> done{false};
    client.postToWorker([&] { done = true; });
    ASSERT_TRUE(test::wait_until([&] { return done.load(); }));
  }
  void drainLink() {
    std::atomic<bool> done{false};
    boost::asio::post(product->map_manager.shared_context.ioContext(), [&] { done = true; });
    ASSERT_TRUE(test::wait_until([&] { return done.load(); }));
  }
};

TEST_F(LkuMapManagerTest, ClientsHaveTheRoomsDefaultsAndProtectedTargets) {
  LKUMapManager& manager = product->map_manager;
  EXPECT_EQ(product->label.get(), "LKU");
  EXPECT_EQ(manager.label.get(), "Controller Manager");
  EXPECT_TRUE(manager.clients_enabled.value.get());
  const struct {
    Client* client;
    const char* label;
    const char* hostname;
    const char* device_path;
    const char* target;
    const char* controller;
  } expected[] = {
      {&manager.device_torva_1_x_client, "TORVA 1 X Device", "torva-1-x", "/torva", "/root/config/control/TORVA_1_X.xml", "dose_controller"},
      {&manager.device_ey730_1_client, "EY730 1 Device", "ey730", "/ey730", "/root/config/control/EY730_1.xml", "dose_controller"},
      {&manager.device_ey730_2_client, "EY730 2 Device", "ey730", "/ey730", "/root/config/control/EY730_2.xml", "dose_controller"},
      {&manager.device_rz6_client, "RZ6 Device", "rz6", "/rz6", "/root/config/control/RZ6.xml", "motion_controller"},
      {&manager.device_vz5_client, "VZ5 Device", "vz5", "/vz5", "/root/config/control/rz6.xml", "dose_controller"},
  };
  for (const auto& e : expected) {
    SCOPED_TRACE(e.label);
    EXPECT_EQ(e.client->label.get(), e.label);
    EXPECT_EQ(e.client->qnet_client.hostname.value.get(), e.hostname);
    EXPECT_EQ(e.client->device_path.value.get(), e.device_path);
    EXPECT_EQ(e.client->configuration_upload.target.value.get(), e.target);
    EXPECT_EQ(e.client->controller_name.value.get(), e.controller);
    for (const Vertex* io : std::vector<const Vertex*>{&e.client->device_path, &e.client->controller_name, &e.client->enabled,
                                                &e.client->qnet_client.hostname, &e.client->configuration_upload.target})
      EXPECT_EQ(static_cast<const IOBase*>(io)->permissions.get(), "protected") << io->getName();
  }
  EXPECT_EQ(manager.device_nz8_client.qnet_client.label.get(), "NZ8 Device");
  EXPECT_FALSE(manager.device_vz5_client.enabled.value.get());
  EXPECT_FALSE(manager.device_vz5_client.enabled.isWritable());
  EXPECT_EQ(rz6().timeslice_store_committed.label.get(), "Timeslice Store Commmited");
  EXPECT_EQ(rz6().error.value.get(), "In active");
  EXPECT_EQ(rz6().state.value.get(), "ready");
  EXPECT_FALSE(rz6().start_permit.isWritable());
  EXPECT_EQ(manager.clients().size(), 9u);
}

TEST_F(LkuMapManagerTest, MirrorsTakeBareDeviceValuesAlthoughReadOnly) {
  EXPECT_FALSE(rz6().zeroing.isWritable());
  rz6().timeslice_store_committed.fromJSON("true");
  EXPECT_TRUE(rz6().timeslice_store_committed.value.get());
  rz6().configuration_upload_state.fromJSON("2");
  EXPECT_EQ(rz6().configuration_upload_state.value.get(), 2);

  // The link's updates reach the mirror of their path only.
  update(rz6(), "/rz6/motion_controller/state/value", "\"dosing\"");
  update(rz6(), "/rz6/motion_controller/ready_permit/value", "true");
  update(rz6(), "/rz6/unbound/value", "true");
  EXPECT_EQ(rz6().state.value.get(), "dosing");
  EXPECT_TRUE(rz6().start_permit.value.get());
  // Zeroing turns the zero-offset button's spinner.
  update(rz6(), "/rz6/offset_correction/collecting/value", "true");
  EXPECT_TRUE(rz6().zero_offset_button.spinning.value.get());
}

TEST_F(LkuMapManagerTest, ANewDevicePathMovesSubscriptionsMirrorsAndCommands) {
  drainLink();
  auto subscriptions = rz6().websocket_client.client->subscriptions();
  ASSERT_EQ(subscriptions.size(), 11u);
  EXPECT_EQ(subscriptions.front().first, "/rz6/control_point_table/configuration_upload/file_hash/value");
  EXPECT_EQ(subscriptions[6].first, "/rz6/motion_controller/ready_permit/value");
  EXPECT_FALSE(subscriptions.front().second);

  rz6().device_path.value.set("/nz8");
  drainLink();
  subscriptions = rz6().websocket_client.client->subscriptions();
  ASSERT_EQ(subscriptions.size(), 11u);
  for (const auto& [path, buffered] : subscriptions) {
    EXPECT_EQ(path.rfind("/nz8/", 0), 0u) << path;
    EXPECT_FALSE(buffered);
  }
  EXPECT_EQ(rz6().remotePaths().start, "/nz8/motion_controller/start_button");
  EXPECT_EQ(rz6().remotePaths().slices_upload, "/nz8/control_point_table/volumetric_slices_upload");
  EXPECT_EQ(rz6().zero_offset_button.client_button_path.value.get(), "/nz8/offset_correction/sequence/start_button");
  update(rz6(), "/rz6/motion_controller/state/value", "\"paused\"");
  EXPECT_EQ(rz6().state.value.get(), "ready");
  update(rz6(), "/nz8/motion_controller/state/value", "\"completed\"");
  EXPECT_EQ(rz6().state.value.get(), "completed");

  // The zero-offset press reaches the new device.
  sim::RoomDevice device("rz6", "/nz8", "motion_controller");
  connect(rz6());
  rz6().postPressZeroOffset();
  drain(rz6());
  EXPECT_TRUE(test::wait_until([&] { return device.writes("/nz8/offset_correction/sequence/start_button").size() == 2; }));
  EXPECT_EQ(device.writes("/nz8/offset_correction/sequence/start_button"), (std::vector<std::string>{"true", "false"}));
  EXPECT_TRUE(test::wait_until([&] { return device.value("/nz8/offset_correction/collecting") == "true"; }));
}

TEST_F(LkuMapManagerTest, UnsafeTargetsAreRefusedAndChangeNothing) {
  sim::RoomDevice device("rz6", "/rz6", "motion_controller");
  connect(rz6());
  drainLink();
  const auto before = rz6().remotePaths().start;
  for (const char* path : {"/nz8/../../root", "nz8", "/nz8//x", "/nz8/a b"}) {
    test::CapturedOutput output;
    rz6().device_path.value.set(path);
    drainLink();
    EXPECT_EQ(lku_error_lines(output.text()), 1) << path;
    EXPECT_EQ(rz6().remotePaths().start, before) << path;
    EXPECT_EQ(rz6().websocket_client.client->subscriptions().front().first.rfind("/rz6/", 0), 0u);
  }
  {
    test::CapturedOutput output;
    rz6().controller_name.value.set("a/b");
    EXPECT_EQ(lku_error_lines(output.text()), 1);
    EXPECT_EQ(rz6().remotePaths().start, before);
  }
  // Host names that would leave the Qnet folder send nothing.
  for (const char* host : {"a/b", ".."}) {
    rz6().qnet_client.hostname.value.set(host);
    test::CapturedOutput output;
    rz6().pressRemoteStart();
    EXPECT_GE(lku_error_lines(output.text()), 1) << host;
  }
  rz6().qnet_client.hostname.value.set("rz6");
  // An upload source outside the device root, or a folder, is not sent.
  const std::string device_dir_file_ = device.file("/root/config/control/control_point_config.xml");
  for (const std::string& target : std::vector<std::string>{"/../../etc/passwd", "/root/config"}) {
    rz6().configuration_upload.target.value.set(target);
    test::CapturedOutput output;
    rz6().uploadConfiguration();
    EXPECT_EQ(lku_error_lines(output.text()), 1) << target;
    EXPECT_FALSE(filesystem::exists(device_dir_file_)) << target;
    EXPECT_FALSE(rz6().uploading.value.get());
  }
  EXPECT_TRUE(device.allWrites().empty());
}

TEST_F(LkuMapManagerTest, ConfigurationUploadReachesTheDeviceAndTheCheckFollows) {
  sim::RoomDevice device("rz6", "/rz6", "motion_controller");
  const std::string xml = "<control_points/>\n";
  this->device.write("/root/config/control/rz6_config.xml", xml);
  rz6().configuration_upload.target.value.set("/root/config/control/rz6_config.xml");

  // Unreachable: nothing changes and nothing is sent.
  rz6().config_ok.value.set(true);
  rz6().configuration_upload.value.set(true);
  rz6().configuration_upload.value.set(false);
  drain(rz6());
  EXPECT_TRUE(rz6().config_ok.value.get());
  EXPECT_FALSE(rz6().uploading.value.get());
  EXPECT_TRUE(device.allWrites().empty());

  connect(rz6());
  rz6().configuration_upload.value.set(true);
  EXPECT_FALSE(rz6().config_ok.value.get());
  drain(rz6());
  EXPECT_FALSE(rz6().uploading.value.get());
  EXPECT_EQ(filesystem::read_file(device.file("/root/config/control/control_point_config.xml")), xml);
  EXPECT_TRUE(test::wait_until([&] { return device.writes("/rz6/control_point_table/configuration_upload").size() == 2; }));
  EXPECT_EQ(device.writes("/rz6/control_point_table/configuration_upload"), (std::vector<std::string>{"true", "false"}));
  ASSERT_TRUE(test::wait_until([&] { return device.value("/rz6/control_point_table/configuration_load_state") == "2"; }));
  EXPECT_EQ(device.value("/rz6/control_point_table/configuration_upload/file_hash"), "\"" + sha256_hex(xml) + "\"");
  // The local digest, as the root's general context computes it after a press.
  rz6().configuration_upload.file_hash.value.set(sha256_hex(xml));

  // The check judges the mirrored values only.
  rz6().configuration_upload_hash.fromJSON(device.value("/rz6/control_point_table/configuration_upload/file_hash"));
  rz6().configuration_upload_state.fromJSON(device.value("/rz6/control_point_table/configuration_load_state"));
  rz6().runChecks();
  EXPECT_TRUE(rz6().config_ok.value.get());
}

TEST_F(LkuMapManagerTest, ChecksGiveTheirErrorTextsAndKeepTheLastOne) {
  connect(rz6());
  const std::string local = rz6().configuration_upload.file_hash.value.get();
  rz6().configuration_upload_hash.fromJSON("\"" + local + "\"");
  rz6().configuration_upload_state.fromJSON("1");
  rz6().checkConfiguration();
  EXPECT_EQ(rz6().error.value.get(), "Config Load State");
  EXPECT_FALSE(rz6().config_ok.value.get());
  rz6().configuration_upload_state.fromJSON("2");
  rz6().checkConfiguration();
  EXPECT_TRUE(rz6().config_ok.value.get());
  // A success leaves the last failure shown.
  EXPECT_EQ(rz6().error.value.get(), "Config Load State");
  rz6().configuration_upload_hash.fromJSON("\"other\"");
  rz6().checkConfiguration();
  EXPECT_EQ(rz6().error.value.get(), "Config Checksum");
  EXPECT_FALSE(rz6().config_ok.value.get());

  // The points hash is not compared.
  rz6().points_upload_hash.fromJSON("\"differs\"");
  rz6().points_upload_state.fromJSON("2");
  rz6().checkPoints();
  EXPECT_TRUE(rz6().points_ok.value.get());
  rz6().points_upload_state.fromJSON("3");
  rz6().checkPoints();
  EXPECT_FALSE(rz6().points_ok.value.get());
  EXPECT_EQ(rz6().error.value.get(), "Points Load State");

  // Disabled clients are not checked.
  rz6().points_upload_state.fromJSON("2");
  product->map_manager.clients_enabled.value.set(false);
  rz6().runChecks();
  EXPECT_FALSE(rz6().points_ok.value.get());
}

TEST_F(LkuMapManagerTest, MissingRemoteHashIsAChecksumError) {
  rz6().configuration_upload_state.fromJSON("2");
  rz6().checkConfiguration();
  EXPECT_EQ(rz6().error.value.get(), "Config Checksum");
}

TEST_F(LkuMapManagerTest, AFailedDecompressIsDeletedAndResentTwice) {
  sim::RoomDevice device("rz6", "/rz6", "motion_controller");
  device.setDecompressError(true);
  this->device.write("/root/config/archive/volumetric_slices.tar.gz", "archive");
  connect(rz6());
  rz6().startVolumetricUpload(false);
  drain(rz6());
  const std::string upload = "/rz6/control_point_table/volumetric_slices_upload";
  ASSERT_TRUE(test::wait_until([&] { return device.value(upload + "/decompress_state") == "\"error\""; }));
  EXPECT_EQ(filesystem::read_file(device.file("/root/config/archive/volumetric_slices.tar.gz")), "archive");

  // Each check that sees the error re-sends, until two re-sends happened.
  for (int round = 0; round < 5; ++round) {
    rz6().decompress_state.fromJSON("\"error\"");
    rz6().checkVolumetricSlices();
    EXPECT_FALSE(rz6().volumetric_slices_ok.value.get());
    std::this_thread::sleep_for(std::chrono::milliseconds(Client::kResendDelayMs + 100));
    drain(rz6());
  }
  EXPECT_EQ(rz6().preupload_retries.value.get(), 2u);
  EXPECT_TRUE(test::wait_until([&] { return device.writes(upload).size() == 6; }));
  EXPECT_EQ(device.writes(upload + "/delete_button").size(), 4u);
  EXPECT_EQ(device.writes(upload).size(), 6u);  // the first send and two re-sends
}

TEST_F(LkuMapManagerTest, PressesWriteTrueThenFalseAndAFailedPressNothingMore) {
  sim::RoomDevice device("rz6", "/rz6", "motion_controller");
  EXPECT_TRUE(map_manager::press_remote_button(rz6().qnet_client, "/rz6/motion_controller/start_button"));
  EXPECT_TRUE(test::wait_until([&] { return device.writes("/rz6/motion_controller/start_button").size() == 2; }));
  EXPECT_EQ(device.writes("/rz6/motion_controller/start_button"), (std::vector<std::string>{"true", "false"}));
  ASSERT_TRUE(test::wait_until([&] { return device.value("/rz6/motion_controller/state") == "\"dosing\""; }));

  device.setRefused(true);
  rz6().qnet_client.closeFiles();
  bool pressed = true;
  EXPECT_FALSE(map_manager::press_remote_button(rz6().qnet_client, "/rz6/motion_controller/stop_button", pressed));
  EXPECT_FALSE(pressed);
  device.setRefused(false);
  EXPECT_TRUE(device.writes("/rz6/motion_controller/stop_button").empty());

  bool permit = false;
  EXPECT_TRUE(map_manager::read_remote_bool(rz6().qnet_client, "/rz6/motion_controller/ready_permit", permit));
  EXPECT_TRUE(permit);
  EXPECT_FALSE(map_manager::read_remote_bool(rz6().qnet_client, "/rz6/none", permit));
  EXPECT_TRUE(map_manager::write_remote_string(rz6().qnet_client, "/rz6/control_point_table/volumetric_directory_name", "a\"b"));
  EXPECT_EQ(device.value("/rz6/control_point_table/volumetric_directory_name"), "\"a\\\"b\"");

  // Unreachable, a forwarded press does nothing.
  rz6().pressRemoteReset();
  EXPECT_TRUE(device.writes("/rz6/motion_controller/reset_button").empty());
}

TEST_F(LkuMapManagerTest, ReachabilityNeedsEnabledClientsAndAConnectedLink) {
  Client& client = rz6();
  EXPECT_FALSE(client.isReachable());  // "connected" never set
  connect(client);
  EXPECT_TRUE(client.isReachable());
  client.enabled.value.set(false);
  EXPECT_FALSE(client.isReachable());
  EXPECT_FALSE(client.isEnabled());
  client.enabled.value.set(true);
  product->map_manager.clients_enabled.value.set(false);
  EXPECT_FALSE(client.isReachable());
  // The link stays as it was.
  EXPECT_TRUE(client.websocket_client.connected.value.get());
}

TEST_F(LkuMapManagerTest, ConnectingLearnsTheDevicesAddress) {
  sim::RoomDevice device("rz6", "/rz6", "motion_controller");
  rz6().websocket_client.server_ip_address.value.set("");
  rz6().connectDevice();
  EXPECT_EQ(rz6().websocket_client.server_ip_address.value.get(), "127.0.0.1");

  // Unreadable: the address stays.
  device.setRefused(true);
  rz6().qnet_client.closeFiles();
  rz6().websocket_client.server_ip_address.value.set("bad");
  rz6().connectDevice();
  EXPECT_EQ(rz6().websocket_client.server_ip_address.value.get(), "bad");
  device.setRefused(false);
}

TEST_F(LkuMapManagerTest, JobsRunOnTheWorkerInPostingOrder) {
  std::vector<int> order;
  std::atomic<bool> onWorker{true};
  const auto worker = std::this_thread::get_id();
  (void)worker;
  std::thread::id first;
  for (int i = 0; i < 20; ++i)
    rz6().postToWorker([&, i] {
      if (i == 0) first = std::this_thread::get_id();
      else if (std::this_thread::get_id() != first) onWorker = false;
      order.push_back(i);
    });
  drain(rz6());
  EXPECT_TRUE(onWorker.load());
  EXPECT_NE(first, std::this_thread::get_id());
  ASSERT_EQ(order.size(), 20u);
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
}

}  // namespace
