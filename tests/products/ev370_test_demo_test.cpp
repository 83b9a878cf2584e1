// The shipped test current source demo end to end: the real program on
// config/ev370_test.xml and its config/ev370_test.machine.json (the two port
// expander models on "/dev/i2c2"), set and read over HTTP on 127.0.0.1.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <string>

#include "products/DemoRoot.h"
#include "support/ChildProcess.h"
#include "support/DeviceRoot.h"
#include "support/WaitUntil.h"

namespace {

using namespace std::chrono_literals;

// The address pins "1" to "7" as the program holds them, "1" first: "1"
// for true, "0" for false, "" for a pin that cannot be read.
std::string address_pins(const test::DemoRoot& demo) {
  std::string pins;
  for (int pin = 1; pin <= 7; ++pin) {
    const std::string value = demo.get("/io/ev370_test/i2c2/address_select/" + std::to_string(pin) + "/value.json");
    pins += value == "true" ? '1' : value == "false" ? '0' : '-';
  }
  return pins;
}

TEST(Ev370TestDemo, TheRealProgramDrivesTheExpanderAndTheLines) {
  test::DeviceRoot device;
  const test::DemoRoot demo(device, "ev370_test", {});
  test::ChildProcess qva = demo.start();
  ASSERT_TRUE(qva.waitForOutput("System Initialized", 60000)) << qva.out();
  ASSERT_TRUE(qva.waitForOutput("Listening on port " + std::to_string(demo.port), 60000)) << qva.out();

  // No stored channel: the first setting corrects 0 to 1, all pins low.
  EXPECT_EQ(demo.number("/io/ev370_test/selected_channel"), 1);
  EXPECT_EQ(address_pins(demo), "0000000");
  // Both expanders answer on the simulated bus.
  EXPECT_TRUE(test::wait_until(
      [&] {
        return demo.get("/io/ev370_test/i2c2/address_select/connected/value.json") == "true" &&
               demo.get("/io/ev370_test/i2c2/current_select/connected/value.json") == "true";
      },
      30s))
      << qva.out();

  struct Case {
    const char* written;
    double kept;
    const char* pins;
  };
  for (const Case& c : {Case{"5", 5, "0010000"}, Case{"128", 128, "1111111"}, Case{"0", 1, "0000000"},
                        Case{"200", 128, "1111111"}}) {
    SCOPED_TRACE(c.written);
    EXPECT_EQ(demo.put("/io/ev370_test/selected_channel", c.written), 200);
    EXPECT_EQ(demo.number("/io/ev370_test/selected_channel"), c.kept);
    EXPECT_EQ(address_pins(demo), c.pins);
    EXPECT_EQ(demo.get("/io/ev370_test/i2c2/address_select/connected/value.json"), "true");
  }

  // Keithley switches on with a low line: the simulated bank's level as the
  // program reads it back.
  const std::string keithley = "/io/ev370_test/gpio_0/9/readback/value.json";
  EXPECT_TRUE(test::wait_until([&] { return demo.get(keithley) == "true"; }, 10s)) << demo.get(keithley);
  EXPECT_EQ(demo.put("/io/ev370_test/command_gpio2", "true"), 200);
  EXPECT_TRUE(test::wait_until([&] { return demo.get(keithley) == "false"; }, 10s)) << demo.get(keithley);
  EXPECT_EQ(demo.put("/io/ev370_test/command_gpio2", "false"), 200);
  EXPECT_TRUE(test::wait_until([&] { return demo.get(keithley) == "true"; }, 10s)) << demo.get(keithley);
  // Primary Enable is driven as it is.
  const std::string primary = "/io/ev370_test/gpio_0/8/readback/value.json";
  EXPECT_EQ(demo.put("/io/ev370_test/command_gpio1", "true"), 200);
  EXPECT_TRUE(test::wait_until([&] { return demo.get(primary) == "true"; }, 10s)) << demo.get(primary);
  // Secondary Enable on pin 4 of the other expander.
  EXPECT_EQ(demo.put("/io/ev370_test/command_gpio5", "true"), 200);
  EXPECT_EQ(demo.get("/io/ev370_test/i2c2/current_select/4/value.json"), "true");

  const std::string page = demo.get("/io/ev370_test.html");
  for (const char* text : {"EV370-TEST", "Address Select (1-128)", "Current Select", "Primary Enable", "Secondary Enable", "Keithley"})
    EXPECT_NE(page.find(text), std::string::npos) << text;

  ASSERT_TRUE(qva.signal(SIGTERM));
  EXPECT_EQ(qva.wait(), 0) << qva.out();
  EXPECT_EQ(qva.out().find("Wrong"), std::string::npos) << qva.out();
}

}  // namespace
