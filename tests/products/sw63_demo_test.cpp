// The shipped SW63 demo end to end: the real program on config/sw63.xml and
// its config/sw63.machine.json (about 1 nA into each converter of channel
// "a", 0.5 nA into those of "b", the clock generator and the DAC on
// "/dev/i2c2"), its firmware stand-in on the simulated PRU, followed and
// driven over live data on 127.0.0.1; the product's page in headless
// Chromium (tests/products/sw63_browser.mjs), whose picture is kept in the
// build's "screenshots" folder.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "products/BrowserScript.h"
#include "products/DemoRoot.h"
#include "products/LiveValues.h"
#include "support/ChildProcess.h"
#include "support/DeviceRoot.h"
#include "support/WaitUntil.h"

namespace {

using namespace std::chrono_literals;

TEST(Sw63Demo, ARunIntegratesTheChargeTheStageWarmsAndTheBiasFollowsItsCommand) {
  test::DeviceRoot device;
  const test::DemoRoot demo(device, "sw63", {"zorvik_pru0"});
  test::copy_browser_application(device);
  test::ChildProcess qva = demo.start();
  ASSERT_TRUE(qva.waitForOutput("System Initialized", 60000)) << qva.out();
  ASSERT_TRUE(qva.waitForOutput("Listening on port " + std::to_string(demo.port), 60000)) << qva.out();

  const std::string time = "/sw63/integrating_time/value", charge = "/sw63/a/charge/value",
                    temperature = "/sw63/temperature/value", bias = "/sw63/a/bias_readback/value",
                    integrating = "/sw63/integrating/value";
  test::LiveValues live(demo.port);
  ASSERT_TRUE(live.subscribe({time, charge, temperature, bias, integrating})) << live.last();

  // The channels start with their signal inputs off: switched on, a press
  // of the start/pause button starts a run and the run time and channel
  // "a"'s charge rise between two reads.
  ASSERT_TRUE(live.set("/sw63/gpio/sig_ab/value", "false")) << live.last();
  ASSERT_TRUE(live.set("/sw63/gpio/sig_cd/value", "false")) << live.last();
  ASSERT_TRUE(live.set("/sw63/acquisition_time/value", "600")) << live.last();
  ASSERT_TRUE(live.set("/sw63/start_pause_button/value", "true")) << live.last();
  double first_time = 0, first_charge = 0;
  ASSERT_TRUE(test::wait_until(
      [&] {
        live.poll();
        first_time = live.number(time);
        first_charge = live.number(charge);
        return first_time > 0 && first_charge > 0;
      },
      30s))
      << live.last() << "\n" << qva.out();
  EXPECT_TRUE(test::wait_until(
      [&] {
        live.poll();
        return live.number(time) > first_time + 0.5 && live.number(charge) > first_charge;
      },
      30s))
      << live.last();
  EXPECT_EQ(live.number(integrating), 1.0);

  // The heater brings the input stage to its 34 degree target.
  EXPECT_TRUE(test::wait_until(
      [&] {
        live.poll();
        return live.near(temperature, 34.0, 0.3);
      },
      60s))
      << live.number(temperature);

  // 300 V on channel "a" with its high-voltage supply enabled.
  ASSERT_TRUE(live.set("/sw63/gpio/hv_enable_ab/value", "true")) << live.last();
  ASSERT_TRUE(live.set("/sw63/a/bias_command/value", "300")) << live.last();
  EXPECT_TRUE(test::wait_until(
      [&] {
        live.poll();
        return live.near(bias, 300.0, 3.0);
      },
      30s))
      << live.number(bias);

  setenv("QVA_SCREENSHOTS", (std::string(QVA_BINARY_DIR) + "/screenshots").c_str(), 1);
  test::run_browser_script(device, "sw63_browser.mjs", demo.port, "charge", qva, {"/sw63"});

  ASSERT_TRUE(qva.signal(SIGTERM));
  EXPECT_EQ(qva.wait(), 0) << qva.out();
}

}  // namespace
