// The room control interface's device clients against simulated room
// devices standing behind "net/<host>" under the device root.

#include "products/LKUMapManager.h"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <algorithm>
#include <cctype>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/subs/JSONSubscriptionSession.h"
#include "core/table/ControlPointTable.h"
#include "products/LKU.h"
#include "sim/Machine.h"
#include "sim/MachineConfig.h"
#include "sim/RoomDevice.h"
#include "std/filesystem.h"
#include "std/sha256.h"
#include "support/CapturedOutput.h"
#include "support/CommandAnswers.h"
#include "support/DeviceRoot.h"
#include "ProductUnderRoot.h"
#include "support/WaitUntil.h"
#include "web/HttpClient.h"
#include "web/QVAWebsocketClient.h"

namespace {

using Client = LKUMapManager::DeviceQnetClient;
using namespace std::chrono_literals;

// The time stamps of an "update" text, which differ between two servers.
std::string lku_without_stamps(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == ',' && i + 1 < text.size() && std::isdigit(static_cast<unsigned char>(text[i + 1]))) {
      std::size_t end = i + 1;
      while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
      if (end < text.size() && text[end] == ']') {
        out += ",T";
        i = end - 1;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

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

  // The client's live-data link to the device's own server, its address
  // learnt from the device as the client does when it has none.
  void link(Client& client, const sim::RoomDevice& device) {
    client.websocket_client.server_port.value.set(static_cast<unsigned short>(device.port()));
    client.websocket_client.server_ip_address.value.set("");
    client.websocket_client.update_delay.value.set(20u);
    client.enabled.value.set(true);
    client.connectDevice();
    ASSERT_TRUE(test::wait_until([&] { return client.isReachable(); }, 20s));
  }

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
  // The link's own answer to the new address is given first.
  drainLink();
  rz6().websocket_client.info_message.value.set("");
  rz6().connectDevice();
  EXPECT_EQ(rz6().websocket_client.server_ip_address.value.get(), "bad");
  // The connection was still attempted, with the address it has.
  EXPECT_EQ(rz6().websocket_client.info_message.value.get(), "Invalid IP");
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

TEST_F(LkuMapManagerTest, TheDevicesUpdatesReadAsTheProgramsOwnSessionWritesThem) {
  // Values of the program's tree and the same values on the device, under
  // the same paths.
  Client& client = rz6();
  client.state.value.set("dosing");
  client.start_permit.value.set(true);
  client.configuration_upload_state.value.set(2);
  client.configuration_upload_hash.value.set("ab\"c");
  const std::vector<std::pair<const IOBase*, std::string>> values = {
      {&client.state, "\"dosing\""},
      {&client.start_permit, "true"},
      {&client.configuration_upload_state, "2"},
      {&client.configuration_upload_hash, "\"ab\\\"c\""},
  };
  sim::RoomDevice device("rz6", "/rz6", "motion_controller");
  std::string subscribe = R"({"event": "subscribe", "data":{)";
  for (const auto& [io, json] : values) {
    device.publish(io->getPath(), json);
    if (subscribe.back() != '{') subscribe += ",";
    subscribe += "\"" + io->getPath() + "/value\": false";
  }
  subscribe += "}}";
  // Never set on either side: reported by neither.
  subscribe.insert(subscribe.size() - 2, ",\"" + client.decompress_state.getPath() + "/value\": false");

  JSONSubscriptionSession session;
  std::vector<std::string> sent;
  session.writer_lambda = [&sent](StringView text, bool) { sent.push_back(text.str()); };
  session.parseIncomingMessage(StringView(subscribe));
  session.parseIncomingMessage(StringView(std::string(QVAWebsocketClient::kGetMessage)));
  session.parseIncomingMessage(StringView(std::string(QVAWebsocketClient::kGetMessage)));
  ASSERT_EQ(sent.size(), 2u);

  test::WebsocketConnection connection(static_cast<unsigned short>(device.port()));
  ASSERT_TRUE(connection.isOpen());
  ASSERT_TRUE(connection.send(subscribe));
  ASSERT_TRUE(connection.send(QVAWebsocketClient::kGetMessage));
  const std::string first = connection.receive();
  ASSERT_TRUE(connection.send(QVAWebsocketClient::kGetMessage));
  const std::string second = connection.receive();

  EXPECT_NE(first.find("\"" + client.state.getPath() + "/value\":[[\"dosing\","), std::string::npos) << first;
  EXPECT_EQ(lku_without_stamps(first), lku_without_stamps(sent[0]));
  // Nothing changed: both answer with an empty update.
  EXPECT_EQ(second, sent[1]);
  EXPECT_EQ(second, R"({"event": "update", "data":{}})");
}

TEST_F(LkuMapManagerTest, ALiveLinkToTheDeviceFeedsTheMirrorsAndFollowsTheDevicePath) {
  sim::RoomDevice device("rz6", "/rz6", "motion_controller");
  // A link that says nothing for a second is taken for lost.
  rz6().websocket_client.connection_timeout.value.set(1u);
  EXPECT_EQ(device.value("/net/primary_address_message"), "\"127.0.0.1\"");
  link(rz6(), device);
  EXPECT_EQ(rz6().websocket_client.server_ip_address.value.get(), "127.0.0.1");
  EXPECT_TRUE(test::wait_until([&] { return device.openLinks() >= 1; }));

  device.publish("/rz6/motion_controller/state", "\"paused\"");
  device.publish("/rz6/control_point_table/points_load_state", "2");
  EXPECT_TRUE(test::wait_until([&] { return rz6().state.value.get() == "paused"; }, 10s));
  EXPECT_TRUE(test::wait_until([&] { return rz6().points_upload_state.value.get() == 2; }, 10s));
  EXPECT_TRUE(rz6().start_permit.value.get());

  // Another device path: the link follows the new paths only.
  device.publish("/nz8/motion_controller/state", "\"completed\"");
  rz6().device_path.value.set("/nz8");
  EXPECT_TRUE(test::wait_until([&] { return rz6().state.value.get() == "completed"; }, 10s));
  device.publish("/rz6/motion_controller/state", "\"dosing\"");
  device.publish("/nz8/offset_correction/collecting", "true");
  EXPECT_TRUE(test::wait_until([&] { return rz6().zeroing.value.get(); }, 10s));
  EXPECT_EQ(rz6().state.value.get(), "completed");

  // A refused device makes the client unreachable once its link falls
  // silent: an upload sends nothing.
  this->device.write("/root/config/control/rz6_config.xml", "<x/>");
  rz6().configuration_upload.target.value.set("/root/config/control/rz6_config.xml");
  device.setRefused(true);
  EXPECT_EQ(device.openLinks(), 0);
  ASSERT_TRUE(test::wait_until([&] { return !rz6().isReachable(); }, 30s));
  rz6().config_ok.value.set(true);
  rz6().configuration_upload.value.set(true);
  drain(rz6());
  EXPECT_TRUE(rz6().config_ok.value.get());
  EXPECT_FALSE(rz6().uploading.value.get());
  EXPECT_TRUE(device.allWrites().empty());
  EXPECT_EQ(device.openLinks(), 0);
}

TEST_F(LkuMapManagerTest, ADroppedLinkIsReplacedOnceTheLinkFallsSilent) {
  sim::RoomDevice device("rz6", "/rz6", "motion_controller");
  rz6().websocket_client.connection_timeout.value.set(1u);
  link(rz6(), device);
  const auto replaced = rz6().websocket_client.reconnect_count.value.get();
  device.dropLinks();
  EXPECT_EQ(device.openLinks(), 0);
  ASSERT_TRUE(test::wait_until([&] { return rz6().websocket_client.reconnect_count.value.get() > replaced; }, 30s));
  EXPECT_TRUE(test::wait_until([&] { return rz6().isReachable() && device.openLinks() == 1; }, 20s));
  device.publish("/rz6/motion_controller/state", "\"stopped\"");
  EXPECT_TRUE(test::wait_until([&] { return rz6().state.value.get() == "stopped"; }, 10s));
}

TEST_F(LkuMapManagerTest, TheDevicesControllerAnswersTheForwardedButtons) {
  sim::RoomDevice device("rz6", "/rz6", "motion_controller");
  const std::string state = "/rz6/motion_controller/state";
  const auto shows = [&](const char* text) {
    return test::wait_until([&] { return device.value(state) == std::string("\"") + text + "\""; }, 10s);
  };
  connect(rz6());
  device.setRunMs(100000);
  rz6().postPressRemoteStart();
  EXPECT_TRUE(shows("dosing"));
  rz6().postPressRemotePause();
  EXPECT_TRUE(shows("paused"));
  rz6().postPressRemoteStop();
  EXPECT_TRUE(shows("stopped"));
  rz6().postPressRemoteReset();
  EXPECT_TRUE(shows("ready"));
  // A revoked stopping permit stops the run; without the ready permit the
  // controller holds back.
  rz6().postPressRemoteStart();
  EXPECT_TRUE(shows("dosing"));
  device.setPermits(true, false);
  EXPECT_TRUE(shows("stopped"));
  EXPECT_EQ(device.value("/rz6/motion_controller/stopping_permit"), "false");
  device.setPermits(false, true);
  rz6().postPressRemoteStart();
  EXPECT_TRUE(shows("locked"));
  device.setPermits(true, true);
  device.setRunMs(50);
  rz6().postPressRemoteStart();
  EXPECT_TRUE(shows("completed"));
  drain(rz6());
  EXPECT_EQ(device.writes("/rz6/motion_controller/start_button"),
            (std::vector<std::string>{"true", "false", "true", "false", "true", "false", "true", "false"}));
}

TEST_F(LkuMapManagerTest, AForwardedArchiveIsCheckedByItsHashAndDecompressState) {
  sim::RoomDevice device("rz6", "/rz6", "motion_controller");
  const std::string archive = "slices";
  this->device.write("/root/config/archive/volumetric_slices.tar.gz", archive);
  product->control_point_table.volumetric_slices_upload.file_hash.value.set(sha256_hex(archive));
  link(rz6(), device);
  rz6().startVolumetricUpload(false);
  drain(rz6());
  EXPECT_TRUE(test::wait_until([&] { return rz6().decompress_state.value.get() == "completed"; }, 10s));
  EXPECT_TRUE(test::wait_until([&] { return rz6().volumetric_slices_upload_hash.value.get() == sha256_hex(archive); }, 10s));
  rz6().runChecks();
  EXPECT_TRUE(rz6().volumetric_slices_ok.value.get());

  // A device that stores another file than it was sent.
  device.setWrongHash(true);
  rz6().startVolumetricUpload(false);
  drain(rz6());
  EXPECT_TRUE(test::wait_until([&] { return rz6().volumetric_slices_upload_hash.value.get() == "0000"; }, 10s));
  rz6().runChecks();
  EXPECT_FALSE(rz6().volumetric_slices_ok.value.get());
  EXPECT_EQ(rz6().error.value.get(), "Multi Points Checksum");
  // Its delete button marks the archive deleted.
  rz6().postDeleteRemoteVolumetricSlices();
  EXPECT_TRUE(test::wait_until([&] { return rz6().decompress_state.value.get() == "deleted"; }, 10s));
}

TEST_F(LkuMapManagerTest, ChecksTouchNoRemoteFile) {
  // A host name that every Qnet access refuses with a log line.
  rz6().qnet_client.hostname.value.set("no/host");
  connect(rz6());
  rz6().configuration_upload_state.fromJSON("2");
  rz6().decompress_state.fromJSON("\"completed\"");
  test::CapturedOutput output;
  for (int round = 0; round < 3; ++round) rz6().runChecks();
  EXPECT_EQ(lku_error_lines(output.text()), 0) << output.text();
  // The last check's failure: no slices hash was received.
  EXPECT_EQ(rz6().error.value.get(), "Multi Points Checksum");
  EXPECT_FALSE(rz6().config_ok.value.get());
}

TEST_F(LkuMapManagerTest, UnsafeTargetsStartNoShell) {
  sim::RoomDevice device("rz6", "/rz6", "motion_controller");
  test::CommandAnswers answers;
  answers.hold("");
  connect(rz6());
  rz6().qnet_client.hostname.value.set("x;touch${IFS}/tmp/lku_owned");
  rz6().uploadConfiguration();
  rz6().qnet_client.hostname.value.set("rz6");
  rz6().configuration_upload.target.value.set("/root/config/a;touch /tmp/lku_owned");
  rz6().uploadConfiguration();
  this->device.write("/root/config/control/ok.xml", "<x/>");
  rz6().configuration_upload.target.value.set("/root/config/control/ok.xml");
  rz6().uploadConfiguration();
  EXPECT_EQ(filesystem::read_file(device.file("/root/config/control/control_point_config.xml")), "<x/>");
  EXPECT_TRUE(answers.held().empty());
}

// Rebinding while the link delivers updates on the shared context and the
// control loop checks the mirrors (run under `make tsan`): every value the
// mirrors show is one the device published, and the last one of the final
// path arrives.
TEST_F(LkuMapManagerTest, RebindingWhileTheLinkDeliversLosesAndTearsNoValue) {
  sim::RoomDevice device("rz6", "/rz6", "motion_controller");
  link(rz6(), device);
  const std::vector<std::string> texts = {"ready", "dosing", "completed", "stopped", "paused", "locked"};
  std::atomic<bool> done{false};
  std::thread publisher([&] {
    for (unsigned i = 0; !done.load(); ++i) {
      for (const char* path : {"/rz6", "/nz8"}) {
        device.publish(std::string(path) + "/motion_controller/state", "\"" + texts[i % texts.size()] + "\"");
        device.publish(std::string(path) + "/control_point_table/configuration_load_state", std::to_string(i % 3));
      }
      std::this_thread::sleep_for(2ms);
    }
  });
  std::atomic<int> foreign{0};
  std::thread control_loop([&] {
    while (!done.load()) {
      rz6().runChecks();
      const std::string shown = rz6().state.value.get();
      if (std::find(texts.begin(), texts.end(), shown) == texts.end()) ++foreign;
      if (rz6().configuration_upload_state.value.get() > 2) ++foreign;
    }
  });
  for (int i = 0; i < 40; ++i) {
    rz6().device_path.value.set(i % 2 ? "/nz8" : "/rz6");
    std::this_thread::sleep_for(10ms);
  }
  done = true;
  publisher.join();
  control_loop.join();
  EXPECT_EQ(foreign.load(), 0);

  // Settled on "/rz6": its last value arrives, and the other path's do not.
  rz6().device_path.value.set("/rz6");
  device.publish("/nz8/motion_controller/state", "\"paused\"");
  device.publish("/rz6/motion_controller/state", "\"locked\"");
  EXPECT_TRUE(test::wait_until([&] { return rz6().state.value.get() == "locked"; }, 10s));
  drainLink();
  EXPECT_EQ(rz6().websocket_client.client->subscriptions().front().first,
            "/rz6/control_point_table/configuration_upload/file_hash/value");
}

TEST(LkuRoomDevices, TheSimulatedMachineRunsTheDevicesOfItsDocument) {
  test::DeviceRoot root;
  std::string text;
  {
    test::CapturedOutput output;
    sim::Machine machine(sim::MachineConfig::parse(R"({"room_devices": [
        {"host": "rz6", "device_path": "/rz6", "controller_name": "motion_controller"},
        {"host": "nz8", "device_path": "/nz8", "port": 0},
        {"host": "a/b", "device_path": "/x"},
        {"host": "..", "device_path": "/x"},
        {"host": "ey730", "device_path": "/ey730/../.."},
        {"host": "vz5", "device_path": "/vz5", "controller_name": "a/b"},
        {"device_path": "/vz5"}]})",
                                                   nullptr));
    text = output.text();
    sim::RoomDevice* rz6 = machine.roomDevice("rz6");
    ASSERT_NE(rz6, nullptr);
    EXPECT_EQ(rz6->controller(), "motion_controller");
    ASSERT_NE(machine.roomDevice("nz8"), nullptr);
    EXPECT_EQ(machine.roomDevice("nz8")->controller(), "dose_controller");
    for (const char* host : {"a/b", "..", "ey730", "vz5"}) EXPECT_EQ(machine.roomDevice(host), nullptr) << host;
    EXPECT_EQ(filesystem::read_file(root.path("/net/rz6/io/net/primary_address_message/value.json")), "\"127.0.0.1\"");
    EXPECT_EQ(filesystem::read_file(root.path("/net/rz6/io/rz6/motion_controller/state/value.json")), "\"ready\"");

    test::WebsocketConnection connection(static_cast<unsigned short>(rz6->port()));
    ASSERT_TRUE(connection.isOpen());
    ASSERT_TRUE(connection.send(R"({"event": "subscribe", "data":{"/rz6/motion_controller/state/value": false}})"));
    ASSERT_TRUE(connection.send(QVAWebsocketClient::kGetMessage));
    EXPECT_EQ(lku_without_stamps(connection.receive()),
              R"({"event": "update", "data":{"/rz6/motion_controller/state/value":[["ready",T]]}})");
  }
  EXPECT_EQ(lku_error_lines(text), 5) << text;
  // Gone with the machine.
  EXPECT_FALSE(filesystem::exists(root.path("/net/rz6")));
}

}  // namespace
