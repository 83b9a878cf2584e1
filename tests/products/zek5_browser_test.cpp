// The shipped ZEK5 demo in headless Chromium: the real program on
// config/zek5.xml and config/zek5.machine.json; tests/products/zek5_browser.mjs
// (playwright-core of the browser application) reads the device page's time
// series plot and configuration tab, and opens the acquisition workspace.
// The pictures are kept in the build's "screenshots" folder.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "products/BrowserScript.h"
#include "products/DemoRoot.h"
#include "support/ChildProcess.h"
#include "support/DeviceRoot.h"

namespace {

TEST(Zek5Browser, TheDevicePageAndTheAcquisitionWorkspace) {
  // A missing browser is a failure here, not a reason to skip.
  ASSERT_TRUE(test::browser_installed());
  test::DeviceRoot device;
  const test::DemoRoot demo(device, "zek5", {"zek5_pru0", "zek5_pru1"});
  test::copy_browser_application(device);
  setenv("QVA_SCREENSHOTS", (std::string(QVA_BINARY_DIR) + "/screenshots").c_str(), 1);

  test::ChildProcess qva = demo.start();
  ASSERT_TRUE(qva.waitForOutput("System Initialized", 60000)) << qva.out();
  ASSERT_TRUE(qva.waitForOutput("Listening on port " + std::to_string(demo.port), 60000)) << qva.out();
  // The workspace files the browser reads.
  EXPECT_NE(device.read("/root/config/workspaces/acquisition_workspace.json").find("/io/zek5/table_window"),
            std::string::npos);

  test::run_browser_script(device, "zek5_browser.mjs", demo.port, "device", qva, {"/zek5"});
  test::run_browser_script(device, "zek5_browser.mjs", demo.port, "workspace", qva, {"/zek5"});

  ASSERT_TRUE(qva.signal(SIGTERM));
  EXPECT_EQ(qva.wait(), 0) << qva.out();
}

}  // namespace
