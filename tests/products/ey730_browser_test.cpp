// The shipped EY730 demo end to end in headless Chromium: the real program on
// config/ey730.xml with its board settings, control points and the simulated
// scanned beam; tests/products/ey730_browser.mjs switches the high voltage
// on, starts the dose session, follows it to its end in the process-control
// workspace, checks every spot's results and runs the high-voltage transient
// test from its page. The pictures are kept in the build's "screenshots"
// folder ("ey730-*.png").
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sstream>
#include <string>

#include "products/BrowserScript.h"
#include "products/DemoRoot.h"
#include "support/ChildProcess.h"
#include "support/DeviceRoot.h"

namespace {

// The lines of the program's output that begin "Error: ".
std::string ey730_error_lines(const std::string& out) {
  std::istringstream lines(out);
  std::string line, errors;
  while (std::getline(lines, line))
    if (line.rfind("Error: ", 0) == 0) errors += line + "\n";
  return errors;
}

TEST(Ey730Browser, ADoseSessionOverTheShippedSpotsAndTheTransientTestPass) {
  // A missing browser is a failure here, not a reason to skip.
  ASSERT_TRUE(test::browser_installed());
  test::DeviceRoot device;
  const test::DemoRoot demo(device, "ey730", {"ey730_pru0", "zek6_pru1"});
  test::copy_browser_application(device);
  const std::string screenshots = std::string(QVA_BINARY_DIR) + "/screenshots";
  std::filesystem::create_directories(screenshots);
  test::ChildProcess qva = demo.start();
  ASSERT_TRUE(qva.waitForOutput("Listening on port " + std::to_string(demo.port), 60000)) << qva.out();
  test::run_browser_script(device, "ey730_browser.mjs", demo.port, "session", qva, {screenshots}, 600000);
  ASSERT_TRUE(qva.signal(SIGTERM));
  EXPECT_EQ(qva.wait(), 0) << qva.out();
  EXPECT_EQ(ey730_error_lines(qva.out()), "");
}

}  // namespace
