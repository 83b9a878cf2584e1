// The shipped GY730 demo end to end in headless Chromium: the real program
// on config/gy730.xml with its board settings, target doses and the
// simulated pixel spot; tests/products/gy730_browser.mjs follows the spot on
// the heatmap of the pixelated workspace and runs the Vigilo guard until a
// pixel reaches its target. The pictures are kept in the build's
// "screenshots" folder ("gy730-*.png").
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

std::string gy730_error_lines(const std::string& out) {
  std::istringstream lines(out);
  std::string line, errors;
  while (std::getline(lines, line))
    if (line.rfind("Error: ", 0) == 0) errors += line + "\n";
  return errors;
}

TEST(Gy730Browser, TheSpotOnTheHeatmapAndAGuardedRun) {
  // A missing browser is a failure here, not a reason to skip.
  ASSERT_TRUE(test::browser_installed());
  test::DeviceRoot device;
  const test::DemoRoot demo(device, "gy730", {"ey730_pru0", "zek6_pru1"});
  test::copy_browser_application(device);
  const std::string screenshots = std::string(QVA_BINARY_DIR) + "/screenshots";
  std::filesystem::create_directories(screenshots);
  test::ChildProcess qva = demo.start();
  ASSERT_TRUE(qva.waitForOutput("Listening on port " + std::to_string(demo.port), 60000)) << qva.out();
  test::run_browser_script(device, "gy730_browser.mjs", demo.port, "run", qva, {screenshots}, 300000);
  ASSERT_TRUE(qva.signal(SIGTERM));
  EXPECT_EQ(qva.wait(), 0) << qva.out();
  EXPECT_EQ(gy730_error_lines(qva.out()), "");
}

}  // namespace
