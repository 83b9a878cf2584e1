// The shipped RU5 demo end to end: the real program on config/ru5.xml and
// its config/ru5.machine.json, read and set over HTTP on 127.0.0.1.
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

TEST(Ru5Demo, ProbeAndSecondInputAcquisitionAndMonitorOutput) {
  test::DeviceRoot device;
  // The inputs on their own signal sources (the calibration's demo test
  // drives them through the source meter).
  const test::DemoRoot demo(device, "ru5", {"ru5_pru0"}, test::DemoRoot::withoutSourceMeter);
  demo.pointSourceMeterClientAtNothing(52452);
  test::ChildProcess qva = demo.start();
  ASSERT_TRUE(qva.waitForOutput("System Initialized", 60000)) << qva.out();
  const std::string adc = "/io/ru5/adc/";
  // The probe is a sine of 0.5 V about 1.5 V, the second input -0.75 V.
  double probe = std::nan("");
  ASSERT_TRUE(test::wait_until(
      [&] { return std::abs((probe = demo.number(adc + "channel_1")) - 1.5) < 0.55; }, 30s))
      << probe << "\n" << qva.out();
  EXPECT_NEAR(demo.number(adc + "channel_2"), -0.75, 0.01);
  EXPECT_TRUE(test::wait_until([&] { return demo.number(adc + "channel_1") != probe; }, 10s));
  EXPECT_TRUE(test::wait_until(
      [&] { return std::abs(demo.number(adc + "channel_2/raw") + 0.75) < 0.01; }, 10s));
  // The clock generator runs at "150000": about 150.6 kHz, as the PRU measures it.
  EXPECT_NEAR(demo.number(adc + "conversion_frequency"), 150000.0, 0.5);
  EXPECT_TRUE(test::wait_until(
      [&] { return std::abs(demo.number(adc + "conversion_period") - 6.64) < 0.01; }, 10s))
      << demo.number(adc + "conversion_period");

  const std::string page = demo.get("/io/ru5.html");
  EXPECT_NE(page.find("series-configuration"), std::string::npos);
  EXPECT_NE(page.find("/ru5/i2c2/conversion_clock/clock"), std::string::npos);

  // One burst of the data acquisition records both inputs.
  const std::string window = adc + "data_acquisition/";
  ASSERT_EQ(demo.put(window + "start_trigger/enabled", "false"), 200);
  ASSERT_EQ(demo.put(window + "collect_button", "true"), 200);
  EXPECT_TRUE(test::wait_until([&] { return demo.number(window + "sample_count") >= 1000; }, 20s))
      << demo.get(window + "sample_count/value.json");
  EXPECT_EQ(demo.get(window + "config/column_names/value.json"), R"(["time","channel_1","channel_2"])");

  // "Monitor Out": the firmware's DAC service outputs the code and reads it back.
  ASSERT_EQ(demo.put("/io/ru5/dac/channel_1", "2.5"), 200);
  EXPECT_TRUE(test::wait_until(
      [&] { return std::abs(demo.number("/io/ru5/dac/channel_1/readback") - 2.5) < 0.01; }, 20s))
      << demo.get("/io/ru5/dac/channel_1/readback/value.json");

  ASSERT_TRUE(qva.signal(SIGTERM));
  EXPECT_EQ(qva.wait(), 0) << qva.out();
  EXPECT_EQ(qva.out().find("Wrong"), std::string::npos) << qva.out();
}

// The shipped demo as a new user starts it: with nothing enabled or pressed
// both inputs read the source meter's 1.5 V through the client that the
// configuration enables; a level written to the client moves them.
TEST(Ru5Demo, AFreshDemosInputsReadTheSourceMeterWithNothingDone) {
  test::DeviceRoot device;
  const test::DemoRoot demo(device, "ru5", {"ru5_pru0"});
  demo.moveSourceMeter(52452);
  test::ChildProcess qva = demo.start();
  ASSERT_TRUE(qva.waitForOutput("System Initialized", 60000)) << qva.out();
  const std::string adc = "/io/ru5/adc/";
  double probe = std::nan("");
  ASSERT_TRUE(test::wait_until(
      [&] { return std::abs((probe = demo.number(adc + "channel_1/raw")) - 1.5) < 0.01; }, 30s))
      << probe << "\n" << qva.out();
  EXPECT_TRUE(test::wait_until(
      [&] { return std::abs(demo.number(adc + "channel_2/raw") - 1.5) < 0.01; }, 10s));
  EXPECT_EQ(demo.put("/io/ru5/calibration/keithley/source_value", "0.5"), 200);
  EXPECT_TRUE(test::wait_until(
      [&] { return std::abs((probe = demo.number(adc + "channel_1/raw")) - 0.5) < 0.01; }, 10s))
      << probe;
  ASSERT_TRUE(qva.signal(SIGTERM));
  EXPECT_EQ(qva.wait(), 0) << qva.out();
}

}  // namespace
