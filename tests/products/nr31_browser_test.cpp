// The shipped NR31 demo in headless Chromium: the real program on
// config/nr31.xml and config/nr31.machine.json, whose simulated beam stop
// drive answers the controller's lines; tests/products/nr31_browser.mjs
// enables the drive and triggers an open from the device page and watches
// the stop open while the motor's velocity shows. The pictures are kept in
// the build's "screenshots" folder.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "products/BrowserScript.h"
#include "products/DemoRoot.h"
#include "support/ChildProcess.h"
#include "support/DeviceRoot.h"

namespace {

TEST(Nr31Browser, AnOpenFromTheDevicePageOpensTheBeamStop) {
  // A missing browser is a failure here, not a reason to skip.
  ASSERT_TRUE(test::browser_installed());
  test::DeviceRoot device;
  const test::DemoRoot demo(device, "nr31", {"vz5_pru0", "zek5_pru1"});
  test::copy_browser_application(device);
  setenv("QVA_SCREENSHOTS", (std::string(QVA_BINARY_DIR) + "/screenshots").c_str(), 1);

  test::ChildProcess qva = demo.start();
  ASSERT_TRUE(qva.waitForOutput("Listening on port " + std::to_string(demo.port), 60000)) << qva.out();
  test::run_browser_script(device, "nr31_browser.mjs", demo.port, "open", qva, {"/nr31"});

  ASSERT_TRUE(qva.signal(SIGTERM));
  EXPECT_EQ(qva.wait(), 0) << qva.out();
}

}  // namespace
