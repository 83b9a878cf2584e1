// The shipped EV370 demo end to end: the real program on
// config/ev370_micro.xml and its config/ev370_micro.machine.json, read over
// HTTP and followed over live data on 127.0.0.1; its histogram and
// calibration page in headless Chromium (tests/products/ev370_micro_browser.mjs),
// whose pictures are kept in the build's "screenshots" folder.
//
// The demo's beam lies over the 128 strips, wired to the inputs in the
// board's factory order (so that channel n is strip n - 1), with its centre
// swinging between strips 40 and 88 in 20 s.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "products/BrowserScript.h"
#include "products/DemoRoot.h"
#include "products/LiveValues.h"
#include "support/CapturedOutput.h"
#include "support/ChildProcess.h"
#include "support/DeviceRoot.h"
#include "support/WaitUntil.h"
#include "web/HttpClient.h"

namespace {

using namespace std::chrono_literals;

double ev370_value(unsigned short port, const std::string& io) {
  const test::HttpReply reply =
      test::HttpConnection(port).request(test::http::verb::get, "/io/ev370/adc/" + io + "/value.json");
  if (reply.status != 200 || reply.body.empty()) return std::nan("");
  return std::strtod(reply.body.c_str(), nullptr);
}

TEST(Ev370Demo, TheBeamReachesTheChannelsOfTheRealProgram) {
  test::DeviceRoot device;
  const test::DemoRoot demo(device, "ev370_micro", {"ev370_micro_pru0"});
  demo.moveSourceMeter(52453);
  const unsigned short port = demo.port;
  test::ChildProcess qva = demo.start();
  ASSERT_TRUE(qva.waitForOutput("System Initialized", 60000)) << qva.out();
  // Channel 65 is strip 64, always within 24 strips of the 100 nA beam's
  // centre (width 12: at least 13 nA there).
  double first = std::nan("");
  ASSERT_TRUE(test::wait_until([&] { return (first = ev370_value(port, "channel_65")) > 10.0; }, 30s))
      << first << "\n" << qva.out();
  EXPECT_LT(first, 105.0);
  double second = first;
  EXPECT_TRUE(test::wait_until([&] { return (second = ev370_value(port, "channel_65")) != first; }, 10s));
  EXPECT_GT(second, 10.0);
  EXPECT_LT(second, 105.0);
  // Strip 127 stays far from the beam: noise only.
  EXPECT_LT(std::abs(ev370_value(port, "channel_128")), 5.0);
  // The whole beam: 100 nA x 12 strips x sqrt(2 pi).
  EXPECT_NEAR(ev370_value(port, "channel_sum"), 3008.0, 100.0);
  EXPECT_NEAR(ev370_value(port, "integration_period"), 500.0, 1.0);

  ASSERT_TRUE(qva.signal(SIGTERM));
  EXPECT_EQ(qva.wait(), 0) << qva.out();
}

TEST(Ev370Demo, TheFitFollowsTheMovingBeamInTheBrowserToo) {
  test::DeviceRoot device;
  const test::DemoRoot demo(device, "ev370_micro", {"ev370_micro_pru0"});
  demo.moveSourceMeter(52453);
  // The program watches its browser application, as under `make run`.
  test::copy_browser_application(device);
  test::ChildProcess qva = demo.start();
  ASSERT_TRUE(qva.waitForOutput("System Initialized", 60000)) << qva.out();
  ASSERT_TRUE(qva.waitForOutput("Listening on port " + std::to_string(demo.port), 60000)) << qva.out();

  const std::string vector = "/ev370/gaussian_fit_vector/value";
  std::vector<std::string> paths = {vector};
  for (int n = 1; n <= 128; ++n) paths.push_back("/ev370/adc/channel_" + std::to_string(n) + "/value");
  test::LiveValues live(demo.port);
  ASSERT_TRUE(live.open());
  ASSERT_TRUE(live.subscribe(paths));
  // One answer's fit and the centroid of the channels it carried (those over
  // the noise): the fit runs on each sample the channels show.
  struct Snapshot {
    std::vector<double> fit;
    double centroid = std::nan("");
  };
  auto snapshot = [&] {
    live.poll();
    Snapshot s;
    if (live.vectors(vector).empty() || live.vectors(vector).back().size() != 4) return s;
    s.fit = live.vectors(vector).back();
    double sum = 0, weighted = 0;
    for (int n = 1; n <= 128; ++n) {
      const double v = live.number(paths[n]);
      if (!(v > 5.0)) continue;
      sum += v;
      weighted += v * n;
    }
    if (sum > 0) s.centroid = weighted / sum;
    return s;
  };
  Snapshot first;
  ASSERT_TRUE(test::wait_until([&] { return std::isfinite((first = snapshot()).centroid); }, 30s))
      << live.last() << "\n" << qva.out();
  EXPECT_NEAR(first.fit[0], first.centroid, 3.0);
  // The centre moves by several strips within seconds, except near its
  // turning points: within a period the fit is seen to follow it.
  Snapshot second;
  EXPECT_TRUE(test::wait_until(
      [&] {
        second = snapshot();
        return std::isfinite(second.centroid) && std::abs(second.fit[0] - first.fit[0]) > 3.0;
      },
      30s))
      << first.fit[0] << " then " << (second.fit.empty() ? -1.0 : second.fit[0]);
  EXPECT_NEAR(second.fit[0], second.centroid, 3.0);
  // Each fit empties the vector and appends its four values one by one, and
  // live data may pass on any of those steps: only the whole fits are read.
  std::size_t whole = 0;
  for (const std::vector<double>& fit : live.vectors(vector)) {
    ASSERT_LE(fit.size(), 4u);
    if (fit.size() < 4) continue;
    ++whole;
    // Strips 40 to 88 are channels 41 to 89.
    EXPECT_GT(fit[0], 38.0);
    EXPECT_LT(fit[0], 92.0);
    EXPECT_GT(fit[1], 4.0);
    EXPECT_LT(fit[1], 30.0);
    EXPECT_NEAR(fit[2], 100.0, 15.0);
    EXPECT_EQ(fit[3], 0.0);
  }
  EXPECT_GE(whole, 2u);

  setenv("QVA_SCREENSHOTS", (std::string(QVA_BINARY_DIR) + "/screenshots").c_str(), 1);
  test::run_browser_script(device, "ev370_micro_browser.mjs", demo.port, "histogram", qva, {"/ev370"});
  test::run_browser_script(device, "ev370_micro_browser.mjs", demo.port, "calibration", qva, {"/ev370"});

  ASSERT_TRUE(qva.signal(SIGTERM));
  EXPECT_EQ(qva.wait(), 0) << qva.out();
  for (const std::string& message : test::log_messages(qva.out()))
    EXPECT_NE(message.rfind("Error: ", 0), 0u) << message;
}

}  // namespace
