// The shipped NW5 demo end to end: the real program on config/nw5.xml and
// its config/nw5.machine.json, read and set over HTTP on 127.0.0.1.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>

#include "products/DemoRoot.h"
#include "support/ChildProcess.h"
#include "support/DeviceRoot.h"
#include "support/WaitUntil.h"

namespace {

using namespace std::chrono_literals;

TEST(Nw5Demo, ThePrimaryDoseShowsTheInputCurrentOfTheRealProgram) {
  test::DeviceRoot device;
  // The inputs on their own signal sources (the calibration's demo test
  // drives them through the source meter).
  const test::DemoRoot demo(device, "nw5", {"nw5_pru0", "nw5_pru1"}, test::DemoRoot::withoutSourceMeter);
  demo.pointSourceMeterClientAtNothing(52451);
  test::ChildProcess qva = demo.start();
  ASSERT_TRUE(qva.waitForOutput("System Initialized", 60000)) << qva.out();
  // 3 uA in range "4" (500 kOhm), shown in nA.
  double dose = std::nan("");
  ASSERT_TRUE(test::wait_until([&] { return std::abs((dose = demo.number("/io/nw5/adc/channels1")) - 3000.0) < 2.0; },
                               30s))
      << dose << "\n" << qva.out();
  EXPECT_NE(demo.get("/io/nw5/adc/channels1/units.json").find("nA"), std::string::npos);
  // -1.5 V at the converter.
  EXPECT_TRUE(test::wait_until([&] { return std::abs(demo.number("/io/nw5/adc/channels1/raw") + 1.5) < 0.001; }, 10s))
      << demo.number("/io/nw5/adc/channels1/raw");
  EXPECT_TRUE(test::wait_until([&] { return std::abs(demo.number("/io/nw5/adc/conversion_period") - 10.0) < 0.01; }, 10s))
      << demo.number("/io/nw5/adc/conversion_period");

  // Range "2" (5 MOhm, +-1 uA) saturates: the reference's current, and the lines follow.
  EXPECT_EQ(demo.put("/io/nw5/adc/range", "\"2\""), 200);
  EXPECT_TRUE(test::wait_until([&] { return std::abs((dose = demo.number("/io/nw5/adc/channels1")) - 1000.0) < 2.0; },
                               10s))
      << dose;
  EXPECT_EQ(demo.get("/io/nw5/gpio_1/1/readback/value.json"), "false");
  EXPECT_EQ(demo.get("/io/nw5/gpio_1/0/readback/value.json"), "true");
  EXPECT_EQ(demo.get("/io/nw5/gpio_1/29/readback/value.json"), "false");

  // Back to range "5" (50 kOhm) in uA.
  EXPECT_EQ(demo.put("/io/nw5/adc/range", "\"5\""), 200);
  EXPECT_EQ(demo.put("/io/nw5/adc/adc_unit", "\"ua\""), 200);
  EXPECT_TRUE(test::wait_until([&] { return std::abs((dose = demo.number("/io/nw5/adc/channels1")) - 3.0) < 0.01; },
                               10s))
      << dose;
  EXPECT_NE(demo.get("/io/nw5/adc/channels1/units.json").find("\u00b5A"), std::string::npos);

  // The machine file's address inputs (lines 7 and 3 low) give address 10.
  EXPECT_TRUE(test::wait_until([&] { return demo.get("/io/nw5/uart_address/value.json") == "10"; }, 10s))
      << demo.get("/io/nw5/uart_address/value.json");

  // The board's pages plot the dose and the raw voltage.
  const std::string page = demo.get("/io/nw5/adc.html");
  EXPECT_NE(page.find("Calibrated Plot"), std::string::npos);
  EXPECT_NE(page.find("Raw Voltage Plot"), std::string::npos);
  EXPECT_NE(page.find("/nw5/adc/channels1/raw"), std::string::npos);

  ASSERT_TRUE(qva.signal(SIGTERM));
  EXPECT_EQ(qva.wait(), 0) << qva.out();
  EXPECT_EQ(qva.out().find("Wrong"), std::string::npos) << qva.out();
}

// The shipped demo as a new user starts it: with nothing enabled or pressed
// the input reads the source meter's current, 3 uA, through the client that
// the configuration enables; a level written to the client moves it.
TEST(Nw5Demo, AFreshDemosInputReadsTheSourceMeterWithNothingDone) {
  test::DeviceRoot device;
  const test::DemoRoot demo(device, "nw5", {"nw5_pru0", "nw5_pru1"});
  demo.moveSourceMeter(52451);
  test::ChildProcess qva = demo.start();
  ASSERT_TRUE(qva.waitForOutput("System Initialized", 60000)) << qva.out();
  double dose = std::nan("");
  ASSERT_TRUE(test::wait_until([&] { return std::abs((dose = demo.number("/io/nw5/adc/channels1")) - 3000.0) < 2.0; },
                               30s))
      << dose << "\n" << qva.out();
  EXPECT_EQ(demo.get("/io/nw5/calibration/keithley/socket/connected/value.json"), "true");
  EXPECT_EQ(demo.put("/io/nw5/calibration/keithley/source_value", "2e-06"), 200);
  EXPECT_TRUE(test::wait_until([&] { return std::abs((dose = demo.number("/io/nw5/adc/channels1")) - 2000.0) < 2.0; },
                               10s))
      << dose;
  ASSERT_TRUE(qva.signal(SIGTERM));
  EXPECT_EQ(qva.wait(), 0) << qva.out();
}

}  // namespace
