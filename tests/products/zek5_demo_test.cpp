// The shipped demo end to end: the real program on config/zek5.xml and its
// config/zek5.machine.json, read over HTTP and set over HTTP or live data on
// 127.0.0.1.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>

#include "products/DemoRoot.h"
#include "products/LiveValues.h"
#include "support/ChildProcess.h"
#include "support/DeviceRoot.h"
#include "support/WaitUntil.h"
#include "web/HttpClient.h"

namespace {

using namespace std::chrono_literals;

// The shipped demo in a fresh device root, served on a free port.
struct Zek5DemoRoot {
  test::DeviceRoot device;
  test::DemoRoot demo;
  unsigned short port;

  // `extra`: members added to the machine file's object.
  explicit Zek5DemoRoot(const std::string& extra = "")
      : demo(device, "zek5", {"zek5_pru0", "zek5_pru1"},
             [&extra](std::string& machine) {
               if (!extra.empty()) machine.insert(machine.find('{') + 1, "\n  " + extra + ",");
             }),
        port(demo.port) {}
  test::ChildProcess start() { return demo.start(); }
  // The body of a GET under /io, empty when there is no reply.
  std::string get(const std::string& target) const { return demo.get("/io/" + target); }
  // An IO's value under /io/zek5 as a number, NaN when it cannot be read.
  double number(const std::string& io) const { return demo.number("/io/zek5/" + io); }
  // The status of a PUT of an IO's value under /io/zek5.
  int put(const std::string& io, const std::string& json) const { return demo.put("/io/zek5/" + io, json); }
  // The machine file with `from` replaced by `to`.
  void editMachine(const std::string& from, const std::string& to) const {
    demo.edit(test::DemoRoot::kMachine, from, to);
  }
};

TEST(Zek5Demo, TheSourcesReachTheChannelsOfTheRealProgram) {
  Zek5DemoRoot demo;
  const unsigned short port = demo.port;
  test::ChildProcess qva = demo.start();
  ASSERT_TRUE(qva.waitForOutput("System Initialized", 60000)) << qva.out();
  // Input 8 is a sine of 0.5 V about 2.5 V; input 6 steps between -4 V and
  // 4 V; input 3 is a sine of 1 V about -2 V.
  double eight = std::nan("");
  ASSERT_TRUE(test::wait_until([&] { return (eight = demo.number("adc/channel_8")) > 1.0; }, 30s))
      << eight << "\n" << qva.out();
  EXPECT_NEAR(eight, 2.5, 0.6);
  EXPECT_DOUBLE_EQ(demo.number("adc/sample_period"), 0.0001) << "10 kSa/s";
  EXPECT_NEAR(std::abs(demo.number("adc/channel_6")), 4.0, 0.05);
  EXPECT_NEAR(demo.number("adc/channel_3"), -2.0, 1.1);
  // The sines move; the raw codes follow the inputs too.
  const double first = demo.number("adc/channel_1");
  EXPECT_TRUE(test::wait_until([&] { return demo.number("adc/channel_1") != first; }, 10s));
  EXPECT_TRUE(test::wait_until([&] { return std::abs(demo.number("adc/channel_6/raw")) > 3.9; }, 10s));
  // Two spikes a second are injected.
  EXPECT_TRUE(test::wait_until([&] { return demo.number("adc/conversion_period_spikes") >= 1.0; }, 20s))
      << qva.out();

  const test::HttpReply page = test::HttpConnection(port).request(test::http::verb::get, "/io/zek5/adc.html");
  EXPECT_EQ(page.status, 200);
  for (const char* part : {"Calibrated Plot", "Raw Voltage Plot", "/zek5/adc/channel_8", "/zek5/adc/channel_8/raw"})
    EXPECT_NE(page.body.find(part), std::string::npos) << part;

  ASSERT_TRUE(qva.signal(SIGTERM));
  EXPECT_EQ(qva.wait(), 0) << qva.out();
  EXPECT_EQ(qva.out().find("Wrong"), std::string::npos) << qva.out();
}

TEST(Zek5Demo, RelayAClosesFromTheBrowser) {
  Zek5DemoRoot demo;
  test::ChildProcess qva = demo.start();
  ASSERT_TRUE(qva.waitForOutput("System Initialized", 60000)) << qva.out();
  // Opened, the inverted output holds the coil line high.
  ASSERT_TRUE(test::wait_until([&] { return demo.get("zek5/relay_a/state/value.json") == "\"opened\""; }, 30s))
      << demo.get("zek5/relay_a/state/value.json") << "\n" << qva.out();
  EXPECT_TRUE(test::wait_until([&] { return demo.get("zek5/gpio_1/7/readback/value.json") == "true"; }, 10s));
  const test::HttpReply set = test::HttpConnection(demo.port)
                                  .request(test::http::verb::put, "/io/zek5/relay_a/permit/user_command/value.json", "true");
  EXPECT_EQ(set.status, 200) << set.body;
  EXPECT_TRUE(test::wait_until([&] { return demo.get("zek5/relay_a/state/value.json") == "\"closed\""; }, 10s))
      << demo.get("zek5/relay_a/state/value.json");
  // The state follows the command as soon as it is stored; the permit drives
  // the coil from the command's change handler, or the next control tick,
  // which may come just after.
  EXPECT_TRUE(test::wait_until([&] { return demo.get("zek5/gpio_1/7/command/value.json") == "false"; }, 10s))
      << demo.get("zek5/gpio_1/7/command/value.json");
  EXPECT_TRUE(test::wait_until([&] { return demo.get("zek5/gpio_1/7/readback/value.json") == "false"; }, 10s));
  EXPECT_EQ(demo.get("zek5/relay_b/state/value.json"), "\"opened\"");

  ASSERT_TRUE(qva.signal(SIGTERM));
  EXPECT_EQ(qva.wait(), 0) << qva.out();
}

TEST(Zek5Demo, TheExpansionPortShowsItsPinsAndSensor) {
  Zek5DemoRoot demo;
  test::ChildProcess qva = demo.start();
  ASSERT_TRUE(qva.waitForOutput("System Initialized", 60000)) << qva.out();
  // The BME280 of the demo's i2c2 reads 23.5 °C, 98500 Pa and 35 %RH.
  double temperature = std::nan("");
  ASSERT_TRUE(test::wait_until(
      [&] {
        temperature = std::strtod(demo.get("zek5/i2c2/environmental_sensor/temperature/value.json").c_str(), nullptr);
        return std::abs(temperature - 23.5) < 0.5;
      },
      30s))
      << temperature << "\n" << qva.out();
  EXPECT_NEAR(std::strtod(demo.get("zek5/i2c2/environmental_sensor/humidity/value.json").c_str(), nullptr), 35.0, 1.0);
  const test::HttpReply page =
      test::HttpConnection(demo.port).request(test::http::verb::get, "/io/zek5/digital_expansion.html");
  EXPECT_EQ(page.status, 200);
  for (const char* part : {"D1", "D2", "D3", "D4", "/zek5/i2c2/environmental_sensor/temperature",
                           "/zek5/i2c2/environmental_sensor/pressure"})
    EXPECT_NE(page.body.find(part), std::string::npos) << part;

  // D1 as a general output, set true, drives gpio_0 line 22 high.
  EXPECT_EQ(demo.get("zek5/gpio_0/22/readback/value.json"), "false");
  auto put = [&](const std::string& target, const std::string& body) {
    return test::HttpConnection(demo.port).request(test::http::verb::put, "/io/" + target, body).status;
  };
  EXPECT_EQ(put("zek5/digital_expansion/d1/mode/value.json", "\"output\""), 200);
  EXPECT_TRUE(test::wait_until([&] { return put("zek5/digital_expansion/d1/value.json", "true") == 200; }, 10s));
  EXPECT_TRUE(test::wait_until([&] { return demo.get("zek5/gpio_0/22/readback/value.json") == "true"; }, 10s))
      << demo.get("zek5/digital_expansion/d1/value.json");

  ASSERT_TRUE(qva.signal(SIGTERM));
  EXPECT_EQ(qva.wait(), 0) << qva.out();
}

TEST(Zek5Demo, AnAnalogOutputSlewsToItsVoltageAndLoopsBackToAnInput) {
  Zek5DemoRoot demo(R"("wiring": [{"from": "zek5/out1", "to": "zek5/in8"}])");
  test::ChildProcess qva = demo.start();
  ASSERT_TRUE(qva.waitForOutput("System Initialized", 60000)) << qva.out();
  auto number = [&](const std::string& target) {
    const std::string body = demo.get(target);
    return body.empty() ? std::nan("") : std::strtod(body.c_str(), nullptr);
  };
  ASSERT_TRUE(test::wait_until([&] { return std::abs(number("zek5/adc/channel_8/value.json")) < 0.01; }, 30s))
      << number("zek5/adc/channel_8/value.json") << "\n" << qva.out();
  const test::HttpReply set =
      test::HttpConnection(demo.port).request(test::http::verb::put, "/io/zek5/dac/channel_1/value.json", "2.5");
  EXPECT_EQ(set.status, 200) << set.body;
  EXPECT_TRUE(test::wait_until([&] { return std::abs(number("zek5/dac/channel_1/readback/value.json") - 2.5) < 0.01; },
                               20s))
      << number("zek5/dac/channel_1/readback/value.json");
  // Output 1 drives input 8 of the ADC.
  EXPECT_TRUE(test::wait_until([&] { return std::abs(number("zek5/adc/channel_8/value.json") - 2.5) < 0.01; }, 20s))
      << number("zek5/adc/channel_8/value.json");

  ASSERT_TRUE(qva.signal(SIGTERM));
  EXPECT_EQ(qva.wait(), 0) << qva.out();
}

// The on-board high-voltage module on the demo's i2c2 (converter "hv_das"
// at 16, its module lag 0.2 s over a 10 MΩ load), driven as an operator
// does, with its dynamic error correction on (the default), and its pins as
// an outside writer would try them.
const std::string kZek5Hv = "high_voltage/";
const std::string kZek5HvEnablePin = "i2c2/hv_das/channel_6/gpo_command";    // pin 5
const std::string kZek5HvCommandPin = "i2c2/hv_das/channel_3/dac_command";   // pin 2
const std::string kZek5HvLimitPin = "i2c2/hv_das/channel_5/dac_command";     // pin 4

std::string zek5_live_set(const std::string& io, const std::string& json) {
  return R"({"event":"set","data":{"/zek5/)" + io + R"(/value":)" + json + "}}";
}

TEST(Zek5Demo, HighVoltageRunsAtItsCommandAndOutsideWritesToItsPinsChangeNothing) {
  Zek5DemoRoot demo;
  test::ChildProcess qva = demo.start();
  ASSERT_TRUE(qva.waitForOutput("System Initialized", 60000)) << qva.out();
  ASSERT_TRUE(test::wait_until([&] { return demo.get("zek5/high_voltage/state/value.json") == "\"ready\""; }, 30s))
      << demo.get("zek5/high_voltage/state/value.json") << "\n" << qva.out();
  EXPECT_EQ(demo.get("zek5/" + kZek5HvEnablePin + "/value.json"), "false");
  // The current limit's DAC: 2000 µA at 1000 µA/V.
  ASSERT_TRUE(test::wait_until([&] { return std::abs(demo.number(kZek5HvLimitPin) - 2.0) < 1e-6; }, 10s))
      << demo.number(kZek5HvLimitPin);
  EXPECT_EQ(demo.get("zek5/high_voltage/drive_enable/value.json"), "true");

  // Off: live data and /io try to switch the module on and drive its DACs;
  // the command voltage, sent last on the same connection, is taken.
  {
    test::WebsocketConnection live(demo.port);
    ASSERT_TRUE(live.isOpen());
    EXPECT_TRUE(live.send(zek5_live_set(kZek5HvEnablePin, "true")));
    EXPECT_TRUE(live.send(zek5_live_set(kZek5HvCommandPin, "4.5")));
    EXPECT_TRUE(live.send(zek5_live_set(kZek5HvLimitPin, "0.5")));
    EXPECT_TRUE(live.send(zek5_live_set(kZek5Hv + "command_voltage", "500")));
    EXPECT_TRUE(test::wait_until([&] { return demo.number(kZek5Hv + "command_voltage") == 500; }, 10s))
        << demo.number(kZek5Hv + "command_voltage");
  }
  for (const auto& [pin, json] : {std::pair{kZek5HvEnablePin, "true"}, std::pair{kZek5HvCommandPin, "4.5"},
                                  std::pair{kZek5HvLimitPin, "0.5"}})
    EXPECT_NE(demo.put(pin, json), 200) << pin;
  EXPECT_EQ(demo.get("zek5/" + kZek5HvEnablePin + "/value.json"), "false");
  EXPECT_NEAR(demo.number(kZek5HvLimitPin), 2.0, 1e-6);
  EXPECT_EQ(demo.get("zek5/high_voltage/state/value.json"), "\"ready\"");
  EXPECT_NEAR(demo.number(kZek5Hv + "monitor_voltage_internal"), 0.0, 1.0);

  // "High Voltage Enable" at 500 V: the drive starts at the command, the
  // module's output rises with its lag and both voltage monitors follow,
  // well within the internal tolerance interlock's 3 s; the load draws 50 µA.
  ASSERT_EQ(demo.put(kZek5Hv + "permit/user_command", "true"), 200);
  EXPECT_TRUE(test::wait_until([&] { return demo.get("zek5/" + kZek5HvEnablePin + "/value.json") == "true"; }, 10s));
  double internal = std::nan("");
  EXPECT_TRUE(test::wait_until(
      [&] { return std::abs((internal = demo.number(kZek5Hv + "monitor_voltage_internal")) - 500) < 5; }, 20s))
      << internal;
  EXPECT_TRUE(test::wait_until(
      [&] { return std::abs(demo.number(kZek5Hv + "monitor_voltage_external") - 500) < 5; }, 10s))
      << demo.number(kZek5Hv + "monitor_voltage_external");
  EXPECT_TRUE(test::wait_until([&] { return std::abs(demo.number(kZek5Hv + "monitor_current") - 50) < 2; }, 10s))
      << demo.number(kZek5Hv + "monitor_current");
  EXPECT_TRUE(test::wait_until([&] { return demo.get("zek5/high_voltage/state/value.json") == "\"enabled\""; }, 10s))
      << demo.get("zek5/high_voltage/state/value.json");
  EXPECT_NE(demo.get("zek5/high_voltage/state.json").find("\"color\":\"orange\""), std::string::npos)
      << demo.get("zek5/high_voltage/state.json");

  // On: outside writers try to switch it off and to zero its command; a new
  // current limit, sent last, is taken. The correction only trims the drive
  // (by a few volts while it settles), so it stays near 500 V at 200 V/V.
  const double drive = demo.number(kZek5HvCommandPin);
  EXPECT_NEAR(drive, 2.5, 0.025);
  {
    test::WebsocketConnection live(demo.port);
    ASSERT_TRUE(live.isOpen());
    EXPECT_TRUE(live.send(zek5_live_set(kZek5HvEnablePin, "false")));
    EXPECT_TRUE(live.send(zek5_live_set(kZek5HvCommandPin, "0")));
    EXPECT_TRUE(live.send(zek5_live_set(kZek5Hv + "current_limit", "1500")));
    EXPECT_TRUE(test::wait_until([&] { return std::abs(demo.number(kZek5HvLimitPin) - 1.5) < 1e-6; }, 10s))
        << demo.number(kZek5HvLimitPin);
  }
  EXPECT_NE(demo.put(kZek5HvEnablePin, "false"), 200);
  EXPECT_NE(demo.put(kZek5HvCommandPin, "0"), 200);
  EXPECT_EQ(demo.get("zek5/" + kZek5HvEnablePin + "/value.json"), "true");
  EXPECT_NEAR(demo.number(kZek5HvCommandPin), drive, 0.025);
  EXPECT_NEAR(demo.number(kZek5Hv + "monitor_voltage_internal"), 500, 5);

  // The operator switches it off: the output decays.
  ASSERT_EQ(demo.put(kZek5Hv + "permit/user_command", "false"), 200);
  EXPECT_TRUE(test::wait_until([&] { return demo.number(kZek5Hv + "monitor_voltage_internal") < 5; }, 20s))
      << demo.number(kZek5Hv + "monitor_voltage_internal");
  EXPECT_TRUE(test::wait_until([&] { return demo.get("zek5/high_voltage/state/value.json") == "\"ready\""; }, 10s));

  ASSERT_TRUE(qva.signal(SIGTERM));
  EXPECT_EQ(qva.wait(), 0) << qva.out();
}

// "broken monitor" in the machine file: the module's voltage monitors read
// 0 V while its output is on (the load current shows it), so the internal
// tolerance interlock revokes the permit 3 s after the enable. The interlock
// is made latching, so that the fault stays to be seen: unlatched, it clears
// as soon as the output is off, since it is checked only while it is on.
TEST(Zek5Demo, ABrokenHighVoltageMonitorTripsTheInterlockAfterThreeSeconds) {
  Zek5DemoRoot demo;
  demo.editMachine(R"("lag": 0.2, "load": 10})", R"("lag": 0.2, "load": 10, "broken monitor": true})");
  test::ChildProcess qva = demo.start();
  ASSERT_TRUE(qva.waitForOutput("System Initialized", 60000)) << qva.out();
  ASSERT_TRUE(test::wait_until([&] { return demo.get("zek5/high_voltage/state/value.json") == "\"ready\""; }, 30s))
      << qva.out();
  ASSERT_EQ(demo.put(kZek5Hv + "permit/internal_tolerance_interlock/latching", "true"), 200);
  ASSERT_EQ(demo.put(kZek5Hv + "command_voltage", "500"), 200);
  const auto enabled_at = std::chrono::steady_clock::now();
  ASSERT_EQ(demo.put(kZek5Hv + "permit/user_command", "true"), 200);
  // The output is on (the load draws current) while the monitors read 0 V.
  EXPECT_TRUE(test::wait_until([&] { return demo.number(kZek5Hv + "monitor_current") > 40; }, 10s))
      << demo.number(kZek5Hv + "monitor_current");
  EXPECT_NEAR(demo.number(kZek5Hv + "monitor_voltage_internal"), 0.0, 1.0);

  // The correction does not take a 0 V reading for an error to correct: the
  // output stays at the command (500 V over 10 MΩ) until the trip.
  double most_current = 0;
  ASSERT_TRUE(test::wait_until(
      [&] {
        most_current = std::max(most_current, demo.number(kZek5Hv + "monitor_current"));
        return demo.get("zek5/high_voltage/state/value.json") == "\"fault\"";
      },
      30s))
      << demo.get("zek5/high_voltage/state/value.json") << "\n" << qva.out();
  EXPECT_GE(std::chrono::steady_clock::now() - enabled_at, 2900ms);
  EXPECT_LT(most_current, 53);
  EXPECT_NE(demo.get("zek5/high_voltage/state.json").find("\"color\":\"red\""), std::string::npos)
      << demo.get("zek5/high_voltage/state.json");
  EXPECT_EQ(demo.get("zek5/high_voltage/permit/value.json"), "false");
  EXPECT_EQ(demo.get("zek5/" + kZek5HvEnablePin + "/value.json"), "false");
  EXPECT_EQ(demo.get("zek5/high_voltage/permit/user_command/value.json"), "false");
  // The output goes off: the load current falls with the module's lag.
  EXPECT_TRUE(test::wait_until([&] { return demo.number(kZek5Hv + "monitor_current") < 2; }, 10s))
      << demo.number(kZek5Hv + "monitor_current");

  ASSERT_TRUE(qva.signal(SIGTERM));
  EXPECT_EQ(qva.wait(), 0) << qva.out();
}

TEST(Zek5Demo, AnAcquisitionHoldsProtectedValuesAndTheRelayRowFollowsItsRelay) {
  Zek5DemoRoot demo;
  test::ChildProcess qva = demo.start();
  ASSERT_TRUE(qva.waitForOutput("Listening on port " + std::to_string(demo.port), 60000)) << qva.out();
  const std::string acquisition = "/zek5/adc/data_acquisition";
  const std::string active = acquisition + "/active/value";
  const std::string buffer = acquisition + "/buffer_size/value";
  const std::string frequency = "/zek5/adc/conversion_frequency/value";
  const std::string row = "/zek5/relay_a_widget/value_widget/value";
  test::LiveValues live(demo.port);
  ASSERT_TRUE(live.open());
  ASSERT_TRUE(live.subscribe({active, buffer, frequency, row}));
  const auto poll_until = [&](const std::function<bool()>& condition) {
    return test::wait_until(
        [&] {
          live.poll();
          return condition();
        },
        30s);
  };
  ASSERT_TRUE(poll_until([&] { return live.text(row) == "opened" && !std::isnan(live.number(frequency)); }))
      << live.last() << "\n" << qva.out();
  const double before = live.number(frequency);
  const double after = before / 2;

  // A long acquisition, started at Collect.
  live.set(acquisition + "/start_trigger/enabled/value", "false");
  live.set(buffer, "1000000");
  ASSERT_TRUE(poll_until([&] { return live.near(buffer, 1000000, 0.5); })) << live.last();
  live.set(acquisition + "/collect_button/value", "true");
  ASSERT_TRUE(poll_until([&] { return live.near(active, 1, 0.1); })) << live.last() << "\n" << qva.out();

  // Refused while it collects: the answers to later polls of the same session
  // never carry the new value.
  live.set(frequency, std::to_string(after));
  for (int i = 0; i < 5; ++i) live.poll();
  for (double seen : live.numbers(frequency)) EXPECT_EQ(seen, before);
  EXPECT_TRUE(live.near(active, 1, 0.1)) << "the acquisition still runs";

  // Cancel is no protected value: it ends the acquisition, and the value is
  // taken.
  live.set(acquisition + "/cancel_button/value", "true");
  ASSERT_TRUE(poll_until([&] { return live.near(active, 0, 0.1); })) << live.last();
  live.set(frequency, std::to_string(after));
  EXPECT_TRUE(poll_until([&] { return live.near(frequency, after, 0.5); })) << live.last();

  // Relay A's front-panel row shows its state.
  live.set("/zek5/relay_a/permit/user_command/value", "true");
  EXPECT_TRUE(poll_until([&] { return live.text(row) == "closed"; })) << live.last();

  ASSERT_TRUE(qva.signal(SIGTERM));
  EXPECT_EQ(qva.wait(), 0) << qva.out();
}

}  // namespace
