// The SZ8 demo's gain calibration of channel 1 end to end, as a new user
// runs it: the real program freshly started on config/sz8.xml and its
// config/sz8.machine.json (the simulated source meter drives channel 1,
// whose converter reads 2 % high), the run started by a live-data client on
// 127.0.0.1 as the calibration page starts it, and nothing else done: the
// run itself connects the meter and drives it through its client. The meter
// and the web server listen on free ports. A run takes minutes: the suite's
// name ends in "Slow".
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>

#include "products/DemoRoot.h"
#include "products/LiveSend.h"
#include "support/ChildProcess.h"
#include "support/DeviceRoot.h"
#include "support/WaitUntil.h"

namespace {

using namespace std::chrono_literals;

bool sz8demo_live_set(unsigned short port, const std::string& path, const std::string& json_value) {
  return test::live_send(port, R"({"event":"set","data":{"/sz8/)" + path + R"(/value":)" + json_value + "}}");
}

TEST(Sz8CalibrationDemoSlow, AFreshDemosInputRangeCalibrationCompletesThroughTheMeter) {
  test::DeviceRoot device;
  const test::DemoRoot demo(device, "sz8", {"sz8_pru0", "zek6_pru0", "zek6_pru1"});
  demo.moveSourceMeter(52451);
  test::ChildProcess qva = demo.start();
  ASSERT_TRUE(qva.waitForOutput("Listening on port " + std::to_string(demo.port), 60000)) << qva.out();
  auto text = [&](const std::string& io) { return demo.get("/io/sz8/" + io + "/value.json"); };
  // Points of 1 s: the run's own waits stay as shipped.
  ASSERT_TRUE(sz8demo_live_set(demo.port, "calibration/measured_input/measurement_duration", "1"));
  ASSERT_TRUE(test::wait_until([&] { return demo.number("/io/sz8/calibration/measured_input/measurement_duration") == 1.0; }, 10s));

  const std::string sequence = "sz8_adc/channel_1/calibrate_input_sequence/";
  ASSERT_TRUE(sz8demo_live_set(demo.port, sequence + "start_button", "true"));
  ASSERT_TRUE(test::wait_until([&] { return text(sequence + "state") == "\"running\""; }, 10s));
  ASSERT_TRUE(test::wait_until([&] { return text(sequence + "state") != "\"running\""; }, 600s));
  EXPECT_EQ(text(sequence + "state"), "\"complete\"") << qva.out();
  // Every range's gain takes back the converter's 2 %.
  for (int range = 0; range < 8; ++range) {
    const std::string gain = "sz8_adc/channel_1/frontend/range_" + std::to_string(range) + "/gain";
    EXPECT_NEAR(demo.number("/io/sz8/" + gain), 1.0 / 1.02, 0.002) << gain;
  }
  // The meter, driven by the run alone, was left a current source at 0.
  EXPECT_EQ(text("calibration/keithley/source_mode"), "\"source_current\"");
  EXPECT_EQ(text("calibration/keithley/output"), "\"output_on\"");
  EXPECT_EQ(demo.number("/io/sz8/calibration/keithley/source_value"), 0.0);

  ASSERT_TRUE(qva.signal(SIGTERM));
  EXPECT_EQ(qva.wait(), 0) << qva.out();
}

}  // namespace
