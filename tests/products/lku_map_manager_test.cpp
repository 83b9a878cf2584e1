// The room control interface's device clients against simulated room
// devices standing behind "net/<host>" under the device root.

#include "products/LKUMapManager.h"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <algorithm>
#include <cctype>
#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/subs/JSONSubscriptionSession.h"
#include "formats/HTML.h"
#include "support/StopAndDestroy.h"
#include "core/table/ControlPointTable.h"
#include "products/LKU.h"
#include "sim/Machine.h"
#include "sim/MachineConfig.h"
#include "sim/RoomDevice.h"
#include "sim/RoomWiring.h"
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
  // Drops a stamp by its shape: a comma, digits and a closing bracket. So [["dosing",1234]]
  // becomes [["dosing",T]], while a plain number value as in [[2,1234]] keeps its 2, because no
  // comma stands before it.
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The cast to unsigned char is needed because isdigit is undefined for a negative char, which
    // a byte of non-ASCII text can be.
    if (text[i] == ',' && i + 1 < text.size() && std::isdigit(static_cast<unsigned char>(text[i + 1]))) {
      std::size_t end = i + 1;
      while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
      if (end < text.size() && text[end] == ']') {
        out += ",T";
        // Leaves i on the last digit, so that the loop's own increment lands on the bracket and
        // copies it. Digits that are not followed by a bracket fall through and are copied
        // unchanged, comma included.
        i = end - 1;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

// Counts occurrences of the marker and not line breaks: two markers in one line give 2, and an
// empty text gives 0. The search resumes one character after each hit.
int lku_error_lines(const std::string& text) {
  int count = 0;
  for (std::size_t at = text.find("Error: "); at != std::string::npos; at = text.find("Error: ", at + 1)) ++count;
  return count;
}

// The tests work with two different "devices". The inherited member is the program's own device
// root, while many tests declare a local sim::RoomDevice of the same name for the remote side.
// That is why they write this->device when they put a source file under the program's root.
struct LkuMapManagerTest : test::ProductUnderRoot<LKU> {
  LkuMapManagerTest() : ProductUnderRoot("lku", {"lku_pru0", "lku_pru1"}) {}

  void SetUp() override {
    ProductUnderRoot::SetUp();
    // No client links on its own: the tests say when a device is connected.
    VTree configuration;
    // The list has eight of the nine clients. The VZ5 is left out because it is disabled by
    // default, as the test of the defaults checks.
    for (const char* name : {"device_torva_1_x_client", "device_torva_1_y_client", "device_torva_2_x_client",
                             "device_torva_2_y_client", "device_ey730_1_client", "device_ey730_2_client",
                             "device_nz8_client", "device_rz6_client"}) {
      const std::string client = std::string("map_manager/") + name;
      configuration.set(client + "/enabled/value", "false");
      // Keeps a link that was merely marked as connected from being taken for lost during a test.
      // The tests that want a lost link set this to 1 themselves.
      configuration.set(client + "/websocket_client/connection_timeout/value", "1000000");
      configuration.set(client + "/websocket_client/server_ip_address/value", "127.0.0.1");
    }
    // The configuration has to be complete at this point, as it is handed over here; an entry
    // added to the tree afterwards would not be part of what is passed on.
    startCountingPeriodChanges(configuration);
  }

  Client& rz6() { return product->map_manager.device_rz6_client; }

  // The client's live-data link to the device's own server, its address
  // learnt from the device as the client does when it has none.
  void link(Client& client, const sim::RoomDevice& device) {
    // Each simulated device serves its live data on a port of its own, so the client must be told
    // the port before it connects.
    client.websocket_client.server_port.value.set(static_cast<unsigned short>(device.port()));
    // SetUp gave the client a fixed address. Emptying it makes connectDevice() read the address
    // from the device's primary_address_message.
    client.websocket_client.server_ip_address.value.set("");
    client.websocket_client.update_delay.value.set(20u);
    // Must come before the wait below: isReachable() stays false for a client that is not enabled,
    // however well its link works.
    client.enabled.value.set(true);
    client.connectDevice();
    // A failed ASSERT in a helper returns from the helper and not from the test that called it;
    // the test is marked as failed but goes on.
    ASSERT_TRUE(test::wait_until([&] { return client.isReachable(); }, 20s));
  }

  // Reachable without a link, as when the link reports connected.
  void connect(Client& client) {
    // This clock gives the same instant on each call, so no silence builds up on a link that
    // exists as a flag alone. No messages arrive by themselves after this: tests that use
    // connect() feed the mirrors through update() or fromJSON().
    client.websocket_client.clock = [] { return WebsocketClientNode::TimePoint(); };
    client.websocket_client.connected.value.set(true);
    client.enabled.value.set(true);
  }

  // A live-data update of the device for the path, on the link's thread.
  void update(Client& client, const std::string& path, const std::string& json) {
    // Builds one update message around the path and the value. The path
    // "/rz6/motion_controller/state/value" with the json "\"dosing\"" gives
    // {"event":"update","data":{"/rz6/motion_controller/state/value":[["dosing",1]]}}. The caller
    // passes finished JSON, so a string needs its own quotes. The lambda holds its arguments by
    // reference, which is why the helper waits for it to finish.
    std::atomic<bool> done{false};
    boost::asio::post(product->map_manager.shared_context.ioContext(), [&] {
      client.websocket_client.parseMessage(R"({"event":"update","data":{")" + path + R"(":[[)" + json + ",1]]}}");
      done = true;
    });
    ASSERT_TRUE(test::wait_until([&] { return done.load(); }));
  }

  // Waits until every job queued on the client's worker so far has run.
  void drain(Client& client) {
    // Works because the worker runs its jobs in posting order: once this marker has run, the
    // earlier ones are done. It says nothing about a job that is to be posted later after a delay,
    // nor about the device's reaction to what was written, so tests wait for those separately.
    std::atomic<bool> done{false};
    client.postToWorker([&] { done = true; });
    ASSERT_TRUE(test::wait_until([&] { return done.load(); }));
  }
  // The same marker for the link's side. A changed device path takes effect on the shared context,
  // so subscriptions are looked at after this call and not right after the set.
  void drainLink() {
    std::atomic<bool> done{false};
    boost::asio::post(product->map_manager.shared_context.ioContext(), [&] { done = true; });
    ASSERT_TRUE(test::wait_until([&] { return done.load(); }));
  }
};

// Pins what an unconfigured room shows and where its clients point. The targets are checked to be
// "protected" because a changed host, path, controller name or upload source would redirect
// commands and files to something else.
TEST_F(LkuMapManagerTest, ClientsHaveTheRoomsDefaultsAndProtectedTargets) {
  LKUMapManager& manager = product->map_manager;
  EXPECT_EQ(product->label.get(), "LKU");
  EXPECT_EQ(manager.label.get(), "Controller Manager");
  EXPECT_TRUE(manager.clients_enabled.value.get());
  // A sample of the clients, chosen to cover both controller names and the two EY730 clients,
  // which share a host name and a device path and differ in their upload source.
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
    // The listed members have different types, so they are gathered as Vertex pointers and cast
    // back to IOBase to read their permissions. An entry added here must derive from IOBase, or
    // the static_cast is undefined.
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
  // The eight clients that SetUp configures and the VZ5.
  EXPECT_EQ(manager.clients().size(), 9u);
}

// isWritable() is false for a mirror, yet the device's value still gets in: fromJSON() takes it as
// bare JSON such as true, 2 or a quoted string, and the link's updates take the same values by
// path.
TEST_F(LkuMapManagerTest, MirrorsTakeBareDeviceValuesAlthoughReadOnly) {
  EXPECT_FALSE(rz6().zeroing.isWritable());
  rz6().timeslice_store_committed.fromJSON("true");
  EXPECT_TRUE(rz6().timeslice_store_committed.value.get());
  rz6().configuration_upload_state.fromJSON("2");
  EXPECT_EQ(rz6().configuration_upload_state.value.get(), 2);

  // The link's updates reach the mirror of their path only.
  update(rz6(), "/rz6/motion_controller/state/value", "\"dosing\"");
  update(rz6(), "/rz6/motion_controller/ready_permit/value", "true");
  // No mirror is bound to this path. The update has to pass without an effect on the mirrors that
  // were set just before, which the next two checks read.
  update(rz6(), "/rz6/unbound/value", "true");
  EXPECT_EQ(rz6().state.value.get(), "dosing");
  EXPECT_TRUE(rz6().start_permit.value.get());
  // Zeroing turns the zero-offset button's spinner.
  update(rz6(), "/rz6/offset_correction/collecting/value", "true");
  EXPECT_TRUE(rz6().zero_offset_button.spinning.value.get());
}

// A device path is the prefix of everything a client exchanges with its device. One set must
// therefore move the subscriptions, the binding from path to mirror, the command paths and the
// zero-offset button together; a client left half on the old path would show one device and
// command another.
TEST_F(LkuMapManagerTest, ANewDevicePathMovesSubscriptionsMirrorsAndCommands) {
  drainLink();
  auto subscriptions = rz6().websocket_client.client->subscriptions();
  // The list has a fixed order, which the checks by position rely on: the configuration's hash is
  // first and the ready permit has index 6. A mirror added or moved in the client changes these
  // numbers.
  ASSERT_EQ(subscriptions.size(), 11u);
  EXPECT_EQ(subscriptions.front().first, "/rz6/control_point_table/configuration_upload/file_hash/value");
  EXPECT_EQ(subscriptions[6].first, "/rz6/motion_controller/ready_permit/value");
  EXPECT_FALSE(subscriptions.front().second);

  rz6().device_path.value.set("/nz8");
  drainLink();
  subscriptions = rz6().websocket_client.client->subscriptions();
  ASSERT_EQ(subscriptions.size(), 11u);
  for (const auto& [path, buffered] : subscriptions) {
    // rfind with position 0 can match at the very start and nowhere else, so a result of 0 means
    // "begins with /nz8/".
    EXPECT_EQ(path.rfind("/nz8/", 0), 0u) << path;
    EXPECT_FALSE(buffered);
  }
  EXPECT_EQ(rz6().remotePaths().start, "/nz8/motion_controller/start_button");
  EXPECT_EQ(rz6().remotePaths().slices_upload, "/nz8/control_point_table/volumetric_slices_upload");
  EXPECT_EQ(rz6().zero_offset_button.client_button_path.value.get(), "/nz8/offset_correction/sequence/start_button");
  // The old path has no mirror any more, so its "paused" is dropped and the state keeps the
  // default "ready". The same kind of update under the new path is taken.
  update(rz6(), "/rz6/motion_controller/state/value", "\"paused\"");
  EXPECT_EQ(rz6().state.value.get(), "ready");
  update(rz6(), "/nz8/motion_controller/state/value", "\"completed\"");
  EXPECT_EQ(rz6().state.value.get(), "completed");

  // The zero-offset press reaches the new device.
  sim::RoomDevice device("rz6", "/nz8", "motion_controller");
  // The simulated device answers to the host name "rz6" but has its tree under "/nz8": the host
  // and the device path are set independently of each other.
  connect(rz6());
  rz6().postPressZeroOffset();
  drain(rz6());
  EXPECT_TRUE(test::wait_until([&] { return device.writes("/nz8/offset_correction/sequence/start_button").size() == 2; }));
  // A press is two writes, "true" and then "false". The wait for two writes comes first, since the
  // device sees them one after the other and an early comparison could find the first one alone.
  EXPECT_EQ(device.writes("/nz8/offset_correction/sequence/start_button"), (std::vector<std::string>{"true", "false"}));
  EXPECT_TRUE(test::wait_until([&] { return device.value("/nz8/offset_correction/collecting") == "true"; }));
}

// A refused value has to leave the last good target in force as a whole. After each refusal the
// test compares the command path and the first subscription with what they were, and at the end it
// checks that the device received no write at all.
TEST_F(LkuMapManagerTest, UnsafeTargetsAreRefusedAndChangeNothing) {
  sim::RoomDevice device("rz6", "/rz6", "motion_controller");
  connect(rz6());
  drainLink();
  const auto before = rz6().remotePaths().start;
  // In turn: a path that climbs to a parent folder, one without the leading slash, one with an
  // empty segment and one with a space.
  for (const char* path : {"/nz8/../../root", "nz8", "/nz8//x", "/nz8/a b"}) {
    // A new capture in each round, so that the count of one error line belongs to this path alone.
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
    // The capture starts after the host name is set, so the lines counted are those of the press.
    // A press can touch the device more than once, hence at least one line instead of exactly one.
    test::CapturedOutput output;
    rz6().pressRemoteStart();
    EXPECT_GE(lku_error_lines(output.text()), 1) << host;
  }
  // Restored before the uploads below. With a bad host they would be refused for the host, and the
  // check of the upload source would show nothing.
  rz6().qnet_client.hostname.value.set("rz6");
  // An upload source outside the device root, or a folder, is not sent.
  const std::string device_dir_file_ = device.file("/root/config/control/control_point_config.xml");
  // The first source leaves the device root through its parent folder, the second one names a
  // folder instead of a file.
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

// Follows one upload from the press to the verdict: the press clears config_ok, the worker copies
// the file and presses the device's own upload button, the device loads it and reports a hash and
// a load state, and runChecks() compares these with the local hash.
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
  // Read before drain(): the flag falls inside the press itself, before the worker has sent
  // anything. An old "ok" can thus not be shown while a new file is on its way.
  EXPECT_FALSE(rz6().config_ok.value.get());
  drain(rz6());
  EXPECT_FALSE(rz6().uploading.value.get());
  // The device stores the file under one fixed name, control_point_config.xml, although the source
  // was called rz6_config.xml.
  EXPECT_EQ(filesystem::read_file(device.file("/root/config/control/control_point_config.xml")), xml);
  EXPECT_TRUE(test::wait_until([&] { return device.writes("/rz6/control_point_table/configuration_upload").size() == 2; }));
  EXPECT_EQ(device.writes("/rz6/control_point_table/configuration_upload"), (std::vector<std::string>{"true", "false"}));
  ASSERT_TRUE(test::wait_until([&] { return device.value("/rz6/control_point_table/configuration_load_state") == "2"; }));
  // The device's values are JSON text, so the hash arrives in quotes; the local digest is compared
  // without them.
  EXPECT_EQ(device.value("/rz6/control_point_table/configuration_upload/file_hash"), "\"" + sha256_hex(xml) + "\"");
  // The local digest, as the root's general context computes it after a press.
  rz6().configuration_upload.file_hash.value.set(sha256_hex(xml));

  // The check judges the mirrored values only.
  rz6().configuration_upload_hash.fromJSON(device.value("/rz6/control_point_table/configuration_upload/file_hash"));
  rz6().configuration_upload_state.fromJSON(device.value("/rz6/control_point_table/configuration_load_state"));
  rz6().runChecks();
  EXPECT_TRUE(rz6().config_ok.value.get());
}

// The configuration needs both a matching hash and load state 2, the points need load state 2
// alone. The error text names the check that failed last and is not cleared by a later success.
TEST_F(LkuMapManagerTest, ChecksGiveTheirErrorTextsAndKeepTheLastOne) {
  connect(rz6());
  // Whatever the local hash is at this point, it is echoed back as the device's. The comparison of
  // the hashes then passes, and the load state alone decides: 1 fails, 2 passes.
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
  // The load state is still 2 here, so the failure can come from the hash alone.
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
  // The state is back at 2, which would pass. That points_ok stays false shows that runChecks()
  // skipped the client instead of judging it.
  product->map_manager.clients_enabled.value.set(false);
  rz6().runChecks();
  EXPECT_FALSE(rz6().points_ok.value.get());
}

// A client that has received no hash must not count as matching, even when the load state says 2.
// The check is called directly, so the client does not have to be connected.
TEST_F(LkuMapManagerTest, MissingRemoteHashIsAChecksumError) {
  rz6().configuration_upload_state.fromJSON("2");
  rz6().checkConfiguration();
  EXPECT_EQ(rz6().error.value.get(), "Config Checksum");
}

// The chain under test: a decompress state of "error" makes the check withdraw
// volumetric_slices_ok, press the device's delete button and send the archive again after a delay.
// A counter ends this after two repeats, so that a device that cannot unpack the archive is not
// sent it forever.
TEST_F(LkuMapManagerTest, AFailedDecompressIsDeletedAndResentTwice) {
  sim::RoomDevice device("rz6", "/rz6", "motion_controller");
  device.setDecompressError(true);
  this->device.write("/root/config/archive/volumetric_slices.tar.gz", "archive");
  connect(rz6());
  rz6().startVolumetricUpload(false);
  drain(rz6());
  const std::string upload = "/rz6/control_point_table/volumetric_slices_upload";
  // The device reports its failure in its own time after the worker is done, so drain() is not
  // enough here.
  ASSERT_TRUE(test::wait_until([&] { return device.value(upload + "/decompress_state") == "\"error\""; }));
  EXPECT_EQ(filesystem::read_file(device.file("/root/config/archive/volumetric_slices.tar.gz")), "archive");

  // Each check that sees the error re-sends, until two re-sends happened.
  for (int round = 0; round < 5; ++round) {
    // The mirror is fed by hand, because connect() sets up no live link that would bring the
    // device's state.
    rz6().decompress_state.fromJSON("\"error\"");
    rz6().checkVolumetricSlices();
    EXPECT_FALSE(rz6().volumetric_slices_ok.value.get());
    // The repeat is not posted to the worker until its delay has passed. The sleep outlasts that
    // delay by 100 ms, and drain() then waits for the repeated upload itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(Client::kResendDelayMs + 100));
    drain(rz6());
  }
  EXPECT_EQ(rz6().preupload_retries.value.get(), 2u);
  EXPECT_TRUE(test::wait_until([&] { return device.writes(upload).size() == 6; }));
  // Two deletions of two writes each, "true" and "false", make 4. In the same way the three sends
  // make 6 writes on the upload button.
  EXPECT_EQ(device.writes(upload + "/delete_button").size(), 4u);
  EXPECT_EQ(device.writes(upload).size(), 6u);  // the first send and two re-sends
}

// These helpers work on the Qnet client directly and take no notice of reachability: the presses
// succeed although the client was never connected. The forwarded press at the end goes through the
// client and is held back for just that reason.
TEST_F(LkuMapManagerTest, PressesWriteTrueThenFalseAndAFailedPressNothingMore) {
  sim::RoomDevice device("rz6", "/rz6", "motion_controller");
  EXPECT_TRUE(map_manager::press_remote_button(rz6().qnet_client, "/rz6/motion_controller/start_button"));
  EXPECT_TRUE(test::wait_until([&] { return device.writes("/rz6/motion_controller/start_button").size() == 2; }));
  EXPECT_EQ(device.writes("/rz6/motion_controller/start_button"), (std::vector<std::string>{"true", "false"}));
  ASSERT_TRUE(test::wait_until([&] { return device.value("/rz6/motion_controller/state") == "\"dosing\""; }));

  device.setRefused(true);
  // Closes what the client holds open from the press before, so that the next press has to open
  // its file anew and meets the refusal.
  rz6().qnet_client.closeFiles();
  // Starts as true, so that the false afterwards is known to come from the failed press and not
  // from the initial value. The permit below starts as false for the same reason.
  bool pressed = true;
  EXPECT_FALSE(map_manager::press_remote_button(rz6().qnet_client, "/rz6/motion_controller/stop_button", pressed));
  EXPECT_FALSE(pressed);
  device.setRefused(false);
  EXPECT_TRUE(device.writes("/rz6/motion_controller/stop_button").empty());

  bool permit = false;
  EXPECT_TRUE(map_manager::read_remote_bool(rz6().qnet_client, "/rz6/motion_controller/ready_permit", permit));
  EXPECT_TRUE(permit);
  EXPECT_FALSE(map_manager::read_remote_bool(rz6().qnet_client, "/rz6/none", permit));
  // The value is written as a JSON string, so the quote inside it is escaped: a"b arrives as
  // "a\"b".
  EXPECT_TRUE(map_manager::write_remote_string(rz6().qnet_client, "/rz6/control_point_table/volumetric_directory_name", "a\"b"));
  EXPECT_EQ(device.value("/rz6/control_point_table/volumetric_directory_name"), "\"a\\\"b\"");

  // Unreachable, a forwarded press does nothing.
  rz6().pressRemoteReset();
  EXPECT_TRUE(device.writes("/rz6/motion_controller/reset_button").empty());
}

// Three things must hold together: the manager's clients_enabled, the client's own enabled and a
// connected link. Each is taken away in turn while the other two stay. Disabling works as a gate
// and does not close the link.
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

// connectDevice() asks the device for its address over Qnet before it opens the link. Neither
// enabled nor connected is needed for that, so the test leaves both alone.
TEST_F(LkuMapManagerTest, ConnectingLearnsTheDevicesAddress) {
  sim::RoomDevice device("rz6", "/rz6", "motion_controller");
  rz6().websocket_client.server_ip_address.value.set("");
  rz6().connectDevice();
  EXPECT_EQ(rz6().websocket_client.server_ip_address.value.get(), "127.0.0.1");

  // Unreadable: the address stays.
  device.setRefused(true);
  rz6().qnet_client.closeFiles();
  // Not a valid address, so the attempt to connect with it can be recognised by its message.
  rz6().websocket_client.server_ip_address.value.set("bad");
  // The link's own answer to the new address is given first.
  drainLink();
  // Emptied so that the "Invalid IP" read at the end stems from connectDevice() and not from the
  // set of the address, which gives the same answer.
  rz6().websocket_client.info_message.value.set("");
  rz6().connectDevice();
  EXPECT_EQ(rz6().websocket_client.server_ip_address.value.get(), "bad");
  // The connection was still attempted, with the address it has.
  EXPECT_EQ(rz6().websocket_client.info_message.value.get(), "Invalid IP");
  device.setRefused(false);
}

// Uploads and presses rely on this order: a file must have arrived before the button is pressed
// that makes the device load it, and "true" must be written before "false".
TEST_F(LkuMapManagerTest, JobsRunOnTheWorkerInPostingOrder) {
  // Needs no lock: the jobs run one after the other on one thread, and this thread reads the
  // vector after drain() has seen the marker that was posted behind them.
  std::vector<int> order;
  std::atomic<bool> onWorker{true};
  const auto worker = std::this_thread::get_id();
  (void)worker;
  std::thread::id first;
  for (int i = 0; i < 20; ++i)
    rz6().postToWorker([&, i] {
      // Job 0 records its thread and the later ones compare themselves with it. The index is
      // captured by value, since the loop variable has changed or is gone by the time a job runs.
      if (i == 0) first = std::this_thread::get_id();
      else if (std::this_thread::get_id() != first) onWorker = false;
      order.push_back(i);
    });
  drain(rz6());
  EXPECT_TRUE(onWorker.load());
  EXPECT_NE(first, std::this_thread::get_id());
  ASSERT_EQ(order.size(), 20u);
  // Each job adds its own number once, so 20 sorted entries are exactly 0 to 19 in posting order.
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
}

// Guards the simulated device against drifting from the real protocol. The same subscription goes
// to the program's own session and to the device's server, and the two answers must be equal text
// apart from the stamps. Without this, the tests over a live link could pass against a format that
// the program does not speak.
TEST_F(LkuMapManagerTest, TheDevicesUpdatesReadAsTheProgramsOwnSessionWritesThem) {
  // Values of the program's tree and the same values on the device, under
  // the same paths.
  Client& client = rz6();
  client.state.value.set("dosing");
  client.start_permit.value.set(true);
  client.configuration_upload_state.value.set(2);
  // The quote inside the value checks that both sides escape strings in the same way.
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
    // The text ends in an opening brace just before the first entry, so this puts commas between
    // entries and none in front of the first.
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
  // Asked twice on purpose: the first answer carries the current values, the second one what has
  // changed since, which is nothing.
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

  // Checks the form of one entry before the stamps are removed, so that the comparison below
  // cannot succeed on two answers that share a wrong form.
  EXPECT_NE(first.find("\"" + client.state.getPath() + "/value\":[[\"dosing\","), std::string::npos) << first;
  EXPECT_EQ(lku_without_stamps(first), lku_without_stamps(sent[0]));
  // Nothing changed: both answer with an empty update.
  EXPECT_EQ(second, sent[1]);
  EXPECT_EQ(second, R"({"event": "update", "data":{}})");
}

// The whole path over a real connection: the device's address is learnt, values reach their
// mirrors, a new device path moves the subscriptions, and silence ends the reachability.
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
  // Nothing was published for this one: the device holds its ready permit from the start, and the
  // link reports it as a current value.
  EXPECT_TRUE(rz6().start_permit.value.get());

  // Another device path: the link follows the new paths only.
  device.publish("/nz8/motion_controller/state", "\"completed\"");
  // The "completed" was published before the client asked for this path, so it arrives as the
  // current value of the new subscription.
  rz6().device_path.value.set("/nz8");
  EXPECT_TRUE(test::wait_until([&] { return rz6().state.value.get() == "completed"; }, 10s));
  // Published before the collecting value. Once zeroing has arrived under the new path, this older
  // change has had its chance too, so a state that is still "completed" shows that the old path is
  // no longer followed.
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
  // The client learns of the loss from the silence and not from the closing, so it stays reachable
  // for a while after the device has dropped its links. The flag below is set after this wait,
  // because an upload pressed earlier would still be accepted.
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
  // Taken before the drop and waited on first. Right after the drop isReachable() may still be
  // true for the old link, so it alone would not prove a replacement.
  const auto replaced = rz6().websocket_client.reconnect_count.value.get();
  device.dropLinks();
  EXPECT_EQ(device.openLinks(), 0);
  ASSERT_TRUE(test::wait_until([&] { return rz6().websocket_client.reconnect_count.value.get() > replaced; }, 30s));
  // Exactly one open link: the new one takes the place of the old one instead of being added to
  // it.
  EXPECT_TRUE(test::wait_until([&] { return rz6().isReachable() && device.openLinks() == 1; }, 20s));
  // Shows that the subscriptions were made again on the new link; without them it would be open
  // but bring no values.
  device.publish("/rz6/motion_controller/state", "\"stopped\"");
  EXPECT_TRUE(test::wait_until([&] { return rz6().state.value.get() == "stopped"; }, 10s));
}

// Each press is posted to the worker and answered by the device later, so every step waits for the
// state it leads to before the next press. Pressing faster could make the device see a command in
// a state other than the one meant.
TEST_F(LkuMapManagerTest, TheDevicesControllerAnswersTheForwardedButtons) {
  sim::RoomDevice device("rz6", "/rz6", "motion_controller");
  const std::string state = "/rz6/motion_controller/state";
  const auto shows = [&](const char* text) {
    return test::wait_until([&] { return device.value(state) == std::string("\"") + text + "\""; }, 10s);
  };
  connect(rz6());
  // Long enough that a run does not complete by itself while the test pauses and stops it. The
  // last step shortens the run to 50 ms to see the completion.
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
  // The first argument is the ready permit, the second the stopping permit. Taking the second away
  // ends a run that is going on, taking the first away turns the next start into "locked".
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
  // Four starts of two writes each. The start that ended in "locked" is among them: the press
  // reached the device, whose controller then held back.
  EXPECT_EQ(device.writes("/rz6/motion_controller/start_button"),
            (std::vector<std::string>{"true", "false", "true", "false", "true", "false", "true", "false"}));
}

// The verdict on an archive needs both the hash that the device computed and its decompress state.
// Here they come over a live link and each is waited for by itself, since they need not arrive in
// the same update.
TEST_F(LkuMapManagerTest, AForwardedArchiveIsCheckedByItsHashAndDecompressState) {
  sim::RoomDevice device("rz6", "/rz6", "motion_controller");
  const std::string archive = "slices";
  this->device.write("/root/config/archive/volumetric_slices.tar.gz", archive);
  // Stands for the digest of the local upload, which the check compares with the device's.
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
  // The archive was unpacked in this run too, so the hash alone turns the verdict.
  EXPECT_FALSE(rz6().volumetric_slices_ok.value.get());
  EXPECT_EQ(rz6().error.value.get(), "Multi Points Checksum");
  // Its delete button marks the archive deleted.
  rz6().postDeleteRemoteVolumetricSlices();
  EXPECT_TRUE(test::wait_until([&] { return rz6().decompress_state.value.get() == "deleted"; }, 10s));
}

// runChecks() belongs to the control loop, where a file access to a remote device could block.
// With this host name any such access would leave an error line, so zero lines prove that the
// checks judge the mirrors and nothing else.
TEST_F(LkuMapManagerTest, ChecksTouchNoRemoteFile) {
  // A host name that every Qnet access refuses with a log line.
  rz6().qnet_client.hostname.value.set("no/host");
  connect(rz6());
  // Good states, so that the checks of the configuration and the slices get as far as comparing
  // the hashes.
  rz6().configuration_upload_state.fromJSON("2");
  rz6().decompress_state.fromJSON("\"completed\"");
  test::CapturedOutput output;
  for (int round = 0; round < 3; ++round) rz6().runChecks();
  EXPECT_EQ(lku_error_lines(output.text()), 0) << output.text();
  // The last check's failure: no slices hash was received.
  EXPECT_EQ(rz6().error.value.get(), "Multi Points Checksum");
  EXPECT_FALSE(rz6().config_ok.value.get());
}

// Host names and upload sources with characters that a shell would act on must not reach one. The
// last upload uses proper names and has to arrive, which shows that files are sent without a shell
// command in the ordinary case as well.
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
  // These are the texts the publisher uses. The mirror starts at "ready", which is among them, so
  // a text outside the list can come from a torn or mixed-up value alone.
  const std::vector<std::string> texts = {"ready", "dosing", "completed", "stopped", "paused", "locked"};
  std::atomic<bool> done{false};
  std::thread publisher([&] {
    // Round i publishes texts[i % 6] and the number i % 3 under both paths: round 7 gives "dosing"
    // and 1. The load state therefore stays within 0 to 2, and anything above counts as foreign.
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
    // The last round has i = 39 and leaves the client on "/nz8", so the set of "/rz6" further down
    // is a real change of path.
    rz6().device_path.value.set(i % 2 ? "/nz8" : "/rz6");
    std::this_thread::sleep_for(10ms);
  }
  // Both threads are joined before the final values are published; otherwise the publisher could
  // overwrite them.
  done = true;
  publisher.join();
  control_loop.join();
  EXPECT_EQ(foreign.load(), 0);

  // Settled on "/rz6": its last value arrives, and the other path's do not.
  rz6().device_path.value.set("/rz6");
  device.publish("/nz8/motion_controller/state", "\"paused\"");
  // Published after the other path's "paused" and with a different text, so that "locked" can have
  // come from the chosen path alone.
  device.publish("/rz6/motion_controller/state", "\"locked\"");
  EXPECT_TRUE(test::wait_until([&] { return rz6().state.value.get() == "locked"; }, 10s));
  drainLink();
  EXPECT_EQ(rz6().websocket_client.client->subscriptions().front().first,
            "/rz6/control_point_table/configuration_upload/file_hash/value");
}

// --- the manager ------------------------------------------------------------------------

TEST_F(LkuMapManagerTest, TheManagerSetsTheRoomsPeriodAndBuildsItsChildrenInOrder) {
  LKUMapManager& manager = product->map_manager;
  EXPECT_EQ(root->evaluate_period.value.get(), 50u);
  std::vector<std::string> names;
  manager.forEachChildNode<Node>([&names, &manager](Node* child) {
    // The component's own state comes first.
    if (child != &manager.state) names.push_back(child->getName());
  });
  const std::vector<std::string> expected = {
      "clients_enabled", "combined_active", "combined_config_ok", "combined_points_ok",
      "combined_volumetric_slices_ok", "combined_volumetric_slices_deleted", "combined_start_permit",
      "combined_stop_permit", "combined_completed", "combined_locked", "combined_dosing", "combined_ready",
      "combined_loading", "combined_timeslice_committed", "zero_offset_button", "load_duration",
      "qnet_write_duration", "preload_duration", "forward_points_enabled", "forward_command_enabled",
      "shared_context", "device_torva_1_x_client", "device_torva_1_y_client", "device_torva_2_x_client",
      "device_torva_2_y_client", "device_ey730_1_client", "device_ey730_2_client", "device_nz8_client",
      "device_rz6_client", "device_vz5_client", "signal_test", "qnet_worker"};
  EXPECT_EQ(names, expected);
  for (const DigitalIO* flag : {&manager.forward_points_enabled, &manager.forward_command_enabled}) {
    EXPECT_TRUE(flag->value.get());
    EXPECT_EQ(flag->store.get(), "config");
    EXPECT_EQ(flag->permissions.get(), "protected");
  }
  EXPECT_FALSE(manager.combined_start_permit.isWritable());
  EXPECT_EQ(manager.combined_active.label.get(), "All Active");
  EXPECT_EQ(manager.load_duration.units.get(), "ms");
  EXPECT_EQ(manager.signal_test.label.get(), "Signal Test");
  EXPECT_EQ(manager.signal_test.detail.get(), "Test scan dose signals wiring");
  EXPECT_TRUE(manager.signal_test.scan_dose_enabled.value.get());
  EXPECT_EQ(manager.signal_test.scan_dose_enabled.store.get(), "config");
  EXPECT_EQ(product->lku_controller.label.get(), "LKU Controller");
  // The addresses are compared, not the values: each name must be the very object of the GPIO
  // bank, so that the bank and the named line share one state.
  EXPECT_EQ(&product->dose_enable_input_1, &product->gpio_2[2]);
  EXPECT_EQ(&product->dose_enable_input_5, &product->gpio_1[17]);
  EXPECT_EQ(&product->spare_line_3, &product->gpio_0[15]);
  EXPECT_EQ(manager.clients().size(), 9u);
  EXPECT_EQ(manager.clients().back(), &manager.device_vz5_client);
}

// "All clients" over no enabled client is true, so active, ready and committed hold. The permits
// are the exception: they need a device that grants them, so an empty room gives none.
TEST_F(LkuMapManagerTest, WithEveryClientDisabledOnlyThePermitsStayWithheld) {
  LKUMapManager& manager = product->map_manager;
  auto& local = product->control_point_table.volumetric_slices_upload.decompress_state;
  local.value.set("completed");
  manager.evaluate();
  EXPECT_TRUE(manager.combined_active.value.get());
  EXPECT_TRUE(manager.combined_ready.value.get());
  EXPECT_TRUE(manager.combined_timeslice_committed.value.get());
  // With no device to ask, the program's own decompress state decides: "completed" makes the
  // slices ok, "deleted" turns both flags round.
  EXPECT_TRUE(manager.combined_volumetric_slices_ok.value.get());
  EXPECT_FALSE(manager.combined_volumetric_slices_deleted.value.get());
  EXPECT_FALSE(manager.combined_start_permit.value.get());
  EXPECT_FALSE(manager.combined_stop_permit.value.get());
  EXPECT_FALSE(manager.combined_loading.value.get());
  // Ready without a load forwarded: nothing was timed.
  EXPECT_TRUE(manager.load_duration.value.isUnset());
  EXPECT_TRUE(manager.preload_duration.value.isUnset());
  local.value.set("deleted");
  manager.evaluate();
  EXPECT_FALSE(manager.combined_volumetric_slices_ok.value.get());
  EXPECT_TRUE(manager.combined_volumetric_slices_deleted.value.get());
}

// Switching off the clients as a whole differs from disabling them one by one: here
// combined_active and the other flags fall to false, whereas a room whose clients are individually
// disabled still counts as all active.
TEST_F(LkuMapManagerTest, ClientsNotEnabledMakeEveryClientUnreachableAndForwardNothing) {
  LKUMapManager& manager = product->map_manager;
  sim::RoomDevice device("rz6", "/rz6", "motion_controller");
  connect(rz6());
  update(rz6(), "/rz6/motion_controller/ready_permit/value", "true");
  update(rz6(), "/rz6/motion_controller/stopping_permit/value", "true");
  // Set by hand to stand for an upload in progress, which is what raises combined_loading.
  rz6().uploading.value.set(true);
  manager.evaluate();
  EXPECT_TRUE(manager.combined_active.value.get());
  EXPECT_TRUE(manager.combined_start_permit.value.get());
  EXPECT_TRUE(manager.combined_loading.value.get());

  manager.clients_enabled.value.set(false);
  manager.evaluate();
  for (const DigitalIO* flag : {&manager.combined_active, &manager.combined_ready, &manager.combined_start_permit,
                                &manager.combined_stop_permit, &manager.combined_loading,
                                &manager.combined_timeslice_committed})
    EXPECT_FALSE(flag->value.get()) << flag->getName();
  product->lku_controller.reset_button.value.set(true);
  product->lku_controller.pause_button.value.set(true);
  manager.forwardStart();
  // A forwarded command would have been a job on the worker, so the device's empty list is checked
  // after the jobs queued so far have run.
  drain(rz6());
  EXPECT_TRUE(device.allWrites().empty());
}

// Two kinds of omission: a disabled client takes no part in the flags, and an enabled TORVA counts
// for combined_active but not for combined_timeslice_committed.
TEST_F(LkuMapManagerTest, DisabledClientsAndTorvaPathsAreLeftOutOfTheirFlags) {
  LKUMapManager& manager = product->map_manager;
  connect(rz6());
  update(rz6(), "/rz6/control_point_table/timeslice_table/store_committed/value", "true");
  // The VZ5 is disabled by default: unreachable, it is not asked for.
  EXPECT_FALSE(manager.device_vz5_client.isReachable());
  manager.evaluate();
  EXPECT_TRUE(manager.combined_active.value.get());
  EXPECT_TRUE(manager.combined_timeslice_committed.value.get());

  // The four TORVA clients enabled but unreachable: no longer all active,
  // but the timeslices are still committed.
  for (Client* torva : {&manager.device_torva_1_x_client, &manager.device_torva_1_y_client,
                        &manager.device_torva_2_x_client, &manager.device_torva_2_y_client})
    torva->enabled.value.set(true);
  manager.evaluate();
  EXPECT_FALSE(manager.combined_active.value.get());
  EXPECT_FALSE(manager.combined_ready.value.get());
  EXPECT_TRUE(manager.combined_timeslice_committed.value.get());
}

// A permit has to be fresh. The mirror keeps its last value through a lost link, so the value
// alone is not enough: the manager also needs a report that came over the link as it is now.
TEST_F(LkuMapManagerTest, PermitsCountOnlyWhenReportedOverTheCurrentLink) {
  LKUMapManager& manager = product->map_manager;
  connect(rz6());
  manager.evaluate();
  // Defaults are no report.
  EXPECT_FALSE(manager.combined_start_permit.value.get());
  update(rz6(), "/rz6/motion_controller/ready_permit/value", "true");
  update(rz6(), "/rz6/motion_controller/stopping_permit/value", "true");
  manager.evaluate();
  EXPECT_TRUE(manager.combined_start_permit.value.get());
  EXPECT_TRUE(manager.combined_stop_permit.value.get());

  // Revoked: withheld at the next evaluation.
  update(rz6(), "/rz6/motion_controller/ready_permit/value", "false");
  manager.evaluate();
  EXPECT_FALSE(manager.combined_start_permit.value.get());
  EXPECT_TRUE(manager.combined_stop_permit.value.get());

  // A new link: the values mirrored before it do not count.
  update(rz6(), "/rz6/motion_controller/ready_permit/value", "true");
  rz6().websocket_client.connected.value.set(false);
  // Connected falling and rising stands for a new link. The mirror still reads true afterwards,
  // and yet both combined permits are withheld.
  rz6().websocket_client.connected.value.set(true);
  manager.evaluate();
  EXPECT_TRUE(rz6().start_permit.value.get());
  EXPECT_FALSE(manager.combined_start_permit.value.get());
  EXPECT_FALSE(manager.combined_stop_permit.value.get());
  update(rz6(), "/rz6/motion_controller/ready_permit/value", "true");
  manager.evaluate();
  EXPECT_TRUE(manager.combined_start_permit.value.get());
  // The reports are counted one by one: the new ready permit brings back the start permit, while
  // the stopping permit has not been reported over this link yet.
  EXPECT_FALSE(manager.combined_stop_permit.value.get());
}

// Two reachable devices with different controller names and one whose link is down. Each command
// must arrive at the first two under the path of their own controller and must leave the third
// untouched.
TEST_F(LkuMapManagerTest, TheControllersCommandsReachEveryReachableDevice) {
  LKUMapManager& manager = product->map_manager;
  sim::RoomDevice rz6_device("rz6", "/rz6", "motion_controller");
  sim::RoomDevice nz8_device("nz8", "/nz8");
  sim::RoomDevice ey730_device("ey730", "/ey730");
  rz6_device.setRunMs(100000);
  ey730_device.setRunMs(100000);
  connect(rz6());
  connect(manager.device_ey730_1_client);
  // Enabled, but its link is down.
  manager.device_nz8_client.enabled.value.set(true);
  auto& controller = product->lku_controller;
  controller.start_button.value.set(true);
  controller.start_button.value.set(false);
  // Waits for both writes of a press. The devices are served independently, so the order in which
  // they get a command is not checked.
  const auto pressed = [](const sim::RoomDevice& device, const std::string& button) {
    return test::wait_until([&] { return device.writes(button).size() == 2; }, 10s);
  };
  EXPECT_TRUE(pressed(ey730_device, "/ey730/dose_controller/start_button"));
  EXPECT_TRUE(pressed(rz6_device, "/rz6/motion_controller/start_button"));
  // The press job has run for every client: the unreachable one is skipped, and not tried again.
  std::atomic<bool> done{false};
  boost::asio::post(manager.qnet_worker.ioContext(), [&] { done = true; });
  ASSERT_TRUE(test::wait_until([&] { return done.load(); }));
  // Time for a late second attempt to show up, if there were one; the checks below expect none.
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(nz8_device.allWrites().empty());
  EXPECT_EQ(rz6_device.writes("/rz6/motion_controller/start_button"), (std::vector<std::string>{"true", "false"}));

  for (const char* command : {"pause", "stop", "reset"}) {
    // The button is looked up by its name and dereferenced at once, so each of the three names has
    // to exist as a ButtonIO below the controller.
    ButtonIO& button = *dynamic_cast<ButtonIO*>(controller.findChild(std::string(command) + "_button"));
    button.value.set(true);
    button.value.set(false);
    EXPECT_TRUE(pressed(rz6_device, std::string("/rz6/motion_controller/") + command + "_button")) << command;
    EXPECT_TRUE(pressed(ey730_device, std::string("/ey730/dose_controller/") + command + "_button")) << command;
  }
  drain(manager.device_nz8_client);
  EXPECT_TRUE(nz8_device.allWrites().empty());

  // Forwarding off: nothing more is sent.
  manager.forward_command_enabled.value.set(false);
  controller.reset_button.value.set(true);
  controller.reset_button.value.set(false);
  drain(rz6());
  // Still the two writes of the reset pressed in the loop above, so the press made after
  // forwarding was switched off added none.
  EXPECT_EQ(rz6_device.writes("/rz6/motion_controller/reset_button").size(), 2u);
}

// One press on the local upload button sends the points file to the reachable devices. Each then
// reports a load state, and the check turns points_ok back on.
TEST_F(LkuMapManagerTest, APointsUploadFansOutToTheReachableDevices) {
  LKUMapManager& manager = product->map_manager;
  sim::RoomDevice device("rz6", "/rz6", "motion_controller");
  sim::RoomDevice absent("nz8", "/nz8");
  // The press is handled on the root's loop, which the fixture does not run by itself. A test that
  // starts it has to end it with stop_and_destroy() while its own local variables still exist.
  root->async.runContext();
  link(rz6(), device);
  manager.device_nz8_client.enabled.value.set(true);
  const std::string points = "point,x,y\n1,0.5,0.25\n";
  this->device.write("/root/config/control/control_points.csv", points);
  manager.evaluate();
  // Starts as true so that the upload causes a change to false, which the list then records as its
  // first entry. The handler writes into a local vector, which must outlive the product it is
  // connected to.
  rz6().points_ok.value.set(true);
  std::vector<bool> points_ok;
  rz6().points_ok.get(EVENT_VALUE_CHANGED).connect([&] { points_ok.push_back(rz6().points_ok.value.get()); });

  product->control_point_table.points_upload.value.set(true);
  ASSERT_TRUE(test::wait_until([&] { return device.writes("/rz6/control_point_table/points_upload").size() == 2; }, 10s));
  EXPECT_EQ(filesystem::read_file(device.file("/root/config/control/control_points.csv")), points);
  EXPECT_TRUE(absent.allWrites().empty());
  EXPECT_FALSE(filesystem::exists(absent.file("/root/config/control/control_points.csv")));
  // The device reports its load state over the link; the check follows.
  EXPECT_TRUE(test::wait_until([&] {
    // Evaluated again in each poll, because the checks run as part of the evaluation and the load
    // state arrives at a time of its own.
    manager.evaluate();
    return rz6().points_ok.value.get();
  }, 10s));
  ASSERT_GE(points_ok.size(), 2u);
  EXPECT_FALSE(points_ok.front());
  EXPECT_TRUE(points_ok.back());

  // Unreadable: an empty text is forwarded.
  std::filesystem::remove(this->device.path("/root/config/control/control_points.csv"));
  // Called directly, as there is no file left to upload. The device ends up with an empty file
  // instead of keeping the earlier points.
  manager.fanOutPoints();
  drain(rz6());
  EXPECT_EQ(filesystem::read_file(device.file("/root/config/control/control_points.csv")), "");
  test::stop_and_destroy(product, &root->async);
}

TEST_F(LkuMapManagerTest, SliceNamesAndLoadsAreForwardedAndTheLoadIsTimed) {
  LKUMapManager& manager = product->map_manager;
  auto& table = product->control_point_table;
  sim::RoomDevice device("rz6", "/rz6", "motion_controller");
  connect(rz6());
  const std::string pending = "/rz6/control_point_table/volumetric_slice_pending_file_name";
  table.volumetric_slice_pending_file_name.value.set("slice_7.bin");
  drain(rz6());
  EXPECT_EQ(device.value(pending), "\"slice_7.bin\"");
  // An empty name is not forwarded.
  table.volumetric_slice_pending_file_name.value.set("");
  drain(rz6());
  EXPECT_EQ(device.value(pending), "\"slice_7.bin\"");

  // From the slice load's press to the moment the room is ready again.
  update(rz6(), "/rz6/motion_controller/state/value", "\"dosing\"");
  // The room must first be not ready: the load time ends at the change to ready, and an evaluation
  // that had seen it ready all along would have no such change.
  manager.evaluate();
  EXPECT_FALSE(manager.combined_ready.value.get());
  // The name is set before the load is pressed, since the device has to know which slice the press
  // refers to.
  table.volumetric_slice_file_name.value.set("slice_7.bin");
  // Read before the press, which the manager may time inside the set: the
  // span from here to the ready reading bounds the manager's own.
  const auto pressed_at = std::chrono::steady_clock::now();
  table.volumetric_slice_load.value.set(true);
  ASSERT_TRUE(test::wait_until([&] { return device.writes("/rz6/control_point_table/volumetric_slice_load").size() == 2; }, 10s));
  EXPECT_EQ(device.value("/rz6/control_point_table/volumetric_slice_file_name"), "\"slice_7.bin\"");
  // Makes the lower bound certain: the load cannot measure less than these 50 ms, as "ready" is
  // delivered after them.
  std::this_thread::sleep_for(50ms);
  update(rz6(), "/rz6/motion_controller/state/value", "\"ready\"");
  manager.evaluate();
  const double bound = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - pressed_at).count();
  EXPECT_TRUE(manager.combined_ready.value.get());
  EXPECT_GE(manager.load_duration.value.get(), 50.0);
  // The test's own span begins before the press and ends after the evaluation, so it encloses the
  // manager's. The extra 1 ms is slack for the comparison.
  EXPECT_LE(manager.load_duration.value.get(), bound + 1.0);
}

// A directory name set while a device is away is not kept as a job for it. What brings it to the
// device in the end is the timer after start-up, so the client has to be connected before the
// root's loop starts and lets that timer fire.
TEST_F(LkuMapManagerTest, TheDirectoryNameReachesTheDevicesAfterStartUp) {
  sim::RoomDevice device("rz6", "/rz6", "motion_controller");
  const std::string name = "/rz6/control_point_table/volumetric_directory_name";
  // Set while the device is not reachable: not forwarded then.
  product->control_point_table.volumetric_directory_name.value.set("plan_12");
  drain(rz6());
  EXPECT_EQ(device.value(name), "\"\"");
  connect(rz6());
  // The one-shot timer armed at initialisation, on the root's loop.
  root->async.runContext();
  EXPECT_TRUE(test::wait_until([&] { return device.value(name) == "\"plan_12\""; }, 20s));
  test::stop_and_destroy(product, &root->async);
}

// While firmware is being installed no client may write to a device. The refusal is quiet: the
// calls return false and log nothing.
TEST_F(LkuMapManagerTest, TheFirmwareInstallationStopsEveryQnetClient) {
  sim::RoomDevice device("rz6", "/rz6", "motion_controller");
  EXPECT_TRUE(rz6().qnet_client.writeValueJSON("/rz6/control_point_table/volumetric_directory_name", "\"a\""));
  root->emit(ControllerBase::kFirmwareInstallStarted);
  // The capture begins after the event, so it holds the output of the two refused writes and
  // nothing that the event itself may print.
  test::CapturedOutput output;
  EXPECT_FALSE(rz6().qnet_client.writeValueJSON("/rz6/control_point_table/volumetric_directory_name", "\"b\""));
  // No simulated device exists for this client. An attempted access would fail too, so the empty
  // output checked next is what tells a refusal from a failed attempt.
  EXPECT_FALSE(product->map_manager.device_torva_1_x_client.qnet_client.writeValueJSON("/torva/x", "1"));
  EXPECT_EQ(output.text(), "");
  EXPECT_EQ(device.value("/rz6/control_point_table/volumetric_directory_name"), "\"a\"");
}

TEST_F(LkuMapManagerTest, ThePageShowsTheCommandsTheLayoutTheClientsAndTheSignalTest) {
  HTML page("div");
  product->map_manager.renderContentHTML(page);
  std::string text;
  // The attributes are written with single quotes, which the searched texts below have to match.
  page.write(text, "'");
  const auto at = [&text](const std::string& needle) { return text.find(needle); };
  const auto& controller = product->lku_controller;
  EXPECT_NE(at("path='" + controller.start_button.getPath() + "'"), std::string::npos);
  EXPECT_NE(at("path='" + controller.stop_button.getPath() + "'"), std::string::npos);
  EXPECT_NE(at("path='" + controller.reset_button.getPath() + "'"), std::string::npos);
  // The pause button is left out of the page, although the manager forwards its command like the
  // others.
  EXPECT_EQ(at("path='" + controller.pause_button.getPath() + "'"), std::string::npos);
  ASSERT_NE(at("Control Points"), std::string::npos);
  // Finds the last section opened before the heading, which is the one that contains it. The text
  // between the two must hold "open", so the section is shown unfolded.
  const std::size_t section = text.rfind("<details", at("Control Points"));
  ASSERT_NE(section, std::string::npos);
  EXPECT_NE(text.substr(section, at("Control Points") - section).find("open"), std::string::npos);
  EXPECT_LT(at("Control Points"), at("Device Clients"));
  EXPECT_LT(at("combined_start_permit"), at("Device Clients"));
  // The closing quote is part of the search, so that a longer path beginning in the same way is
  // not taken for this one.
  EXPECT_LT(at("Device Clients"), at(product->map_manager.combined_active.getPath() + "'"));
  EXPECT_LT(at("Device Clients"), at(product->map_manager.device_vz5_client.getPath()));
  EXPECT_LT(at(product->map_manager.device_vz5_client.getPath()), at(product->map_manager.signal_test.getPath()));
  int rules = 0;
  for (std::size_t i = text.find("<hr"); i != std::string::npos; i = text.find("<hr", i + 1)) ++rules;
  EXPECT_EQ(rules, 7);
}

// The combination on the control loop while the workers upload and the link
// delivers the device's answers (run under `make tsan`): the flags settle on
// what the device reports once the uploads are done.
TEST_F(LkuMapManagerTest, CombiningWhileWorkersUploadAndTheLinkDeliversSettles) {
  LKUMapManager& manager = product->map_manager;
  sim::RoomDevice device("rz6", "/rz6", "motion_controller");
  link(rz6(), device);
  this->device.write("/root/config/control/control_points.csv", "point\n1\n");
  this->device.write("/root/config/archive/volumetric_slices.tar.gz", "slices");
  std::atomic<bool> done{false};
  std::thread control_loop([&] {
    while (!done.load()) {
      manager.evaluate();
      std::this_thread::sleep_for(1ms);
    }
  });
  std::thread permits([&] {
    for (unsigned i = 0; !done.load(); ++i) {
      // The ready permit flips every 3 ms and the collecting value is true in one round of three,
      // so the evaluation meets changing mirrors while the uploads run.
      device.setPermits(i % 2 == 0, true);
      device.publish("/rz6/offset_correction/collecting", i % 3 == 0 ? "true" : "false");
      std::this_thread::sleep_for(3ms);
    }
  });
  // Each round starts two uploads and two forwarded presses without waiting for the previous
  // round, so jobs pile up on the workers while the other two threads go on.
  for (int round = 0; round < 20; ++round) {
    manager.fanOutPoints();
    rz6().startVolumetricUpload(false);
    product->lku_controller.reset_button.value.set(true);
    product->lku_controller.reset_button.value.set(false);
    manager.zero_offset_button.value.set(true);
    manager.zero_offset_button.value.set(false);
    std::this_thread::sleep_for(5ms);
  }
  done = true;
  permits.join();
  control_loop.join();
  drain(rz6());

  // Set after the permits thread has been joined, so these are the last values the device reports
  // and the flags have something fixed to settle on.
  device.setPermits(true, true);
  device.publish("/rz6/offset_correction/collecting", "false");
  EXPECT_TRUE(test::wait_until([&] {
    // The control loop thread has ended, so the evaluation goes on here; the combined flags would
    // otherwise stay as the thread left them.
    manager.evaluate();
    return manager.combined_points_ok.value.get() && manager.combined_start_permit.value.get() &&
           manager.combined_stop_permit.value.get() && !manager.combined_loading.value.get() &&
           !manager.zero_offset_button.spinning.value.get() && manager.combined_active.value.get();
  }, 20s));
  EXPECT_EQ(filesystem::read_file(device.file("/root/config/control/control_points.csv")), "point\n1\n");
}

// --- the signal test -----------------------------------------------------------------------

// The room's five devices on their own host names (the two EY730 apart),
// wired to each other and to the LKU's GPIO inputs; the LKU evaluated as
// the control loop would, so its GPIO readbacks follow the lines.
struct LkuSignalTest : LkuMapManagerTest {
  void SetUp() override {
    LkuMapManagerTest::SetUp();
    LKUMapManager& manager = product->map_manager;
    // The two EY730 clients share one host name by default. The wires to them are tested
    // separately, so here each gets a host and a simulated device of its own.
    manager.device_ey730_1_client.qnet_client.hostname.value.set("ey730-1");
    manager.device_ey730_2_client.qnet_client.hostname.value.set("ey730-2");
    nz8 = std::make_unique<sim::RoomDevice>("nz8", "/nz8");
    rz6_device = std::make_unique<sim::RoomDevice>("rz6", "/rz6", "motion_controller");
    ey730_1 = std::make_unique<sim::RoomDevice>("ey730-1", "/ey730");
    ey730_2 = std::make_unique<sim::RoomDevice>("ey730-2", "/ey730");
    vz5 = std::make_unique<sim::RoomDevice>("vz5", "/vz5");
    // The wiring works with plain pointers to the devices and the machine, so it must be destroyed
    // before them. TearDown does so explicitly, and the order of the members, with the wiring
    // after the devices, gives the same result.
    wiring = std::make_unique<sim::RoomWiring>(
        &simulated.machine(),
        std::vector<sim::RoomDevice*>{nz8.get(), rz6_device.get(), ey730_1.get(), ey730_2.get(), vz5.get()});
    root->async.runContext();
    polling = true;
    // Stands in for the control loop: without the repeated evaluation the LKU's input readbacks
    // would not follow the wires, and the checks on its side would see old levels.
    poller = std::thread([this] {
      while (polling.load()) {
        product->evaluate();
        std::this_thread::sleep_for(10ms);
      }
    });
    signal().fail_notification.value.set(false);
    signal().get(static_cast<Events>(EVENT_TEST_FAILED)).connect([this] { failed_at = std::chrono::steady_clock::now(); });
  }
  void TearDown() override {
    // The order matters: the signal test is stopped first, then the poller is joined so that
    // nobody evaluates the product any more, then the wiring goes, and the product and its loop go
    // last. The pointer is tested because a failed SetUp may have left no product.
    if (product) signal().stop();
    polling = false;
    if (poller.joinable()) poller.join();
    wiring.reset();
    test::stop_and_destroy(product, &root->async);
    LkuMapManagerTest::TearDown();
  }

  LKUMapManager::SignalTest& signal() { return product->map_manager.signal_test; }

  // Runs the test to its end; its state.
  std::string run() {
    started_at = std::chrono::steady_clock::now();
    signal().start();
    EXPECT_TRUE(test::wait_until(
        [&] {
          return !signal().running() && !signal().state.value.isUnset() &&
                 (signal().state.value.get() == "pass" || signal().state.value.get() == "fail");
        },
        60s));
    // A marker on the root's loop: handlers queued there before it have run by the time it does.
    // After this a failing run's failed_at can be read from the test's thread.
    std::atomic<bool> drained{false};
    boost::asio::post(root->async.ioContext(), [&] { drained = true; });
    EXPECT_TRUE(test::wait_until([&] { return drained.load(); }, 10s));
    return signal().state.value.get();
  }

  std::unique_ptr<sim::RoomDevice> nz8, rz6_device, ey730_1, ey730_2, vz5;
  std::unique_ptr<sim::RoomWiring> wiring;
  std::atomic<bool> polling{false};
  std::thread poller;
  std::chrono::steady_clock::time_point started_at, failed_at;
};

// After a pass the driven pins must be low again, since they are real output lines to the other
// devices. Their mode stays "output"; the two fr1 pins are left as inputs.
TEST_F(LkuSignalTest, EveryWireInPlacePassesAndLeavesTheOutputsLow) {
  EXPECT_EQ(wiring->wires().size(), 12u);
  EXPECT_EQ(run(), "pass") << signal().message.value.get() << " " << signal().code_line.value.get();
  const struct {
    sim::RoomDevice* device;
    const char* pin;
    const char* mode;
  } pins[] = {
      {nz8.get(), "/nz8/ft2", "output"},
      {rz6_device.get(), "/rz6/digital_expansion/d2", "output"},
      {rz6_device.get(), "/rz6/digital_expansion/d1", "output"},
      {nz8.get(), "/nz8/digital_expansion/d1", "output"},
      {ey730_1.get(), "/ey730/digital_expansion/d1", "output"},
      {ey730_2.get(), "/ey730/digital_expansion/d1", "output"},
      {rz6_device.get(), "/rz6/ft1", "output"},
      {vz5.get(), "/vz5/ft1", "output"},
      {rz6_device.get(), "/rz6/fr1", "input"},
      {vz5.get(), "/vz5/fr1", "input"},
  };
  for (const auto& pin : pins) {
    EXPECT_EQ(pin.device->value(pin.pin), "false") << pin.pin;
    EXPECT_EQ(pin.device->value(std::string(pin.pin) + "/mode"), std::string("\"") + pin.mode + "\"") << pin.pin;
  }
  // A second run starts over and passes again.
  EXPECT_EQ(run(), "pass");
}

TEST_F(LkuSignalTest, AMissingRunWireToTheSecondReadoutFailsAtItsCheck) {
  // Asserted so that a wire name the wiring does not accept ends the test here, instead of letting
  // it run with every wire in place.
  ASSERT_TRUE(wiring->setBroken("run_ey730_2", true));
  EXPECT_EQ(run(), "fail");
  EXPECT_EQ(signal().message.value.get(), "EY730_2 Run Signal");
  // A failure is reported with the text, the file and the line of the failed check. These are
  // compared as fixed values, so moving the checks in the signal test means adjusting the numbers:
  // 778 is the run check of the first readout and 780 that of the second.
  EXPECT_EQ(signal().code_statement.value.get(), "isIOEqual(ey730_2, \"/ey730/digital_expansion/d4\", true)");
  EXPECT_EQ(signal().code_file.value.get(), "map_manager");
  EXPECT_EQ(signal().code_line.value.get(), 780u);
}

// The opposite fault to a broken wire: the line is high although nobody drives it. The checks for
// a high level cannot notice that, so it shows at the check that the input is low.
TEST_F(LkuSignalTest, ABeamEnableInputStuckHighFailsAtTheLowCheck) {
  ASSERT_TRUE(wiring->setStuckHigh("beam_enable_ey730_1", true));
  EXPECT_EQ(run(), "fail");
  EXPECT_EQ(signal().message.value.get(), "EY730 1 BEAM ENA Signal");
  EXPECT_EQ(signal().code_statement.value.get(), "lku.dose_enable_input_4.readback.isLow()");
  EXPECT_EQ(signal().code_line.value.get(), 837u);
}

TEST_F(LkuSignalTest, ADeviceThatCannotBeReachedFailsItsFirstReadAfterTheTimeOut) {
  // The first readout gone: its writes fail, and so does its first read.
  ey730_1->setRefused(true);
  EXPECT_EQ(run(), "fail");
  EXPECT_EQ(signal().message.value.get(), "EY730_1 Run Signal");
  EXPECT_EQ(signal().code_statement.value.get(), "isIOEqual(ey730_1, \"/ey730/digital_expansion/d4\", true)");
  EXPECT_EQ(signal().code_line.value.get(), 778u);
  // The wait before it and the whole time-out.
  EXPECT_GE(failed_at - started_at, std::chrono::milliseconds(1200));
}

// Builds the devices from a configuration document instead of creating them one by one. It uses
// its own device root and no product, so what appears under "net" comes from the machine.
TEST(LkuRoomDevices, TheSimulatedMachineRunsTheDevicesOfItsDocument) {
  test::DeviceRoot root;
  std::string text;
  {
    test::CapturedOutput output;
    // Seven entries, of which two are accepted. The others have a host with a slash, a host that
    // is a parent folder, a path that climbs upwards, a controller name with a slash and no host
    // at all; each is left out with one error line, which gives the 5 counted at the end.
    sim::Machine machine(sim::MachineConfig::parse(R"({"room_devices": [
        {"host": "rz6", "device_path": "/rz6", "controller_name": "motion_controller"},
        {"host": "nz8", "device_path": "/nz8", "port": 0},
        {"host": "a/b", "device_path": "/x"},
        {"host": "..", "device_path": "/x"},
        {"host": "ey730", "device_path": "/ey730/../.."},
        {"host": "vz5", "device_path": "/vz5", "controller_name": "a/b"},
        {"device_path": "/vz5"}]})",
                                                   nullptr));
    // Copied into the outer variable, because the capture and the machine both end with this block
    // while the text is checked after it.
    text = output.text();
    sim::RoomDevice* rz6 = machine.roomDevice("rz6");
    ASSERT_NE(rz6, nullptr);
    EXPECT_EQ(rz6->controller(), "motion_controller");
    ASSERT_NE(machine.roomDevice("nz8"), nullptr);
    // This entry names no controller, so it gets "dose_controller".
    EXPECT_EQ(machine.roomDevice("nz8")->controller(), "dose_controller");
    for (const char* host : {"a/b", "..", "ey730", "vz5"}) EXPECT_EQ(machine.roomDevice(host), nullptr) << host;
    // A value is a file: the path below "io" on the host's folder, with value.json holding the
    // JSON text. Strings are therefore stored with their quotes.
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
