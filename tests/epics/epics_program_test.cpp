// The Channel Access server of the real program on 127.0.0.1, against the
// packaged Python client: writes that follow each IO's writability, the write
// grants of the process-variable map, secrets, access rights that follow the
// operation mode on an open channel, and values that cross between Channel
// Access and the web server's live-data protocol.

#include <signal.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "EpicsTestServer.h"
#include "support/ChildProcess.h"
#include "support/DeviceRoot.h"
#include "support/WaitUntil.h"
#include "web/HttpClient.h"

namespace {

using namespace std::chrono_literals;
using test::http::verb;

// A live-data client of the program: sets, and reads values back with
// "subscribe" and "get".
class LiveClient {
 public:
  explicit LiveClient(unsigned short port) : ws_(port, 20s) {
    ws_.send(R"({"event": "config", "data":{"always_update": true}})");
  }
  void set(const nlohmann::json& data) { ws_.send(nlohmann::json{{"event", "set"}, {"data", data}}.dump()); }
  // The latest value of the path after one "get" (null when none was sent).
  nlohmann::json value(const std::string& path) {
    ws_.send(nlohmann::json{{"event", "subscribe"}, {"data", {{path, false}}}}.dump());
    ws_.send(R"({"event": "get", "data":""})");
    // Past the "error" events that answer refused sets.
    nlohmann::json update;
    for (int skipped = 0; skipped < 64; ++skipped) {
      update = nlohmann::json::parse(ws_.receive(), nullptr, false);
      if (!update.is_object() || update.value("event", "") != "error") break;
    }
    if (!update.is_object() || !update.contains("data") || !update["data"].contains(path)) return nullptr;
    const nlohmann::json& samples = update["data"][path];
    return samples.is_array() && !samples.empty() ? samples.back()[0] : nlohmann::json();
  }

 private:
  test::WebsocketConnection ws_;
};

const char* const kMap = R"(<HL340><MAP>
  <entry pv_name=":FIXED" io="beam/fixed" write_hosts="127.0.0.1"/>
  <entry pv_name=":FIXED_ELSEWHERE" io="beam/fixed" write_hosts="127.0.0.2"/>
  <entry pv_name=":FIXED_NO_GRANT" io="beam/fixed"/>
  <entry pv_name=":LOCKED" io="beam/locked" write_hosts="10.1.1.1, 127.0.0.1"/>
  <entry pv_name=":SECRET" io="admin/authorization/password"/>
  <entry pv_name=":TOKEN" io="admin/authorization/token"/>
</MAP></HL340>)";

class EpicsProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    web_port = test::free_port();
    ca_port = test::free_port();
    ASSERT_NE(web_port, 0);
    ASSERT_NE(ca_port, 0);
    device.write("/root/config/system.xml", R"(<root name="root">
  <web_server><port value=")" + std::to_string(web_port) + R"("/></web_server>
  <am335x name="board"/>
  <component name="beam" label="Beam">
    <analog_io name="level" value="1" units="Gy"/>
    <analog_io name="fixed" readonly="true" value="3.5"/>
    <analog_io name="factory" permissions="develop" value="2"/>
    <analog_io name="orphan" permissions="nosuch" value="4"/>
    <analog_io name="locked" readonly="true" permissions="develop" value="5"/>
  </component>
  <epics_server name="epics"/>
</root>)");
    device.write("/root/config/process_variable_map.xml", kMap);
    qva = std::make_unique<test::ChildProcess>(
        test::program_path(), std::vector<std::string>{"--dir", device.path("/root/config"), "system.xml"},
        device.dir(), "",
        std::vector<std::string>{"EPICS_CAS_SERVER_PORT=" + std::to_string(ca_port),
                                 "EPICS_CAS_BEACON_PORT=" + std::to_string(test::free_port())});
    ASSERT_TRUE(qva->waitForOutput("System Initialized")) << qva->out();
    ASSERT_TRUE(qva->waitForOutput("Listening on port " + std::to_string(web_port))) << qva->out();
  }
  void TearDown() override {
    if (!qva) return;
    qva->signal(SIGTERM);
    EXPECT_EQ(qva->wait(), 0) << qva->out();
  }

  struct Run {
    int status = -1;
    std::string out;
    std::string err;
    bool has(const std::string& line) const { return out.find(line + "\n") != std::string::npos; }
  };
  Run python(const std::vector<std::string>& arguments) {
    std::unique_ptr<test::ChildProcess> child = startPython(arguments);
    Run run;
    run.status = child->wait(120000).value_or(-1);
    run.out = child->out();
    run.err = child->err();
    return run;
  }
  std::unique_ptr<test::ChildProcess> startPython(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{std::string(QVA_SOURCE_DIR) + "/tests/epics/ca_node_client.py"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return std::make_unique<test::ChildProcess>("/usr/bin/python3", argv, device.dir(), "",
                                                test::client_environment(ca_port));
  }

  // The value of an IO as its value.json over HTTP.
  nlohmann::json valueOf(const std::string& io) {
    const test::HttpReply reply = test::HttpConnection(web_port).request(verb::get, "/io/" + io + "/value.json");
    return reply.status == 200 ? nlohmann::json::parse(reply.body, nullptr, false) : nlohmann::json();
  }
  // Sets the operation mode over live data and waits until the "develop"
  // IO's writability follows it.
  void setMode(const std::string& mode) {
    LiveClient live(web_port);
    live.set({{"/admin/mode/value", mode}});
    const bool writable = mode == "develop";
    EXPECT_TRUE(test::wait_until([&] { return live.value("/beam/factory/writable") == writable; }, 20s)) << mode;
  }

  // One caput with wait per case, in order, through the Python client; then
  // each case's field over live data.
  struct Put {
    std::string name;
    std::string value;
    bool taken;
    std::string field;     // the live-data path of the field the write aims at
    nlohmann::json after;  // its value afterwards (null: never set)
  };
  void expectPuts(const std::vector<Put>& cases) {
    std::vector<std::string> puts{"put"};
    for (const Put& c : cases) puts.push_back(c.name + "=" + c.value);
    const Run run = python(puts);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    for (const Put& c : cases) {
      SCOPED_TRACE(c.name);
      // The client knows the channel's access rights and refuses at once.
      EXPECT_TRUE(run.has("put " + c.name + (c.taken ? " ok" : " refused put returned 'Write access denied'")))
          << run.out;
    }
    LiveClient live(web_port);
    for (const Put& c : cases) EXPECT_EQ(live.value(c.field), c.after) << c.name;
  }

  test::DeviceRoot device;
  unsigned short web_port = 0;
  unsigned short ca_port = 0;
  std::unique_ptr<test::ChildProcess> qva;
};

TEST_F(EpicsProgram, WritesFollowTheWritabilityOfTheIOAndTheGrantsOfTheMap) {
  setMode("product");
  const std::vector<Put> cases{
      {"beam/level", "7", true, "/beam/level/value", 7.0},
      {"beam/fixed", "9", false, "/beam/fixed/value", 3.5},
      {"beam/factory", "9", false, "/beam/factory/value", 2.0},
      {"beam/orphan", "9", false, "/beam/orphan/value", 4.0},
      {"beam/level/readonly", "1", false, "/beam/level/readonly", nullptr},
      {"beam/level/permissions", "develop", false, "/beam/level/permissions", nullptr},
      {"beam/level/label", "Level2", true, "/beam/level/label", "Level2"},
      // The map's grants: the peer address of the circuit decides, for the
      // value past "readonly" and past nothing else.
      {":FIXED_ELSEWHERE", "10", false, "/beam/fixed/value", 3.5},
      {":FIXED_NO_GRANT", "10", false, "/beam/fixed/value", 3.5},
      {":LOCKED", "10", false, "/beam/locked/value", 5.0},
  };
  expectPuts(cases);
  // The writable IO's new value over HTTP.
  EXPECT_EQ(valueOf("beam/level"), 7.0);
  // Through the granted name, and not through the path.
  expectPuts({{":FIXED", "8", true, "/beam/fixed/value", 8.0}, {"beam/fixed", "9", false, "/beam/fixed/value", 8.0}});
  EXPECT_EQ(valueOf("beam/fixed"), 8.0);
}

TEST_F(EpicsProgram, AnOpenChannelLearnsOfTheOperationMode) {
  setMode("product");
  auto watcher = startPython({"access", "beam/factory"});
  ASSERT_TRUE(watcher->waitForOutput("access write=False\n", 60000)) << watcher->out() << watcher->err();
  setMode("develop");
  ASSERT_EQ(watcher->wait(60000).value_or(-1), 0) << watcher->out() << watcher->err();
  EXPECT_NE(watcher->out().find("access write=True\n"), std::string::npos) << watcher->out();
  // Writable in develop mode, and a revoked permit closes the grant too.
  Run run = python({"put", "beam/factory=6"});
  EXPECT_TRUE(run.has("put beam/factory ok")) << run.out << run.err;
  EXPECT_EQ(valueOf("beam/factory"), 6.0);
  run = python({"put", ":LOCKED=6"});
  EXPECT_TRUE(run.has("put :LOCKED ok")) << run.out << run.err;
  EXPECT_EQ(valueOf("beam/locked"), 6.0);
}

TEST_F(EpicsProgram, ServesTheClockAndWritesThatTheLiveDataProtocolSees) {
  // The clock's text changes every second.
  Run run = python({"monitor", "admin/clock/system_time_string", "2"});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  std::set<std::string> values;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("monitor ", 0) == 0) values.insert(line);
  EXPECT_GE(values.size(), 2u) << run.out;

  LiveClient live(web_port);
  EXPECT_EQ(live.value("/beam/level/value"), 1.0);
  run = python({"put", "beam/level=12.5"});
  EXPECT_TRUE(run.has("put beam/level ok")) << run.out << run.err;
  EXPECT_TRUE(test::wait_until([&] { return live.value("/beam/level/value") == 12.5; }, 30s));

  // No secret is served, by path or through the map.
  run = python({"get", ":SECRET", ":TOKEN", "admin/authorization/password", "admin/authorization/token/value",
                "beam/level"});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  for (const char* name : {":SECRET", ":TOKEN", "admin/authorization/password", "admin/authorization/token/value"})
    EXPECT_TRUE(run.has(std::string("get ") + name + " None")) << name << "\n" << run.out;
  EXPECT_TRUE(run.has("get beam/level 12.5")) << run.out;
}

}  // namespace
