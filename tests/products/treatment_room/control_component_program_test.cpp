// A tree of control components built by the real program from its
// configuration, read and driven over HTTP on 127.0.0.1: the configured
// states on three levels, the shown state with its label, and a drive state
// that the configuration made writable next to one that stays read-only.

#include <signal.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

#include "products/DemoRoot.h"
#include "support/ChildProcess.h"
#include "support/DeviceRoot.h"
#include "web/HttpClient.h"

namespace {

using test::http::verb;

class ControlComponentProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    port = test::DemoRoot::freePort();
    ASSERT_NE(port, 0);
    device.write("/root/config/system.xml", R"(<root name="root">
  <web_server><port value=")" + std::to_string(port) + R"("/></web_server>
  <am335x name="board"/>
  <control_component name="plant" label="Plant">
    <drive_state value="running" readonly="false"/>
    <state value="running"/>
    <control_component name="pumps">
      <state value="running"/>
      <ControlComponent name="pump_a"><state value="stopped"/></ControlComponent>
    </control_component>
  </control_component>
</root>)");
    qva = std::make_unique<test::ChildProcess>(
        test::program_path(), std::vector<std::string>{"--dir", device.path("/root/config"), "system.xml"},
        device.dir());
    ASSERT_TRUE(qva->waitForOutput("System Initialized")) << qva->out();
    ASSERT_TRUE(qva->waitForOutput("Listening on port " + std::to_string(port))) << qva->out();
  }
  void TearDown() override {
    if (!qva) return;
    qva->signal(SIGTERM);
    EXPECT_EQ(qva->wait(), 0) << qva->out();
  }
  nlohmann::json get(const std::string& path) {
    const test::HttpReply reply = test::HttpConnection(port).request(verb::get, path);
    return reply.status == 200 ? nlohmann::json::parse(reply.body, nullptr, false) : nlohmann::json();
  }
  int put(const std::string& path, const std::string& body) {
    return test::HttpConnection(port).request(verb::put, path, body).status;
  }

  test::DeviceRoot device;
  unsigned short port = 0;
  std::unique_ptr<test::ChildProcess> qva;
};

TEST_F(ControlComponentProgram, ConfiguredTreeIsServedAndDrivenWhereWritable) {
  EXPECT_EQ(get("/io/plant/state/value.json"), "running");
  EXPECT_EQ(get("/io/plant/pumps/state/value.json"), "running");
  EXPECT_EQ(get("/io/plant/pumps/pump_a/state/value.json"), "stopped");
  EXPECT_EQ(get("/io/plant/state/label.json"), "State");
  EXPECT_EQ(get("/io/plant/state/hidden.json"), false);
  EXPECT_EQ(get("/io/plant/pumps/drive_state/value.json"), "reset");

  // The drive runs on the writing session's thread; the program goes on.
  put("/io/plant/drive_state/value.json", R"("stopped")");
  EXPECT_EQ(get("/io/plant/drive_state/value.json"), "stopped");
  put("/io/plant/pumps/drive_state/value.json", R"("stopped")");
  EXPECT_EQ(get("/io/plant/pumps/drive_state/value.json"), "reset");
  EXPECT_EQ(get("/io/plant/pumps/pump_a/state/value.json"), "stopped");
}

}  // namespace
