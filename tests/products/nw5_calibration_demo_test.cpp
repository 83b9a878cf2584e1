// The NW5 demo's gain calibration end to end: the real program freshly
// started on config/nw5.xml and its config/nw5.machine.json (the simulated
// source meter wired to the input, range "4" made 1 % high), the run started
// by a live-data client on 127.0.0.1 as the calibration page starts it; the
// meter is driven by the run through its client alone. The meter and the web
// server listen on free ports. A run takes minutes: the suite's name ends in
// "Slow".
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "products/DemoRoot.h"
#include "products/LiveSend.h"
#include "support/ChildProcess.h"
#include "support/DeviceRoot.h"
#include "support/WaitUntil.h"
#include "support/Sanitizer.h"
#include "web/HttpClient.h"

namespace {

using namespace std::chrono_literals;

std::string nw5demo_get(unsigned short port, const std::string& path) {
  const test::HttpReply reply = test::HttpConnection(port).request(test::http::verb::get, "/io/nw5/" + path);
  return reply.status == 200 ? reply.body : std::string();
}

double nw5demo_number(unsigned short port, const std::string& path) {
  const std::string body = nw5demo_get(port, path + "/value.json");
  return body.empty() ? std::nan("") : std::strtod(body.c_str(), nullptr);
}

// One "set" message to the live-data endpoint.
bool nw5demo_live_set(unsigned short port, const std::string& path, const std::string& json_value) {
  return test::live_send(port, R"({"event":"set","data":{"/nw5/)" + path + R"(/value":)" + json_value + "}}");
}

TEST(Nw5CalibrationDemoSlow, AFreshDemosGainRunFitsTheResistancesThroughTheMeter) {
  if (test::kThreadSanitizer) GTEST_SKIP() << "fits a 250 kHz stream in real time, which the sanitizer cannot keep";
  test::DeviceRoot device;
  // Range "4" made 1 % high; the meter resets to the instrument's own
  // defaults (a voltage source, its output off), not to the demo's current.
  const test::DemoRoot demo(device, "nw5", {"nw5_pru0", "nw5_pru1"}, [](std::string& settings) {
    nlohmann::json machine = nlohmann::json::parse(settings);
    machine["nw5"]["resistance_errors"] = {0, 0, 0, 0, 0.01, 0, 0, 0};
    EXPECT_EQ(machine["source meter"].erase("reset"), 1u);
    settings = machine.dump(2);
  });
  const unsigned short port = demo.port;
  demo.moveSourceMeter(52451);
  test::ChildProcess qva = demo.start();
  ASSERT_TRUE(qva.waitForOutput("System Initialized", 60000)) << qva.out();
  ASSERT_TRUE(qva.waitForOutput("Listening on port " + std::to_string(port), 30000)) << qva.out();
  // Samples of 200 ms at the run's averaging of 50000, and points of 2 s.
  ASSERT_TRUE(nw5demo_live_set(port, "adc/conversion_frequency", "250000"));
  ASSERT_TRUE(nw5demo_live_set(port, "calibration/measured_input/measurement_duration", "2"));
  ASSERT_TRUE(test::wait_until([&] { return nw5demo_number(port, "adc/conversion_frequency") == 250000.0; }, 10s));

  // Nothing more is done by hand: the run connects the meter and drives it
  // through its client alone.
  const std::string meter = "calibration/keithley/";
  const std::string sequence = "adc/channels1/calibrate_input_sequence/";
  auto resistances = [&] {
    std::vector<double> ohms;
    for (int range = 0; range < 8; ++range)
      ohms.push_back(nw5demo_number(port, "adc/channels1/frontend/" + std::to_string(range) + "/resistance"));
    return ohms;
  };
  const std::vector<double> nominal = {50e6, 50e6, 5e6, 5e6, 500e3, 50e3, 5e3, 500};
  ASSERT_EQ(resistances(), nominal);
  ASSERT_TRUE(nw5demo_live_set(port, sequence + "start_button", "true"));
  ASSERT_TRUE(test::wait_until([&] { return nw5demo_get(port, sequence + "state/value.json") == "\"running\""; }, 10s));
  ASSERT_TRUE(test::wait_until([&] { return nw5demo_get(port, sequence + "state/value.json") != "\"running\""; }, 240s));
  EXPECT_EQ(nw5demo_get(port, sequence + "state/value.json"), "\"complete\"") << qva.out();
  std::vector<double> fitted = resistances();
  ASSERT_EQ(fitted.size(), 8u);
  for (std::size_t range = 0; range < 8; ++range) {
    const double simulated = nominal[range] * (range == 4 ? 1.01 : 1.0);
    EXPECT_NEAR(fitted[range], simulated, 0.002 * simulated) << range;
  }
  EXPECT_EQ(nw5demo_get(port, "adc/adc_unit/value.json"), "\"na\"");

  // The meter's port closed: the run fails at the connection and keeps the resistances.
  ASSERT_TRUE(nw5demo_live_set(port, meter + "enabled", "false"));
  ASSERT_TRUE(nw5demo_live_set(port, meter + "port", std::to_string(test::DemoRoot::freePort())));
  ASSERT_TRUE(test::wait_until([&] { return nw5demo_get(port, meter + "socket/connected/value.json") == "false"; }, 10s));
  ASSERT_TRUE(nw5demo_live_set(port, sequence + "start_button", "true"));
  ASSERT_TRUE(test::wait_until([&] { return nw5demo_get(port, sequence + "state/value.json") == "\"failed\""; }, 60s))
      << nw5demo_get(port, sequence + "state/value.json");
  EXPECT_EQ(resistances(), fitted);
  EXPECT_EQ(nw5demo_get(port, "adc/adc_unit/value.json"), "\"na\"");

  ASSERT_TRUE(qva.signal(SIGTERM));
  EXPECT_EQ(qva.wait(), 0) << qva.out();
}

}  // namespace
