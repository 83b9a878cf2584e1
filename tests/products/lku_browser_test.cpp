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

#include "products/BrowserScript.h"
#include "products/DemoRoot.h"
#include "std/filesystem.h"
#include "std/sha256.h"
#include "support/ChildProcess.h"
#include "support/DeviceRoot.h"

namespace {

TEST(LkuBrowser, TheDeviceClientsPageReadsAndUploadsToTheDevice) {
  // A missing browser is a failure here, not a reason to skip.
  ASSERT_EQ(test::browser_skip(), "");
  test::DeviceRoot device;
  const test::DemoRoot demo(device, "lku", {"lku_pru0", "lku_pru1"});
  test::copy_browser_application(device);
  setenv("QVA_SCREENSHOTS", (std::string(QVA_BINARY_DIR) + "/screenshots").c_str(), 1);
  const std::string configuration = "<control_points room=\"1\"/>\n";
  const std::string chosen = device.write("/tmp/lku_rz6.xml", configuration);

  test::ChildProcess qva = demo.start();
  ASSERT_TRUE(qva.waitForOutput("Listening on port " + std::to_string(demo.port), 60000)) << qva.out();
  test::run_browser_script(device, "lku_browser.mjs", demo.port, "client", qva,
                           {"/lku/map_manager/device_rz6_client", chosen});
  // The file as the device received it over Qnet.
  EXPECT_EQ(filesystem::read_file(device.path("/net/rz6/root/config/control/control_point_config.xml")), configuration);

  ASSERT_TRUE(qva.signal(SIGTERM));
  EXPECT_EQ(qva.wait(), 0) << qva.out();
}

TEST(LkuBrowser, TheMapManagersPageShowsTheRoom) {
  ASSERT_EQ(test::browser_skip(), "");
  test::DeviceRoot device;
  const test::DemoRoot demo(device, "lku", {"lku_pru0", "lku_pru1"});
  test::copy_browser_application(device);
  setenv("QVA_SCREENSHOTS", (std::string(QVA_BINARY_DIR) + "/screenshots").c_str(), 1);
  test::ChildProcess qva = demo.start();
  ASSERT_TRUE(qva.waitForOutput("Listening on port " + std::to_string(demo.port), 60000)) << qva.out();
  test::run_browser_script(device, "lku_browser.mjs", demo.port, "manager", qva,
                           {"/lku/map_manager", "/lku/lku_controller"});
  ASSERT_TRUE(qva.signal(SIGTERM));
  EXPECT_EQ(qva.wait(), 0) << qva.out();
}

TEST(LkuBrowser, TheRoomPassesItsSignalTestStartsDosesAndStops) {
  ASSERT_EQ(test::browser_skip(), "");
  test::DeviceRoot device;
  const test::DemoRoot demo(device, "lku", {"lku_pru0", "lku_pru1"});
  test::copy_browser_application(device);
  setenv("QVA_SCREENSHOTS", (std::string(QVA_BINARY_DIR) + "/screenshots").c_str(), 1);
  test::ChildProcess qva = demo.start();
  ASSERT_TRUE(qva.waitForOutput("Listening on port " + std::to_string(demo.port), 60000)) << qva.out();
  test::run_browser_script(device, "lku_browser.mjs", demo.port, "room", qva, {device.dir()}, 480000);
  ASSERT_TRUE(qva.signal(SIGTERM));
  EXPECT_EQ(qva.wait(), 0) << qva.out();
}

}  // namespace
