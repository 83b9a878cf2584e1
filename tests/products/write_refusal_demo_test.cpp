// Writes that the write gate refuses, on shipped demos run by the real
// program on 127.0.0.1: an HTTP PUT answers 403 with the path and the reason
// in its body (404 for a target that does not exist), a live-data "set" is
// answered by an "error" event with the same reason, and the program logs
// one "Error: " line with it. The settings and buttons that move the servo
// drive or change the device it talks to, and the upload that replaces the
// beam-range demo's collected data, belong to the "protected" policy: closed
// in "medical" mode (or by a controller's state), and behind a login once
// the device has users.
#include <gtest/gtest.h>

#include <csignal>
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

const std::string kModeClosed =
    "closed by its policy \"protected\" by Mode Interlock "
    "(/admin/permission/protected/write_permit/system_mode_interlock)";

struct Reply {
  int status = 0;
  nlohmann::json body;
};

Reply put(unsigned short port, const std::string& target, const std::string& body) {
  const test::HttpReply reply = test::HttpConnection(port).request(test::http::verb::put, target, body);
  return {reply.status, nlohmann::json::parse(reply.body, nullptr, false)};
}

nlohmann::json failure(const std::string& path, const std::string& reason) {
  return {{"status", "failure"}, {"path", path}, {"reason", reason}};
}

// The live-data client's answer to a "set" of the path: the "error" event's
// reason, "" when the next message is something else.
std::string set_refusal(unsigned short port, const std::string& path, const std::string& json) {
  test::WebsocketConnection live(port, 10s);
  if (!live.send(R"({"event": "set", "data":{")" + path + "\":" + json + "}}")) return "(not sent)";
  const nlohmann::json message = nlohmann::json::parse(live.receive(), nullptr, false);
  if (!message.is_object() || message.value("event", "") != "error") return "";
  const nlohmann::json& data = message["data"];
  return data.contains(path) && data[path].is_string() ? data[path].get<std::string>() : "";
}

void write_one_user(const test::DeviceRoot& device) {
  device.write("/root/config/users_auth.json",
               nlohmann::json{{"users", {{{"user_name", "ann"}, {"id", 7}, {"password", password::stored_form("annpass", 1000)}}}}}
                   .dump());
}

TEST(WriteRefusalDemo, TheServoDrivesHardwareSettingsAreProtected) {
  test::DeviceRoot device;
  test::DemoRoot demo(device, "kollmorgen", {});
  demo.moveSourceMeter(52502);  // the simulated drive to a free port, in both files
  test::ChildProcess qva = demo.start();
  ASSERT_TRUE(qva.waitForOutput("Listening on port " + std::to_string(demo.port), 60000)) << qva.out();
  ASSERT_TRUE(qva.waitForOutput("System Initialized", 60000)) << qva.out();
  ASSERT_EQ(demo.put("/io/admin/mode", "\"medical\""), 200);
  const std::string ip = demo.get("/io/drive/ip/value.json");

  struct Case {
    const char* io;
    const char* json;
  };
  for (const Case& c : std::vector<Case>{{"drv_en", "true"},
                                         {"drv_stop", "true"},
                                         {"motor_brakerls", "1"},
                                         {"drv_opmode", "2"},
                                         {"ip", "\"10.9.9.9\""},
                                         {"port", "503"}}) {
    SCOPED_TRACE(c.io);
    const std::string path = std::string("/drive/") + c.io + "/value";
    const Reply reply = put(demo.port, "/io" + path + ".json", c.json);
    EXPECT_EQ(reply.status, 403);
    EXPECT_EQ(reply.body, failure(path, kModeClosed));
    EXPECT_EQ(set_refusal(demo.port, path, c.json), kModeClosed);
    EXPECT_TRUE(qva.waitForOutput("Error: " + path + " refused: " + kModeClosed + " (HTTP 127.0.0.1)")) << qva.out();
    EXPECT_TRUE(qva.waitForOutput("Error: " + path + " refused: " + kModeClosed + " (live data)")) << qva.out();
  }
  EXPECT_EQ(demo.get("/io/drive/ip/value.json"), ip);

  // Open in "product" mode, but only to a login once there are users.
  ASSERT_EQ(demo.put("/io/admin/mode", "\"product\""), 200);
  write_one_user(device);
  const Reply login = put(demo.port, "/io/drive/ip/value.json", "\"10.9.9.9\"");
  EXPECT_EQ(login.status, 403);
  EXPECT_EQ(login.body, failure("/drive/ip/value", "writing it needs a login"));
  EXPECT_EQ(set_refusal(demo.port, "/drive/drv_en/value", "true"), "writing it needs a login");
  EXPECT_EQ(demo.get("/io/drive/ip/value.json"), ip);

  ASSERT_TRUE(qva.signal(SIGTERM));
  EXPECT_EQ(qva.wait(), 0) << qva.out();
}

TEST(WriteRefusalDemo, TheCollectedBeamDataUploadIsProtected) {
  test::DeviceRoot device;
  const test::DemoRoot demo(device, "gql", {"ev370_micro_pru0"});
  test::ChildProcess qva = demo.start();
  ASSERT_TRUE(qva.waitForOutput("Listening on port " + std::to_string(demo.port), 60000)) << qva.out();
  ASSERT_TRUE(qva.waitForOutput("System Initialized", 60000)) << qva.out();
  ASSERT_EQ(demo.put("/io/admin/mode", "\"medical\""), 200);
  const std::string target = "/root/reports/collected_data/beam_run_data.csv";
  const Reply upload = put(demo.port, target, "\"Beam\",\"Energy\"\n");
  EXPECT_EQ(upload.status, 403);
  EXPECT_EQ(upload.body, failure("/gql/database/database_overview/upload_data_csv", kModeClosed));
  EXPECT_FALSE(filesystem::exists(device.path(target)));
  // Its press, which imports the file into the database, too.
  const std::string press = "/gql/database/database_overview/upload_data_csv/value";
  EXPECT_EQ(put(demo.port, "/io" + press + ".json", "true").body, failure(press, kModeClosed));
  // A file that no upload takes, and an IO that does not exist.
  EXPECT_EQ(put(demo.port, "/root/reports/collected_data/other.csv", "x").status, 404);
  EXPECT_EQ(put(demo.port, "/io/gql/no_such_io/value.json", "1").status, 404);
  ASSERT_TRUE(qva.signal(SIGTERM));
  EXPECT_EQ(qva.wait(), 0) << qva.out();
}

TEST(WriteRefusalDemo, ARefusedRangeAnswers403WithItsReasonOnEveryInterface) {
  test::DeviceRoot device;
  const test::DemoRoot demo(device, "ey730", {"ey730_pru0", "zek6_pru1"});
  test::ChildProcess qva = demo.start();
  ASSERT_TRUE(qva.waitForOutput("Listening on port " + std::to_string(demo.port), 60000)) << qva.out();
  ASSERT_TRUE(qva.waitForOutput("System Initialized", 60000)) << qva.out();
  // The range's policy is closed by the dose controller's state until it is
  // reset, and by the medical mode, which that state may keep from being
  // chosen (the mode has a policy of its own): closed either way.
  demo.put("/io/admin/mode", "\"medical\"");
  const std::string range = "/ey730/mezzanine/range_1/value";
  const std::string before = demo.get("/io" + range + ".json");
  const Reply reply = put(demo.port, "/io" + range + ".json", "\"2\"");
  EXPECT_EQ(reply.status, 403);
  ASSERT_TRUE(reply.body.is_object()) << reply.status;
  EXPECT_EQ(reply.body.value("path", ""), range);
  const std::string reason = reply.body.value("reason", "");
  EXPECT_EQ(reason.rfind("closed by its policy \"protected\" by ", 0), 0u) << reason;
  EXPECT_EQ(set_refusal(demo.port, range, "\"2\""), reason);
  EXPECT_TRUE(qva.waitForOutput("Error: " + range + " refused: " + reason)) << qva.out();
  EXPECT_EQ(qva.out().find("Permission denied"), std::string::npos) << qva.out();
  EXPECT_EQ(demo.get("/io" + range + ".json"), before);
  // A field no client writes, and a path that names nothing.
  const Reply attribute = put(demo.port, "/io/ey730/mezzanine/range_1/readonly.json", "true");
  EXPECT_EQ(attribute.status, 403);
  EXPECT_EQ(attribute.body, failure("/ey730/mezzanine/range_1/readonly", "the field \"readonly\" is not writable"));
  EXPECT_EQ(put(demo.port, "/io/ey730/mezzanine/range_9/value.json", "\"2\"").status, 404);
  ASSERT_TRUE(qva.signal(SIGTERM));
  EXPECT_EQ(qva.wait(), 0) << qva.out();
}

}  // namespace
