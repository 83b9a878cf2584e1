// The shipped VZ5 demo end to end: the real program on config/vz5.xml and
// its config/vz5.machine.json on 127.0.0.1, where each digital output is
// wired back to the digital input of its number.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <string>

#include "products/DemoRoot.h"
#include "products/LiveValues.h"
#include "support/ChildProcess.h"
#include "support/DeviceRoot.h"
#include "support/WaitUntil.h"

namespace {

using namespace std::chrono_literals;

TEST(Vz5Demo, ADigitalOutputLoopsBackToItsInputAndTheChannelsRecord) {
  test::DeviceRoot device;
  const test::DemoRoot demo(device, "vz5", {"vz5_pru0", "zek5_pru1"});
  test::ChildProcess qva = demo.start();
  ASSERT_TRUE(qva.waitForOutput("Listening on port " + std::to_string(demo.port), 60000)) << qva.out();
  // "Digital Output 3" is line 7 (gpio_2 line 3), "Digital Input 3" line 3
  // (gpio_2 line 12).
  const std::string output = "/vz5/gpio_2/3";
  const std::string input = "/vz5/gpio_2/12";
  const std::string other = "/vz5/gpio_2/13";  // "Digital Input 4"
  test::LiveValues live(demo.port);
  ASSERT_TRUE(live.open());
  ASSERT_TRUE(live.subscribe({input + "/readback/value", other + "/readback/value", "/vz5/adc/channel_8/value"}));
  const auto poll_until = [&](const std::function<bool()>& condition) {
    return test::wait_until(
        [&] {
          live.poll();
          return condition();
        },
        30s);
  };
  ASSERT_TRUE(poll_until([&] { return !std::isnan(live.number(input + "/readback/value")); }))
      << live.last() << "\n" << qva.out();
  EXPECT_EQ(live.number(input + "/readback/value"), 0.0);

  ASSERT_TRUE(live.set(output + "/command/value", "true"));
  EXPECT_TRUE(poll_until([&] { return live.number(input + "/readback/value") == 1.0; })) << live.last();
  EXPECT_NE(live.number(other + "/readback/value"), 1.0) << "only its own input follows";
  ASSERT_TRUE(live.set(output + "/command/value", "false"));
  EXPECT_TRUE(poll_until([&] { return live.number(input + "/readback/value") == 0.0; })) << live.last();

  // Input 8 is a sine of 0.5 V about 2.5 V, converted at 30 kHz.
  EXPECT_TRUE(poll_until([&] { return live.near("/vz5/adc/channel_8/value", 2.5, 0.6); })) << live.last();
  EXPECT_EQ(demo.number("/io/vz5/adc/conversion_frequency"), 30000.0);

  ASSERT_TRUE(qva.signal(SIGTERM));
  EXPECT_EQ(qva.wait(), 0) << qva.out();
  EXPECT_EQ(qva.out().find("Error: sim/machine.json"), std::string::npos) << qva.out();
}

}  // namespace
