// The shipped NZ5 and ZEK7 demos end to end: the real program on
// config/nz5.xml (or config/zek7.xml) and its board settings, read and set
// over HTTP and followed over live data on 127.0.0.1; the NZ5's histograms
// and acquisition workspace in headless Chromium
// (tests/products/nz5_browser.mjs), whose pictures are kept in the build's
// "screenshots" folder. The front end's PRU0 stand-in and the 256 channels'
// PRU1 stand-in run side by side.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "products/BrowserScript.h"
#include "products/DemoRoot.h"
#include "products/LiveValues.h"
#include "support/ChildProcess.h"
#include "support/DeviceRoot.h"
#include "support/WaitUntil.h"
#include "web/HttpClient.h"

namespace {

using namespace std::chrono_literals;

TEST(Nz5Demo, ThePrimaryDoseFollowsTheInputBesideTheChannels) {
  test::DeviceRoot device;
  const test::DemoRoot demo(device, "nz5", {"nz5_pru0", "zek6_pru1"});
  demo.moveSourceMeter(52450);
  test::ChildProcess qva = demo.start();
  ASSERT_TRUE(qva.waitForOutput("System Initialized", 60000)) << qva.out();

  // 3 uA in range "4" (1 MOhm), shown in nA.
  double dose = std::nan("");
  ASSERT_TRUE(test::wait_until(
      [&] { return std::abs((dose = demo.number("/io/nz5/nz5_adc/channel")) - 3000.0) < 3.0; }, 30s))
      << dose << "\n" << qva.out();
  EXPECT_NE(demo.get("/io/nz5/nz5_adc/channel/units.json").find("nA"), std::string::npos);
  EXPECT_TRUE(test::wait_until(
      [&] { return std::abs(demo.number("/io/nz5/nz5_adc/conversion_period") - 5.0) < 1e-9; }, 10s))
      << demo.number("/io/nz5/nz5_adc/conversion_period");
  // -3 V at the converter.
  EXPECT_TRUE(
      test::wait_until([&] { return std::abs(demo.number("/io/nz5/nz5_adc/channel/raw") + 3.0) < 0.001; }, 10s))
      << demo.number("/io/nz5/nz5_adc/channel/raw");

  // Range "2" (+-1 uA) saturates at its full scale, and the lines follow.
  EXPECT_EQ(demo.put("/io/nz5/nz5_adc/range", "\"2\""), 200);
  EXPECT_TRUE(test::wait_until(
      [&] { return std::abs((dose = demo.number("/io/nz5/nz5_adc/channel")) - 1000.0) < 2.0; }, 10s))
      << dose;
  // The pins read back on the next evaluation pass.
  auto pin = [&](const std::string& line) { return demo.get("/io/nz5/" + line + "/readback/value.json"); };
  EXPECT_TRUE(test::wait_until([&] { return pin("gpio_0/11") == "true"; }, 10s)) << pin("gpio_0/11");
  EXPECT_EQ(pin("gpio_0/27"), "false");
  EXPECT_EQ(pin("gpio_1/17"), "false");

  // Range "5" (100 kOhm) in uA.
  EXPECT_EQ(demo.put("/io/nz5/nz5_adc/range", "\"5\""), 200);
  EXPECT_EQ(demo.put("/io/nz5/nz5_adc/adc_unit", "\"ua\""), 200);
  EXPECT_TRUE(test::wait_until(
      [&] { return std::abs((dose = demo.number("/io/nz5/nz5_adc/channel")) - 3.0) < 0.01; }, 10s))
      << dose;
  EXPECT_NE(demo.get("/io/nz5/nz5_adc/channel/units.json").find("\u00b5A"), std::string::npos);

  // The 256 channels run on: channel 127 reads input 64 of the X plane,
  // the middle of the 100 nA beam whose centre swings 24 inputs either side
  // (width 10: at least 5.6 nA there).
  double centre = std::nan("");
  EXPECT_TRUE(test::wait_until(
      [&] {
        centre = demo.number("/io/nz5/adc/channel_127");
        return centre > 4.0 && centre < 105.0;
      },
      30s))
      << centre;

  // The whole system evaluates every 50 ms.
  EXPECT_EQ(demo.get("/io/evaluate_period/value.json"), "50");

  // The product's page: the front end's plot above the two histograms.
  const std::string page = demo.get("/io/nz5.html");
  for (const char* part : {"Input High Current", "/nz5/nz5_adc/figure_tooltip", "Double Histogram",
                           "Single Histogram", "256 Input Array", "Channel Number B"})
    EXPECT_NE(page.find(part), std::string::npos) << part;

  ASSERT_TRUE(qva.signal(SIGTERM));
  EXPECT_EQ(qva.wait(), 0) << qva.out();
  EXPECT_EQ(qva.out().find("Wrong"), std::string::npos) << qva.out();
  EXPECT_EQ(qva.out().find("Field not found"), std::string::npos) << qva.out();
}
TEST(Nz5Demo, LiveDataAndTheBrowserShowTheDoseTheStripsAndTheHistograms) {
  // A missing browser is a failure here, not a reason to skip.
  ASSERT_TRUE(test::browser_installed());
  test::DeviceRoot device;
  const test::DemoRoot demo(device, "nz5", {"nz5_pru0", "zek6_pru1"});
  demo.moveSourceMeter(52450);
  test::copy_browser_application(device);
  setenv("QVA_SCREENSHOTS", (std::string(QVA_BINARY_DIR) + "/screenshots").c_str(), 1);
  test::ChildProcess qva = demo.start();
  ASSERT_TRUE(qva.waitForOutput("System Initialized", 60000)) << qva.out();
  ASSERT_TRUE(qva.waitForOutput("Listening on port " + std::to_string(demo.port), 60000)) << qva.out();

  const std::string dose = "/nz5/nz5_adc/channel/value";
  const std::string strip = "/nz5/adc/channel_64/value";
  test::LiveValues live(demo.port);
  ASSERT_TRUE(live.open());
  ASSERT_TRUE(live.subscribe({dose, strip}));
  // The dose at the 3 uA input, in nA; the strip under the moving beam.
  EXPECT_TRUE(test::wait_until(
      [&] {
        live.poll();
        return live.near(dose, 3000.0, 3.0) && live.changed(strip);
      },
      30s))
      << live.numbers(dose).size() << " doses, " << live.numbers(strip).size() << " strip values\n"
      << qva.out();
  // The input through range "2" (+-1 uA): the dose at the range's full scale.
  EXPECT_EQ(demo.put("/io/nz5/nz5_adc/range", "\"2\""), 200);
  EXPECT_TRUE(test::wait_until(
      [&] {
        live.poll();
        return live.near(dose, 1000.0, 2.0);
      },
      10s))
      << live.number(dose);

  test::run_browser_script(device, "nz5_browser.mjs", demo.port, "histograms", qva, {"/nz5"});
  test::run_browser_script(device, "nz5_browser.mjs", demo.port, "workspace", qva, {"/nz5"});

  ASSERT_TRUE(qva.signal(SIGTERM));
  EXPECT_EQ(qva.wait(), 0) << qva.out();
}

TEST(Zek7Demo, TheFitsRunWithTheGateClosed) {
  test::DeviceRoot device;
  const test::DemoRoot demo(device, "zek7", {"zek6_pru0", "zek6_pru1"});
  demo.moveSourceMeter(52450);
  test::ChildProcess qva = demo.start();
  ASSERT_TRUE(qva.waitForOutput("System Initialized", 60000)) << qva.out();
  const std::string mean = "/io/zek7/gaussian_fit_x/mean";
  ASSERT_TRUE(test::wait_until([&] { return !demo.get(mean + "/value.json").empty(); }, 30s)) << qva.out();

  EXPECT_EQ(demo.put("/io/zek7/gaussian_enabled", "false"), 200);
  ASSERT_EQ(demo.get("/io/zek7/gaussian_enabled/value.json"), "false");
  // The beam moves: the fit's mean moves with it, fit after fit.
  const double first = demo.number(mean);
  double now = first;
  EXPECT_TRUE(test::wait_until([&] { return std::abs((now = demo.number(mean)) - first) > 0.5; }, 30s))
      << first << " " << now << "\n" << qva.out();
  EXPECT_GE(now, 1.0);
  EXPECT_LE(now, 128.0);
  EXPECT_EQ(demo.get("/io/evaluate_period/value.json"), "50");

  ASSERT_TRUE(qva.signal(SIGTERM));
  EXPECT_EQ(qva.wait(), 0) << qva.out();
}

}  // namespace
