// The shipped RU5 demo end to end: the real program on config/ru5.xml and
// its config/ru5.machine.json, read and set over HTTP on 127.0.0.1.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <nlohmann/json.hpp>

#include "products/DemoRoot.h"
#include "support/ChildProcess.h"
#include "support/DeviceRoot.h"
#include "support/WaitUntil.h"

namespace {

using namespace std::chrono_literals;

// The board settings without the simulated source meter, whose shipped port
// a parallel run may hold; the probe drives the inputs either way.
void ru5_without_source_meter(std::string& settings) {
  nlohmann::json machine = nlohmann::json::parse(settings);
  EXPECT_EQ(machine.erase("source meter"), 1u);
  EXPECT_EQ(machine.count("wiring"), 0u) << "the shipped inputs are the probe's";
  settings = machine.dump();
}

// The field source as a constant of `gauss` instead of the shipped sine.
test::DemoRoot::MachineEdit ru5_constant_field(double gauss) {
  return [gauss](std::string& settings) {
    ru5_without_source_meter(settings);
    nlohmann::json machine = nlohmann::json::parse(settings);
    machine["signal sources"]["ru5/field"] = {{"kind", "constant"}, {"value", gauss}};
    settings = machine.dump();
  };
}

std::string ru5_text(const test::DemoRoot& demo, const std::string& io) {
  const std::string body = demo.get(io + "/value.json");
  return body.size() >= 2 && body.front() == '"' ? body.substr(1, body.size() - 2) : body;
}

TEST(Ru5Demo, ProbeAndSecondInputAcquisitionAndMonitorOutput) {
  test::DeviceRoot device;
  const test::DemoRoot demo(device, "ru5", {"ru5_pru0"}, ru5_without_source_meter);
  demo.pointSourceMeterClientAtNothing(52452);
  test::ChildProcess qva = demo.start();
  ASSERT_TRUE(qva.waitForOutput("System Initialized", 60000)) << qva.out();
  const std::string adc = "/io/ru5/adc/";
  // The probe's field is a sine of 500 G, its temperature about 24 degrees C.
  double probe = std::nan("");
  ASSERT_TRUE(test::wait_until(
      [&] {
        probe = demo.number(adc + "channel_1");
        return std::abs(probe) <= 501.0 && std::abs(demo.number(adc + "channel_2") - 24.0) < 0.6;
      },
      60s))
      << probe << "\n" << qva.out();
  EXPECT_TRUE(test::wait_until([&] { return demo.number(adc + "channel_1") != probe; }, 10s));
  // The temperature sensor's voltage, about 2.5 V.
  EXPECT_TRUE(test::wait_until(
      [&] { return std::abs(demo.number(adc + "channel_2/raw") - 2.5) < 0.1; }, 10s));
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

// The meter put back on the inputs as the README says: with nothing enabled
// or pressed both inputs read the source meter's 1.5 V through the client
// that the configuration enables; a level written to the client moves them.
TEST(Ru5Demo, TheSourceMeterWiredBackDrivesBothInputsWithNothingDone) {
  test::DeviceRoot device;
  const test::DemoRoot demo(device, "ru5", {"ru5_pru0"}, [](std::string& settings) {
    nlohmann::json machine = nlohmann::json::parse(settings);
    machine["wiring"] = nlohmann::json::parse(
        R"([{"from": "keithley", "to": "ru5/probe"}, {"from": "keithley", "to": "ru5/in2"}])");
    // Indented, as the shipped file is: the meter's port is then found and moved.
    settings = machine.dump(2);
  });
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

// The probe of the shipped demo, pulled out after a while: a plug input of
// the probe reads high for 25 s of sim time, low for the next 10 s, and again.
TEST(Ru5Demo, TheProbeShowsItsRecordItsFieldAndItsUnplugging) {
  test::DeviceRoot device;
  const test::DemoRoot demo(device, "ru5", {"ru5_pru0"}, [](std::string& settings) {
    ru5_without_source_meter(settings);
    nlohmann::json machine = nlohmann::json::parse(settings);
    machine["signal sources"]["probe_a/plug"] =
        nlohmann::json::parse(R"({"kind": "steps", "points": [[0, 1], [25, 0]], "repeat": 35})");
    settings = machine.dump();
  });
  demo.pointSourceMeterClientAtNothing(52452);
  test::ChildProcess qva = demo.start();
  ASSERT_TRUE(qva.waitForOutput("System Initialized", 60000)) << qva.out();
  const std::string probe = "/io/ru5/probe_a";
  ASSERT_TRUE(test::wait_until([&] { return ru5_text(demo, probe + "/state") == "connected"; }, 90s))
      << ru5_text(demo, probe + "/state") << "\n" << qva.out();
  EXPECT_TRUE(test::wait_until([&] { return ru5_text(demo, probe + "/serial") == "HP-20417"; }, 30s))
      << ru5_text(demo, probe + "/serial");
  EXPECT_EQ(ru5_text(demo, probe + "/probe_type"), "JQ5-REV2");
  // "Probe Field" moves with the source while the probe is in.
  const std::string field = "/io/ru5/adc/channel_1";
  double first = std::nan("");
  EXPECT_TRUE(test::wait_until(
      [&] {
        const double now = demo.number(field);
        if (ru5_text(demo, probe + "/state") != "connected" || !(std::abs(now) <= 501.0)) return false;
        if (std::isnan(first)) first = now;
        return now != first;
      },
      60s))
      << first;
  // Pulled out: both voltages drop to 0 V and the probe shows it.
  EXPECT_TRUE(test::wait_until([&] { return ru5_text(demo, probe + "/state") == "disconnected"; }, 60s))
      << ru5_text(demo, probe + "/state");
  ASSERT_TRUE(qva.signal(SIGTERM));
  EXPECT_EQ(qva.wait(), 0) << qva.out();
}

// A constant 321 G: the range "700G" reads it at a finer resolution than
// "28kG" (1 G per code there, 0.03 G here), and the same within both.
TEST(Ru5Demo, TheFinestRangeChangesTheResolutionNotTheValue) {
  test::DeviceRoot device;
  const test::DemoRoot demo(device, "ru5", {"ru5_pru0"}, ru5_constant_field(321.0));
  demo.pointSourceMeterClientAtNothing(52452);
  test::ChildProcess qva = demo.start();
  ASSERT_TRUE(qva.waitForOutput("System Initialized", 60000)) << qva.out();
  const std::string field = "/io/ru5/adc/channel_1";
  double coarse = std::nan("");
  ASSERT_TRUE(test::wait_until([&] { return std::abs((coarse = demo.number(field)) - 321.0) < 1.1; }, 60s))
      << coarse << "\n" << qva.out();
  ASSERT_EQ(demo.put("/io/ru5/range", R"("3")"), 200);
  double fine = std::nan("");
  EXPECT_TRUE(test::wait_until([&] { return std::abs((fine = demo.number(field)) - 321.0) < 0.03; }, 30s))
      << fine;
  EXPECT_EQ(ru5_text(demo, "/io/ru5/i2c2/probe_a_digitals/channel_1"), "true");
  ASSERT_TRUE(qva.signal(SIGTERM));
  EXPECT_EQ(qva.wait(), 0) << qva.out();
}

}  // namespace
