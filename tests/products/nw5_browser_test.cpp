// The shipped NW5 demo in headless Chromium: the real program on
// config/nw5.xml and config/nw5.machine.json, its pages driven by
// tests/products/nw5_browser.mjs. Between the script's runs the test changes
// the running simulated board through its "sim/control.json": one address
// input, then the fibre of the loop. The pictures are kept in the build's
// "screenshots" folder.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "products/BrowserScript.h"
#include "products/DemoRoot.h"
#include "support/ChildProcess.h"
#include "support/DeviceRoot.h"

namespace {

// The control file written whole, as the simulated board expects it.
void nw5_browser_control(const test::DeviceRoot& device, const std::string& text) {
  const std::string fresh = device.write("/sim/control.json.new", text);
  std::filesystem::rename(fresh, device.path("/sim/control.json"));
}

TEST(Nw5Browser, TheUartAddressFollowsAnInputAndTheLoopbackTheFibre) {
  // A missing browser is a failure here, not a reason to skip.
  ASSERT_TRUE(test::browser_installed());
  test::DeviceRoot device;
  const test::DemoRoot demo(device, "nw5", {"nw5_pru0", "nw5_pru1"});
  demo.moveSourceMeter(52451);
  test::copy_browser_application(device);
  const std::string screenshots = std::string(QVA_BINARY_DIR) + "/screenshots";
  std::filesystem::create_directories(screenshots);
  test::ChildProcess qva = demo.start();
  ASSERT_TRUE(qva.waitForOutput("Listening on port " + std::to_string(demo.port), 60000)) << qva.out();

  // The machine file's address inputs (lines 7 and 3 low) give 10; line 2
  // low as well gives 11.
  test::run_browser_script(device, "nw5_browser.mjs", demo.port, "board", qva, {"10", screenshots + "/nw5-board.png"});
  nw5_browser_control(device, R"({"gpio inputs": {"gpio1/2": "nw5/input_low"}})");
  test::run_browser_script(device, "nw5_browser.mjs", demo.port, "board", qva, {"11"});

  // PRU1's stand-in loops the fibre back; a broken fibre brings nothing back.
  test::run_browser_script(device, "nw5_browser.mjs", demo.port, "loopback", qva,
                           {"pass", screenshots + "/nw5-loop-pass.png"});
  nw5_browser_control(device, R"({"fiber": {"nw5_pru1": {"loop_1": {"broken fibre": true}}}})");
  test::run_browser_script(device, "nw5_browser.mjs", demo.port, "loopback", qva,
                           {"fail", screenshots + "/nw5-loop-fail.png"});

  // The dose and the address are where they were.
  test::run_browser_script(device, "nw5_browser.mjs", demo.port, "board", qva, {"11"});
  ASSERT_TRUE(qva.signal(SIGTERM));
  EXPECT_EQ(qva.wait(), 0) << qva.out();
}

}  // namespace
