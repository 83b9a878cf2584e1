// The shipped ion-chamber simulator demo end to end: the real program on
// config/torva.xml and its config/torva.machine.json (a slow sine between 0
// and 1 V on input 1, the high-voltage module's monitor wired to input 2),
// followed and set over live data on 127.0.0.1; the recalibration of the
// strips' DAC offsets against the simulated readout of the machine file.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "products/DemoRoot.h"
#include "products/LiveValues.h"
#include "support/ChildProcess.h"
#include "support/DeviceRoot.h"
#include "support/WaitUntil.h"

namespace {

using namespace std::chrono_literals;

TEST(TorvaDemo, TheBeamVoltageAndTheHighVoltageReadBackOverLiveData) {
  test::DeviceRoot device;
  const test::DemoRoot demo(device, "torva", {"torva_pru0", "torva_pru1"});
  // The program watches its web folder.
  device.write("/root/web/index.html", "<!DOCTYPE html>");
  test::ChildProcess qva = demo.start();
  ASSERT_TRUE(qva.waitForOutput("TORVA Started", 60000)) << qva.out();
  ASSERT_TRUE(qva.waitForOutput("Listening on port " + std::to_string(demo.port), 60000)) << qva.out();
  EXPECT_EQ(demo.number("/io/evaluate_period"), 10);

  const std::string beam = "/torva/analog_in/channel_1/value", high = "/torva/analog_in/channel_2/value";
  // The strip at the profile's position, where the current is largest.
  const double position = demo.number("/io/torva/analog_out/param/param_19");
  ASSERT_GE(position, 1.0);
  const std::string strip =
      "/torva/analog_out/strip_current_" + std::to_string(static_cast<int>(position)) + "/value";
  test::LiveValues live(demo.port);
  ASSERT_TRUE(live.subscribe({beam, high, strip})) << live.last();
  // The sine moves the beam voltage between reads, within 0 to 1 V.
  EXPECT_TRUE(test::wait_until(
      [&] {
        live.poll();
        return live.changed(beam);
      },
      30s))
      << live.last() << "\n" << qva.out();
  EXPECT_GT(live.number(beam), -0.01);
  EXPECT_LT(live.number(beam), 1.01);

  // The strips follow the beam voltage read back on input 1.
  ASSERT_TRUE(live.set("/torva/analog_out/beam_voltage_source/value", "\"analog_in_mode\"")) << live.last();
  EXPECT_TRUE(test::wait_until(
      [&] {
        live.poll();
        return live.changed(strip);
      },
      30s))
      << live.last() << "\n" << demo.get("/io" + strip + ".json") << " "
      << demo.get("/io/torva/analog_out/beam_voltage/value.json") << "\n" << qva.out();

  // Enabled, the module follows the command within its lag (0.5 s).
  ASSERT_TRUE(live.set("/torva/hv_enable/value", "true")) << live.last();
  EXPECT_TRUE(test::wait_until([&] { return demo.get("/io/torva/hv_enable/value.json") == "true"; }, 10s));
  ASSERT_TRUE(live.set("/torva/analog_out/hv/value", "1000")) << live.last();
  EXPECT_TRUE(test::wait_until(
      [&] {
        live.poll();
        return live.near(high, 1000.0, 5.0);
      },
      30s))
      << live.last() << "\n" << demo.get("/io/torva/analog_out/hv/value.json") << " count "
      << demo.get("/io/torva/analog_in/active_channel_count/value.json") << " raw "
      << demo.get("/io/torva/analog_in/channel_2/raw/value.json") << " line "
      << demo.get("/io/torva/gpio_1/0/command/value.json") << " code "
      << demo.get("/io/torva/analog_out/hv/binary/value.json");

  ASSERT_TRUE(qva.signal(SIGTERM));
  EXPECT_EQ(qva.wait(), 0) << qva.out();
  for (const std::string& message : qva.messages()) EXPECT_NE(message.rfind("Error: ", 0), 0u) << message;
}

// Three control points in the device root, loaded and played: the
// controller doses through them and completes, and the table view follows
// the current row.
TEST(TorvaDemo, AStartPlaysTheControlPointsToCompletion) {
  test::DeviceRoot device;
  const test::DemoRoot demo(device, "torva", {"torva_pru0", "torva_pru1"});
  device.write("/root/web/index.html", "<!DOCTYPE html>");
  const char* const torva_demo_columns[] = {
      "spot_no",         "layer_id",        "ic3_current_high_cmd", "ic3_current_low_cmd", "ic1_position_x_min",
      "ic1_position_x_max", "ic1_sigma_x_min", "ic1_sigma_x_max",   "map_checksum",        "ic3_current_cmd",
      "ic1_position_x",  "ic1_sigma_x",     "ic_spot_duration",     "beam_current_amp"};
  std::string map = "<system device=\"torva\"><map>";
  std::string csv;
  for (const char* name : torva_demo_columns) {
    map += std::string("<column name=\"") + name + "\"/>";
    csv += std::string(csv.empty() ? "" : ",") + name;
  }
  map += "</map></system>";
  csv += "\n1,0,1.0,0.5,19,21,2,4,0,0,0,0,300,0\n"
         "2,0,0.8,0.6,39,41,2,4,0,0,0,0,300,0\n"
         "3,0,1.0,0.5,59,61,2,4,0,0,0,0,300,0\n";
  device.write("/root/config/control/control_point_config.xml", map);
  device.write("/root/config/control/control_points.csv", csv);
  test::ChildProcess qva = demo.start();
  ASSERT_TRUE(qva.waitForOutput("TORVA Started", 60000)) << qva.out();
  ASSERT_TRUE(qva.waitForOutput("Listening on port " + std::to_string(demo.port), 60000)) << qva.out();

  const std::string controller = "/torva/dose_controller/";
  const std::string table = "/torva/control_point_table/";
  const std::string state = controller + "state/value", point = controller + "control_point_index/value";
  const std::string focus = table + "table/config/focus_row/value";
  test::LiveValues live(demo.port);
  ASSERT_TRUE(live.subscribe({state, point, focus, table + "configuration_load_state/value"})) << live.last();
  // The map in the device root is read at start-up against the product's
  // columns; the points are loaded as after an upload (the start-up load of
  // the points runs before the map's read has ended).
  ASSERT_TRUE(test::wait_until([&] { return demo.get("/io" + table + "configuration_load_state/value.json") == "2"; },
                               30s))
      << qva.out();
  ASSERT_TRUE(live.set(table + "points_upload/value", "true")) << live.last();
  ASSERT_TRUE(test::wait_until([&] { return demo.get("/io" + table + "points_load_state/value.json") == "2"; }, 30s))
      << qva.out();
  EXPECT_TRUE(test::wait_until(
      [&] {
        live.poll();
        return live.text(state) == "ready";
      },
      30s))
      << live.text(state) << "\n" << qva.out();
  ASSERT_TRUE(live.set(controller + "start_button/value", "true")) << live.last();
  EXPECT_TRUE(test::wait_until(
      [&] {
        live.poll();
        return live.text(state) == "completed";
      },
      30s))
      << live.text(state) << "\n" << qva.out();
  std::vector<std::string> states;
  for (const std::string& text : live.texts(state))
    if (states.empty() || states.back() != text) states.push_back(text);
  const auto dosing = std::find(states.begin(), states.end(), "dosing");
  EXPECT_NE(dosing, states.end()) << ::testing::PrintToString(states);
  EXPECT_NE(std::find(dosing, states.end(), "completed"), states.end()) << ::testing::PrintToString(states);
  // The view went through the rows to the last one.
  const std::vector<double> rows = live.numbers(focus);
  EXPECT_NE(std::find(rows.begin(), rows.end(), 1.0), rows.end()) << ::testing::PrintToString(rows);
  EXPECT_TRUE(test::wait_until([&] { return demo.get("/io" + focus + ".json") == "2"; }, 10s))
      << ::testing::PrintToString(rows);

  ASSERT_TRUE(qva.signal(SIGTERM));
  EXPECT_EQ(qva.wait(), 0) << qva.out();
  for (const std::string& message : qva.messages()) EXPECT_NE(message.rfind("Error: ", 0), 0u) << message;
}

// The machine file gives the DAC chips offset errors of a few codes and the
// readout under test on the host "ey730": one run corrects every strip, and
// the offsets outlive a restart of the program.
TEST(TorvaDemo, ARecalibrationRunCorrectsTheStripOffsetsWhichOutliveARestart) {
  test::DeviceRoot device;
  const test::DemoRoot demo(device, "torva", {"torva_pru0", "torva_pru1"});
  device.write("/root/web/index.html", "<!DOCTYPE html>");
  const std::string cal = "/torva/torva_calibration_dac", out = "/io/torva/analog_out";
  {
    test::ChildProcess qva = demo.start();
    ASSERT_TRUE(qva.waitForOutput("TORVA Started", 60000)) << qva.out();
    ASSERT_TRUE(qva.waitForOutput("Listening on port " + std::to_string(demo.port), 60000)) << qva.out();
    test::LiveValues live(demo.port);
    ASSERT_TRUE(live.set(cal + "/offset_sequence/start_button/value", "true")) << live.last();
    EXPECT_TRUE(test::wait_until(
        [&] { return demo.get("/io" + cal + "/offset_sequence/state/value.json") == "\"complete\""; }, 90s))
        << demo.get("/io" + cal + "/offset_sequence/state/value.json") << "\n" << qva.out();
    EXPECT_EQ(demo.get("/io" + cal + "/state_connect/value.json"), "\"connected\"");
    EXPECT_EQ(demo.number("/io" + cal + "/calibrated_channels_count"), 128);
    EXPECT_EQ(demo.number(out + "/strip_current_3/offset"), -7);
    EXPECT_EQ(demo.number(out + "/strip_current_100/offset"), 12);
    EXPECT_EQ(demo.number(out + "/strip_current_100/offset_register"), 32780);
    EXPECT_EQ(demo.number(out + "/strip_current_54/offset"), -3);
    EXPECT_EQ(demo.number(out + "/strip_current_1/offset"), 0);
    ASSERT_TRUE(qva.signal(SIGTERM));
    EXPECT_EQ(qva.wait(), 0) << qva.out();
    for (const std::string& message : qva.messages()) EXPECT_NE(message.rfind("Error: ", 0), 0u) << message;
  }
  test::ChildProcess again = demo.start();
  ASSERT_TRUE(again.waitForOutput("Listening on port " + std::to_string(demo.port), 60000)) << again.out();
  EXPECT_EQ(demo.number(out + "/strip_current_3/offset"), -7);
  EXPECT_EQ(demo.number(out + "/strip_current_100/offset"), 12);
  EXPECT_EQ(demo.number(out + "/strip_current_3/offset_register"), 32761);
  ASSERT_TRUE(again.signal(SIGTERM));
  EXPECT_EQ(again.wait(), 0) << again.out();
}

}  // namespace
