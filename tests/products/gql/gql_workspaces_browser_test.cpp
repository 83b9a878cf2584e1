// The beam-range demo as a first user meets it, in headless Chromium: the
// real program on config/gql.xml with an empty database, its six workspaces
// driven by tests/products/gql_workspaces_browser.mjs (a detector made and
// calibrated from a file the test writes, two beams collected, the first
// saved as the reference, the second's results opened from the list). The
// workspace files the program wrote are read back first. The pictures are
// kept in the build's "screenshots" folder.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "products/BrowserScript.h"
#include "products/DemoRoot.h"
#include "support/ChildProcess.h"
#include "support/DeviceRoot.h"

namespace {

nlohmann::json gql_layout(const test::DeviceRoot& device, const std::string& workspace) {
  return nlohmann::json::parse(device.read("/root/config/workspaces/" + workspace + ".json"))["nodes"];
}

std::string gql_split(const nlohmann::json& node) {
  return node.value("direction", "") + "/" + std::to_string(static_cast<int>(node.value("scale", 0.0)));
}

TEST(GqlWorkspacesBrowser, AFirstDetectorAFirstBeamAndAPassingSecondOne) {
  // A missing browser is a failure here, not a reason to skip.
  ASSERT_TRUE(test::browser_installed());
  test::DeviceRoot device;
  const test::DemoRoot demo(device, "gql", {"ev370_micro_pru0"});
  test::copy_browser_application(device);
  // A linear calibration: channel k at 70 + k / 2 MeV.
  std::string calibration = "\"Name\",\"Value\"\n";
  for (int k = 0; k < 128; ++k) calibration += "\"Channel " + std::to_string(k) + "\"," + std::to_string(70.0 + k / 2.0) + "\n";
  calibration += "\"Variant Type\",1\n\"Accessory\",0\n\"Filter Thickness\",0\n\"Filter Sigma\",0\n";
  device.write("/tmp/linear calibration.csv", calibration);
  setenv("QVA_SCREENSHOTS", (std::string(QVA_BINARY_DIR) + "/screenshots").c_str(), 1);

  test::ChildProcess qva = demo.start();
  ASSERT_TRUE(qva.waitForOutput("System Initialized", 60000)) << qva.out();
  ASSERT_TRUE(qva.waitForOutput("Listening on port " + std::to_string(demo.port), 60000)) << qva.out();

  // The workspace files of a first start: the index in the bar's order, the
  // product's layouts and the device's own admin layout.
  const nlohmann::json common = nlohmann::json::parse(device.read("/root/config/workspaces/workspace_common.json"));
  std::string order;
  for (const nlohmann::json& workspace : common["workspaces"]) order += workspace.value("title", "") + ";";
  EXPECT_EQ(order, "Beam Plot;Results;Run Preset;Database;Settings;Admin;");
  for (const char* workspace : {"home_workspace", "results_workspace", "run_preset_workspace", "database_workspace"}) {
    const nlohmann::json top = gql_layout(device, workspace);
    EXPECT_EQ(gql_split(top), "row/70") << workspace;
    EXPECT_NE(top["first"].value("url", "").find("/histogram_window"), std::string::npos) << workspace << top.dump();
    EXPECT_NE(top["second"].value("url", "").find("/overview_window"), std::string::npos) << workspace << top.dump();
  }
  const nlohmann::json settings = gql_layout(device, "settings_workspace");
  EXPECT_EQ(gql_split(settings), "row/70");
  EXPECT_EQ(gql_split(settings["first"]), "row/50");
  EXPECT_EQ(settings["first"]["first"].value("url", ""), "/io/gql/setting/detector_window");
  EXPECT_EQ(settings["first"]["second"].value("url", ""), "/io/gql/setting/user_tolerance_window");
  EXPECT_EQ(settings["second"].value("url", ""), "/io/gql/setting/gql_setting_window");
  const nlohmann::json admin = gql_layout(device, "admin_workspace");
  EXPECT_EQ(gql_split(admin), "row/75");
  EXPECT_EQ(admin["first"]["first"].value("url", ""), "/io/notifications/window");
  EXPECT_EQ(admin["first"]["second"].value("url", ""), "/io/log/window");
  EXPECT_EQ(admin["second"]["first"].value("url", ""), "/io/admin/window");
  EXPECT_EQ(admin["second"]["second"].value("url", ""), "/io/net/window");

  test::run_browser_script(device, "gql_workspaces_browser.mjs", demo.port, "first_beam", qva,
                           {device.path("/tmp/linear calibration.csv")});

  ASSERT_TRUE(qva.signal(SIGTERM));
  EXPECT_EQ(qva.wait(), 0) << qva.out();
}

}  // namespace
