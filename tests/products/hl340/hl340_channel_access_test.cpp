// Channel Access has no login: on the shipped console in "medical" mode with
// a user in the users file, the IOs that need a login on the browser's paths
// (the operation mode, the administration buttons) are read-only to every
// client that the process-variable map does not grant them, and the client
// sees it as its channel's write access. The packaged Python client runs
// from 127.0.0.1 (the host the map grants the console's mode to) and from
// 127.0.0.2 (a host the map lists for nothing), its circuits bound there by
// a preloaded shim. The console's plan upload needs the login too.
#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/PasswordIO.h"
#include "products/DemoRoot.h"
#include "support/ChildProcess.h"
#include "support/DeviceRoot.h"
#include "support/WaitUntil.h"
#include "web/HttpClient.h"

namespace {

using namespace std::chrono_literals;

struct Hl340ChannelAccess : testing::Test {
  void SetUp() override {
    // The shipped map, and the operation mode granted to the host of the
    // control system.
    std::string map = test::DemoRoot::shipped("config/hl340.process_variable_map.xml");
    const std::string end = "</MAP>";
    ASSERT_NE(map.find(end), std::string::npos);
    map.insert(map.find(end), R"(<entry pv_name=":MODE" io="admin/mode" write_hosts="127.0.0.1"/>)");
    device.write("/root/config/process_variable_map.xml", map);
    qva = std::make_unique<test::ChildProcess>(
        test::program_path(), demo.arguments(), device.dir(), "",
        std::vector<std::string>{"EPICS_CAS_SERVER_PORT=" + std::to_string(ca_port),
                                 "EPICS_CAS_BEACON_PORT=" + std::to_string(test::DemoRoot::freePort()),
                                 "EPICS_CA_REPEATER_PORT=" + std::to_string(test::DemoRoot::freePort())});
    ASSERT_TRUE(qva->waitForOutput("System Initialized", 60000)) << qva->out();
    ASSERT_TRUE(test::wait_until([&] { return !demo.get("/io/admin/mode/value.json").empty(); }, 30s));
    // Medical mode while the device has no users yet, then one user.
    ASSERT_EQ(demo.put("/io/admin/mode", "\"medical\""), 200);
    ASSERT_EQ(demo.get("/io/admin/mode/value.json"), "\"medical\"");
    device.write("/root/config/users_auth.json",
                 nlohmann::json{{"users", {{{"user_name", "ann"}, {"id", 7}, {"password", password::stored_form("annpass", 1000)}}}}}
                     .dump());
  }
  void TearDown() override {
    if (!qva) return;
    qva->signal(SIGTERM);
    EXPECT_EQ(qva->wait(), 0) << qva->out();
  }

  struct Run {
    int status = -1;
    std::string out;
    bool has(const std::string& line) const { return out.find(line + "\n") != std::string::npos; }
  };
  // One run of the packaged client with its circuits from `source`.
  Run python(const std::string& source, const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{std::string(QVA_SOURCE_DIR) + "/tests/epics/ca_node_client.py"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    test::ChildProcess client("/usr/bin/python3", argv, device.dir(), "",
                              {"EPICS_CA_ADDR_LIST=127.0.0.1", "EPICS_CA_AUTO_ADDR_LIST=NO",
                               "EPICS_CA_SERVER_PORT=" + std::to_string(ca_port),
                               "EPICS_CA_REPEATER_PORT=" + std::to_string(test::DemoRoot::freePort()),
                               "LD_PRELOAD=" + std::string(QVA_BINARY_DIR) + "/libca_source_address.so",
                               "QVA_SOURCE_ADDRESS=" + source});
    Run run;
    run.status = client.wait(120000).value_or(-1);
    run.out = client.out() + client.err();
    return run;
  }
  std::string value(const std::string& io) { return demo.get("/io/" + io + "/value.json"); }

  test::DeviceRoot device;
  // Without the simulated treatment control system: nothing else writes.
  test::DemoRoot demo{device, "hl340", {"hl340_counter_app", "hl340_pru1"}, [](std::string& settings) {
                        nlohmann::json machine = nlohmann::json::parse(settings);
                        EXPECT_EQ(machine.erase("treatment control system"), 1u);
                        settings = machine.dump();
                      }};
  unsigned short ca_port = test::DemoRoot::freePort();
  std::unique_ptr<test::ChildProcess> qva;
};

TEST_F(Hl340ChannelAccess, WritesThatNeedALoginAreOnlyForTheHostTheMapGrants) {
  const std::string denied = " refused put returned 'Write access denied'";
  // A host the map does not list: the mode, the soft reset and the dose
  // model (closed by the medical mode), also through the granted name.
  Run run = python("127.0.0.2", {"put", "admin/mode=develop", "HL340/dose/dose_model=0.5x", "admin/reset_button=1",
                                 ":MODE=develop"});
  ASSERT_EQ(run.status, 0) << run.out;
  for (const char* name : {"admin/mode", "HL340/dose/dose_model", "admin/reset_button", ":MODE"})
    EXPECT_TRUE(run.has(std::string("put ") + name + denied)) << name << "\n" << run.out;
  EXPECT_EQ(value("admin/mode"), "\"medical\"");
  EXPECT_EQ(value("HL340/dose/dose_model"), "\"x\"");
  // One line for each channel that lost its write to the login, with the
  // PV, the host and the reason.
  EXPECT_TRUE(qva->waitForOutput(
      "Error: /admin/mode refused: writing it needs a login, and no login can be given here (Channel Access host "
      "127.0.0.2"))
      << qva->out();
  EXPECT_TRUE(qva->waitForOutput("Error: /admin/reset_button refused: writing it needs a login")) << qva->out();

  // The granted host writes the mode through the granted name only.
  run = python("127.0.0.1", {"put", "admin/mode=develop", ":MODE=product"});
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_TRUE(run.has("put admin/mode" + denied)) << run.out;
  EXPECT_TRUE(run.has("put :MODE ok")) << run.out;
  EXPECT_EQ(value("admin/mode"), "\"product\"");
  EXPECT_NE(qva->out().find("(Channel Access host 127.0.0.1"), std::string::npos) << qva->out();

  // The browser's path to the console's plan needs the login as well: the
  // upload would replace the plan of the treatment.
  const test::HttpReply upload =
      test::HttpConnection(demo.port).request(test::http::verb::put, "/root/dicom/RP.dcm", "not a plan");
  EXPECT_EQ(upload.status, 403);
  const nlohmann::json body = nlohmann::json::parse(upload.body, nullptr, false);
  EXPECT_EQ(body.value("reason", ""), "writing it needs a login") << upload.body;
}

}  // namespace
