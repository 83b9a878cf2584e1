// The shipped RZ6 demo in headless Chromium: the real program on
// config/rz6.xml and config/rz6.machine.json; tests/products/rz6_browser.mjs
// opens the "Process Control" workspace with its three windows and follows
// a live ADC channel on the ADC's page, and drives the motion controller's
// own page through a session. The pictures are kept in the build's
// "screenshots" folder ("rz6-*.png").
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "products/BrowserScript.h"
#include "products/DemoRoot.h"
#include "support/ChildProcess.h"
#include "support/DeviceRoot.h"

namespace {

// The lines of the program's output that begin "Error: ".
std::string rz6_error_lines(const std::string& out) {
  std::istringstream lines(out);
  std::string line, errors;
  while (std::getline(lines, line))
    if (line.rfind("Error: ", 0) == 0) errors += line + "\n";
  return errors;
}

TEST(Rz6Browser, TheProcessControlWorkspaceAndALiveChannel) {
  // A missing browser is a failure here, not a reason to skip.
  ASSERT_TRUE(test::browser_installed());
  test::DeviceRoot device;
  const test::DemoRoot demo(device, "rz6", {"rz6_pru0", "zek5_pru1"});
  test::copy_browser_application(device);
  setenv("QVA_SCREENSHOTS", (std::string(QVA_BINARY_DIR) + "/screenshots").c_str(), 1);

  test::ChildProcess qva = demo.start();
  ASSERT_TRUE(qva.waitForOutput("System Initialized", 60000)) << qva.out();
  ASSERT_TRUE(qva.waitForOutput("Listening on port " + std::to_string(demo.port), 60000)) << qva.out();
  // The layout file the browser builds the workspace from.
  const nlohmann::json layout =
      nlohmann::json::parse(device.read("/root/config/workspaces/process_control_workspace.json"))["nodes"];
  EXPECT_EQ(layout["first"]["first"].value("url", ""), "/io/rz6/table_line_chart_window") << layout.dump();
  EXPECT_EQ(layout["first"]["second"].value("url", ""), "/io/rz6/table_window") << layout.dump();
  EXPECT_EQ(layout["second"].value("url", ""), "/io/rz6/motion_controller/window") << layout.dump();

  test::run_browser_script(device, "rz6_browser.mjs", demo.port, "workspace", qva, {"/rz6"});
  // Probe B's temperature input: the demo's slow sine.
  test::run_browser_script(device, "rz6_browser.mjs", demo.port, "live", qva, {"/rz6", "channel_3"});
  test::run_browser_script(device, "rz6_browser.mjs", demo.port, "fields", qva, {"/rz6"});
  test::run_browser_script(device, "rz6_browser.mjs", demo.port, "controller", qva, {"/rz6"});

  ASSERT_TRUE(qva.signal(SIGTERM));
  EXPECT_EQ(qva.wait(), 0) << qva.out();
  EXPECT_EQ(rz6_error_lines(qva.out()), "");
}

}  // namespace
