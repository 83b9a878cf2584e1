// The shipped NZ5 demo end to end: the real program on config/nz5.xml and its
// config/nz5.machine.json, read and set over HTTP on 127.0.0.1. The front
// end's PRU0 stand-in and the 256 channels' PRU1 stand-in run side by side.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cmath>
#include <string>

#include "products/DemoRoot.h"
#include "support/ChildProcess.h"
#include "support/DeviceRoot.h"
#include "support/WaitUntil.h"

namespace {

using namespace std::chrono_literals;

TEST(Nz5Demo, ThePrimaryDoseFollowsTheInputBesideTheChannels) {
  test::DeviceRoot device;
  const test::DemoRoot demo(device, "nz5", {"nz5_pru0", "zek6_pru1"});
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

  // The 256 channels run on: channel 127 reads the centre of the 100 nA X beam.
  double centre = std::nan("");
  EXPECT_TRUE(test::wait_until(
      [&] { return std::abs((centre = demo.number("/io/nz5/adc/channel_127")) - 100.0) < 5.0; }, 30s))
      << centre;

  // The product's page plots the front end's input above the 256 channels.
  const std::string page = demo.get("/io/nz5.html");
  EXPECT_NE(page.find("Input High Current"), std::string::npos);
  EXPECT_NE(page.find("/nz5/nz5_adc/figure_tooltip"), std::string::npos);

  ASSERT_TRUE(qva.signal(SIGTERM));
  EXPECT_EQ(qva.wait(), 0) << qva.out();
  EXPECT_EQ(qva.out().find("Wrong"), std::string::npos) << qva.out();
  EXPECT_EQ(qva.out().find("Field not found"), std::string::npos) << qva.out();
}

}  // namespace
