// The shipped NZ8 demo in headless Chromium: the real program on
// config/nz8.xml and config/nz8.machine.json, its serial number set over
// HTTP; tests/products/nz8_browser.mjs opens the quadrant-detector
// workspace and watches the beam image and the position follow the circling
// beam, opens the process-control workspace, and reads the calibration
// window's download link and the file it fetches. The pictures are kept in
// the build's "screenshots" folder ("nz8-*.png").
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "products/BrowserScript.h"
#include "products/DemoRoot.h"
#include "support/ChildProcess.h"
#include "support/DeviceRoot.h"

namespace {

TEST(Nz8Browser, TheWorkspacesAndTheCalibrationDownload) {
  // A missing browser is a failure here, not a reason to skip.
  ASSERT_TRUE(test::browser_installed());
  test::DeviceRoot device;
  const test::DemoRoot demo(device, "nz8", {"nz8_pru0", "zek5_pru1"});
  test::copy_browser_application(device);
  setenv("QVA_SCREENSHOTS", (std::string(QVA_BINARY_DIR) + "/screenshots").c_str(), 1);

  test::ChildProcess qva = demo.start();
  ASSERT_TRUE(qva.waitForOutput("System Initialized", 60000)) << qva.out();
  ASSERT_TRUE(qva.waitForOutput("Listening on port " + std::to_string(demo.port), 60000)) << qva.out();
  // The workspace files the browser reads, written at start.
  EXPECT_NE(device.read("/root/config/workspaces/quadrant_detector_workspace.json")
                .find("/io/nz8/workspace/quadrant_detector_window"),
            std::string::npos);
  EXPECT_NE(device.read("/root/config/workspaces/process_control_workspace.json").find("/io/nz8/dose_controller/window"),
            std::string::npos);
  const std::string serial = "NZ8-2041";
  ASSERT_EQ(demo.put("/io/admin/serial", "\"" + serial + "\""), 200);

  test::run_browser_script(device, "nz8_browser.mjs", demo.port, "workspaces", qva, {"/nz8", serial});

  ASSERT_TRUE(qva.signal(SIGTERM));
  EXPECT_EQ(qva.wait(), 0) << qva.out();
}

}  // namespace
