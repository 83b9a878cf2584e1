// The shipped LKU demo in headless Chromium: the real program on
// config/lku.xml and config/lku.machine.json, whose simulated room devices
// serve the eight enabled device clients; tests/products/lku_browser.mjs
// reads the RZ6 client's page and uploads a configuration file through it,
// which the device loads and reports back over the link, shows the map
// manager's page, and runs the whole room: the signal test, a start of the
// room with the beam current command on the fibre loop, and a stop by a
// device's revoked permit. The pictures are kept in the build's
// "screenshots" folder.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "products/BrowserScript.h"
#include "products/DemoRoot.h"
#include "std/filesystem.h"
#include "std/sha256.h"
#include "support/ChildProcess.h"
#include "support/DeviceRoot.h"

namespace {

// The LKU demo under the real program, one scenario of lku_browser.mjs
// against it, and a clean stop.
void run_lku_scenario(const test::DeviceRoot& device, const std::string& scenario,
                      const std::vector<std::string>& arguments, int timeout_ms = 240000) {
  // A missing browser is a failure here, not a reason to skip.
  ASSERT_TRUE(test::browser_installed());
  const test::DemoRoot demo(device, "lku", {"lku_pru0", "lku_pru1"});
  test::copy_browser_application(device);
  setenv("QVA_SCREENSHOTS", (std::string(QVA_BINARY_DIR) + "/screenshots").c_str(), 1);
  test::ChildProcess qva = demo.start();
  ASSERT_TRUE(qva.waitForOutput("Listening on port " + std::to_string(demo.port), 60000)) << qva.out();
  test::run_browser_script(device, "lku_browser.mjs", demo.port, scenario, qva, arguments, timeout_ms);
  ASSERT_TRUE(qva.signal(SIGTERM));
  EXPECT_EQ(qva.wait(), 0) << qva.out();
}

TEST(LkuBrowser, TheDeviceClientsPageReadsAndUploadsToTheDevice) {
  test::DeviceRoot device;
  const std::string configuration = "<control_points room=\"1\"/>\n";
  const std::string chosen = device.write("/tmp/lku_rz6.xml", configuration);
  run_lku_scenario(device, "client", {"/lku/map_manager/device_rz6_client", chosen});
  // The file as the device received it over Qnet.
  EXPECT_EQ(filesystem::read_file(device.path("/net/rz6/root/config/control/control_point_config.xml")), configuration);
}

TEST(LkuBrowser, TheMapManagersPageShowsTheRoom) {
  test::DeviceRoot device;
  run_lku_scenario(device, "manager", {"/lku/map_manager", "/lku/lku_controller"});
}

TEST(LkuBrowser, TheRoomPassesItsSignalTestStartsDosesAndStops) {
  test::DeviceRoot device;
  run_lku_scenario(device, "room", {device.dir()}, 480000);
}

}  // namespace
