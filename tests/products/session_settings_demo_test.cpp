// The shipped dose-controller demos driven as a user would, through HTTP PUTs
// of node values to the real program on 127.0.0.1: while a controller of the
// device is not reset, every setting that changes what a count means (range,
// units, integration and conversion rates, averaging, the lookup table's
// inputs) and every choice of a protected select is refused, keeps its value
// and leaves one "Error: " line naming it; a session runs to its prescription
// all the same. A calibration and a session of the device exclude each
// other, both ways.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "products/DemoRoot.h"
#include "products/LiveValues.h"
#include "support/ChildProcess.h"
#include "support/DeviceRoot.h"
#include "support/WaitUntil.h"

namespace {

using namespace std::chrono_literals;

// One write that must be refused: the IO ("/ev6/adc/integration_frequency"),
// whose value must stay, and the JSON written to it, or to its option
// `option` when it is a select.
struct Refused {
  std::string io;
  std::string json;
  std::string option = {};
};

class SessionSettings {
 public:
  SessionSettings(const test::DemoRoot& demo, test::ChildProcess& qva) : demo_(demo), qva_(qva) {}

  std::string value(const std::string& io) const { return demo_.get("/io" + io + "/value.json"); }

  // Every write is answered with a failure, the value stays what it was and
  // the log names the IO in an "Error: " line.
  void expectRefused(const std::vector<Refused>& table) const {
    for (const Refused& write : table) {
      const std::string before = value(write.io);
      ASSERT_FALSE(before.empty()) << write.io << " cannot be read";
      const std::string target = write.option.empty() ? write.io : write.io + "/" + write.option;
      // A pressed option is the select's write: the select refuses it.
      const int status = demo_.put("/io" + target, write.json);
      if (write.option.empty()) EXPECT_NE(status, 200) << target << " := " << write.json;
      // A refusal leaves its line before the answer; an accepted write would
      // have changed the value by the time the answer came.
      EXPECT_EQ(value(write.io), before) << target << " := " << write.json;
      EXPECT_TRUE(logged(target)) << target << " left no \"Error: \" line\n" << qva_.out();
    }
  }

  // The controller out of its reset state, as a session leaves it: a start
  // (which an interlock may turn into a stop at once) when it is reset.
  void leaveReset(const std::string& controller) const {
    const std::string command = controller + "/pru_command_state";
    // A reset controller starts once it is ready (a chamber's high voltage
    // up): a start while a permit is revoked is refused.
    if (value(command) == "3") {
      EXPECT_TRUE(test::wait_until([&] { return value(controller + "/state") == "\"ready\""; }, 60s))
          << value(controller + "/state");
      EXPECT_EQ(demo_.put("/io" + controller + "/start_button", "true"), 200);
    }
    EXPECT_TRUE(test::wait_until([&] { return value(command) != "3" && !value(command).empty(); }, 10s))
        << value(command) << " " << value(controller + "/state") << "\n" << qva_.out();
  }

  // An "Error: " line that names the path and a refusal.
  bool logged(const std::string& path) const {
    return test::wait_until(
        [&] {
          const std::string out = qva_.out();
          for (std::size_t at = out.find("Error: "); at != std::string::npos; at = out.find("Error: ", at + 1)) {
            const std::string line = out.substr(at, out.find('\n', at) - at);
            if (line.find(path) != std::string::npos && line.find("refused") != std::string::npos) return true;
          }
          return false;
        },
        5s);
  }

 private:
  const test::DemoRoot& demo_;
  test::ChildProcess& qva_;
};

// The protected settings of the board's inputs, on a channel of an array of
// analog inputs.
std::vector<Refused> channel_settings(const std::string& channel) {
  return {{channel + "/raw_gain", "0.5"}, {channel + "/sample_period", "0.5"}, {channel + "/scalar", "2"}};
}

TEST(SessionSettingsDemo, Ev6RefusesItsConversionSettingsWhileASessionRunsToItsPrescription) {
  test::DeviceRoot device;
  const test::DemoRoot demo(device, "ev6", {"ev6_pru0"});
  demo.moveSourceMeter(52452);
  test::ChildProcess qva = demo.start();
  ASSERT_TRUE(qva.waitForOutput("Listening on port " + std::to_string(demo.port), 60000)) << qva.out();
  const SessionSettings settings(demo, qva);

  const std::string controller = "/ev6/ev6_dose_controller/";
  const std::string state = controller + "state/value";
  const std::string accumulation = controller + "charge_accumulation/value";
  test::LiveValues live(demo.port);
  ASSERT_TRUE(live.open());
  ASSERT_TRUE(live.subscribe({state, accumulation, "/ev6/adc/channel_1/value"}));
  // Channel 1 carries the source meter's 30 nA (read 2 % high): some 1.3 s
  // of dosing for 40 nC.
  ASSERT_TRUE(demo.connectSourceMeter("/ev6/calibration/keithley")) << qva.out();
  ASSERT_EQ(demo.put("/io/ev6/calibration/keithley/source_mode/source_current", "true"), 200);
  ASSERT_EQ(demo.put("/io/ev6/calibration/keithley/source_value", "3e-08"), 200);
  ASSERT_EQ(demo.put("/io/ev6/calibration/keithley/output/output_on", "true"), 200);
  ASSERT_TRUE(test::wait_until(
      [&] {
        live.poll();
        return std::abs(live.number("/ev6/adc/channel_1/value") - 30.6) < 0.3 && live.text(state) == "ready";
      },
      30s))
      << live.last() << "\n" << qva.out();
  ASSERT_EQ(demo.put("/io" + controller + "charge_prescription", "40"), 200);
  ASSERT_EQ(demo.put("/io" + controller + "start_button", "true"), 200);
  ASSERT_TRUE(test::wait_until(
      [&] {
        live.poll();
        return live.text(state) == "dosing";
      },
      20s))
      << live.text(state) << "\n" << qva.out();

  // The setting of the fault first, while the session doses.
  settings.expectRefused({{"/ev6/adc/integration_frequency", "500"}});
  std::vector<Refused> table = {
      {"/ev6/adc/averaging_count", "7"},
      {"/ev6/adc/sample_frequency", "5"},
      {"/ev6/adc/adc_unit", "\"adc_unit_pC\""},
      {"/ev6/adc/adc_unit", "true", "adc_unit_pC"},
      {"/ev6/adc/external_integrators/integration_frequency", "500"},
      {"/ev6/adc/external_integrators/frequency_maximum", "500"},
      {"/ev6/adc/external_integrators/range", "\"range_7\""},
      {"/ev6/adc/external_integrators/range", "true", "range_7"},
      {"/ev6/adc/channel_1/gain", "2"},
      {"/ev6/adc/channel_1/background_offset", "5"},
  };
  for (const Refused& write : channel_settings("/ev6/adc/channel_1")) table.push_back(write);
  settings.expectRefused(table);

  // The session ends at its prescription, within one sample of 30 nA.
  ASSERT_TRUE(test::wait_until(
      [&] {
        live.poll();
        return live.text(state) == "completed";
      },
      30s))
      << live.text(state) << "\n" << qva.out();
  EXPECT_TRUE(test::wait_until(
      [&] {
        live.poll();
        return std::abs(live.number(accumulation) - 40.0) < 0.8;
      },
      5s))
      << live.number(accumulation);
  EXPECT_EQ(settings.value("/ev6/adc/integration_frequency"), "1000");

  // Reset: the settings are the user's again.
  ASSERT_EQ(demo.put("/io" + controller + "reset_button", "true"), 200);
  ASSERT_TRUE(test::wait_until([&] { return demo.put("/io/ev6/adc/averaging_count", "1") == 200; }, 10s));

  ASSERT_TRUE(qva.signal(SIGTERM));
  EXPECT_EQ(qva.wait(), 0) << qva.out();
}

TEST(SessionSettingsDemo, Nz8CalibrationAndSessionExcludeEachOtherAndItsSettingsHold) {
  test::DeviceRoot device;
  const test::DemoRoot demo(device, "nz8", {"nz8_pru0", "zek5_pru1"});
  test::ChildProcess qva = demo.start();
  ASSERT_TRUE(qva.waitForOutput("Listening on port " + std::to_string(demo.port), 60000)) << qva.out();
  const SessionSettings settings(demo, qva);

  const std::string controller = "/nz8/dose_controller";
  const std::string offsets = "/nz8/calibration/offset_sequence";
  const auto state_of = [&](const std::string& node) { return settings.value(node + "/state"); };
  ASSERT_TRUE(test::wait_until([&] { return state_of(controller) == "\"ready\""; }, 30s))
      << state_of(controller) << "\n" << qva.out();

  // A calibration runs: the controller's start is refused.
  ASSERT_EQ(demo.put("/io" + offsets + "/start_button", "true"), 200);
  ASSERT_TRUE(test::wait_until([&] { return state_of(offsets) == "\"running\""; }, 10s)) << state_of(offsets);
  demo.put("/io" + controller + "/start_button", "true");
  EXPECT_TRUE(settings.logged(controller)) << qva.out();
  EXPECT_EQ(settings.value(controller + "/pru_command_state"), "3");
  EXPECT_NE(state_of(controller), "\"dosing\"");

  // Stopped, the calibration puts its ranges and units back; then a session
  // starts.
  ASSERT_EQ(demo.put("/io" + offsets + "/stop_button", "true"), 200);
  ASSERT_TRUE(test::wait_until(
      [&] {
        demo.put("/io" + controller + "/start_button", "true");
        return settings.value(controller + "/pru_command_state") == "1";
      },
      20s))
      << state_of(controller) << "\n" << qva.out();
  EXPECT_EQ(settings.value("/nz8/range"), "\"4\"");
  EXPECT_EQ(settings.value("/nz8/adc_unit"), "\"na\"");

  // While the session runs: no calibration starts, and the settings hold.
  for (const std::string& sequence : {offsets, std::string("/nz8/adc/channel_1/calibrate_input_sequence")}) {
    for (const char* button : {"/start_button", "/universal_button"}) {
      EXPECT_NE(demo.put("/io" + sequence + button, "true"), 200) << sequence << button;
      EXPECT_TRUE(settings.logged(sequence + button)) << qva.out();
      EXPECT_NE(state_of(sequence), "\"running\"") << sequence << button;
    }
  }
  std::vector<Refused> table = {
      {"/nz8/range", "\"5\""},
      {"/nz8/range", "true", "5"},
      {"/nz8/adc_unit", "\"ua\""},
      {"/nz8/adc_unit", "true", "ua"},
      {"/nz8/adc/conversion_frequency", "50000"},
      {"/nz8/adc/sample_frequency", "5000"},
      {"/nz8/adc/active_channels", "2"},
      {"/nz8/adc/channel_1/zero_offset", "1"},
  };
  for (const Refused& write : channel_settings("/nz8/adc/channel_1")) table.push_back(write);
  settings.expectRefused(table);
  EXPECT_EQ(settings.value(controller + "/pru_command_state"), "1");

  ASSERT_EQ(demo.put("/io" + controller + "/stop_button", "true"), 200);
  ASSERT_TRUE(qva.signal(SIGTERM));
  EXPECT_EQ(qva.wait(), 0) << qva.out();
}

// The ion-chamber readout's 256-channel converter, on the EY730 and the GY730 alike.
std::vector<Refused> zek6_adc_settings(const std::string& adc) {
  std::vector<Refused> table = {
      {adc + "/adc_unit", "\"adc_unit_pC\""},
      {adc + "/adc_unit", "true", "adc_unit_pC"},
      {adc + "/sample_frequency", "500"},
      {adc + "/sample_period", "0.5"},
      {adc + "/averaging_count", "3"},
      {adc + "/integrators/integration_frequency", "1000"},
      {adc + "/integrators/frequency_maximum", "1000"},
      {adc + "/integrators/range", "\"range_3\""},
      {adc + "/integrators/range", "true", "range_3"},
      {adc + "/integrators/format", "\"format_20\""},
  };
  for (const Refused& write : channel_settings(adc + "/channel_1")) table.push_back(write);
  return table;
}

TEST(SessionSettingsDemo, Ey730RefusesItsConversionSettingsWhileItsControllerIsNotReset) {
  test::DeviceRoot device;
  const test::DemoRoot demo(device, "ey730", {"ey730_pru0", "zek6_pru1"});
  test::ChildProcess qva = demo.start();
  ASSERT_TRUE(qva.waitForOutput("Listening on port " + std::to_string(demo.port), 60000)) << qva.out();
  const SessionSettings settings(demo, qva);
  const std::string controller = "/ey730/dose_controller";
  ASSERT_TRUE(test::wait_until([&] { return !settings.value(controller + "/pru_command_state").empty(); }, 30s));
  // The demo's user switches the chamber's high voltage on before a start:
  // while it is off, the controller stays "locked".
  ASSERT_EQ(demo.put("/io/ey730/high_voltage/permit/user_command", "true"), 200);
  settings.leaveReset(controller);
  const std::string delta_time = settings.value(controller + "/delta_time");

  std::vector<Refused> table = {
      {"/ey730/mezzanine/conversion_frequency", "50000"},
      {"/ey730/mezzanine/averaging_count", "10"},
      {"/ey730/mezzanine/sample_period", "0.5"},
      {"/ey730/mezzanine/range_1", "\"2\""},
      {"/ey730/mezzanine/range_1", "true", "2"},
      {"/ey730/mezzanine/adc_unit", "\"ua\""},
      {"/ey730/mezzanine/adc_unit", "true", "ua"},
  };
  for (const Refused& write : channel_settings("/ey730/mezzanine/channel_1")) table.push_back(write);
  for (const Refused& write : zek6_adc_settings("/ey730/adc")) table.push_back(write);
  settings.expectRefused(table);
  // The controller's sample time follows the conversion rate that stayed.
  EXPECT_EQ(settings.value(controller + "/delta_time"), delta_time);

  ASSERT_TRUE(qva.signal(SIGTERM));
  EXPECT_EQ(qva.wait(), 0) << qva.out();
}

TEST(SessionSettingsDemo, Gy730RefusesItsConversionSettingsWhileItsControllerIsNotReset) {
  test::DeviceRoot device;
  const test::DemoRoot demo(device, "gy730", {"ey730_pru0", "zek6_pru1"});
  test::ChildProcess qva = demo.start();
  ASSERT_TRUE(qva.waitForOutput("Listening on port " + std::to_string(demo.port), 60000)) << qva.out();
  const SessionSettings settings(demo, qva);
  const std::string controller = "/gy730/vigilo_controller";
  ASSERT_TRUE(test::wait_until([&] { return !settings.value(controller + "/pru_command_state").empty(); }, 30s));
  settings.leaveReset(controller);

  std::vector<Refused> table = zek6_adc_settings("/gy730/adc");
  table.push_back({"/gy730/adc/pin_mapping_mode", "true", "default_mapping"});
  settings.expectRefused(table);

  ASSERT_TRUE(qva.signal(SIGTERM));
  EXPECT_EQ(qva.wait(), 0) << qva.out();
}

}  // namespace
