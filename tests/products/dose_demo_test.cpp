// The shipped demos' dose controllers end to end, driven only through HTTP
// PUTs of their settings and buttons against the real program on
// config/nz8.xml, config/ev6.xml and config/ey730.xml: sessions on every range end at their
// prescriptions under the overdose checks the demos ship enabled, those
// checks compare with the prescription the session was given, a
// prescription past the firmware's counts is refused, and the per-point
// targets of a loaded map follow a range change made after the load.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "products/DemoRoot.h"
#include "products/DoseSessions.h"
#include "support/ChildProcess.h"
#include "support/DeviceRoot.h"
#include "support/WaitUntil.h"

namespace {

using namespace std::chrono_literals;

// --- NZ8 ---------------------------------------------------------------------------------------------

constexpr const char* kNz8DoseController = "/io/nz8/dose_controller";

TEST(Nz8DoseDemo, SessionsOnEveryRangeEndAtTheirPrescriptionAndAnUnfitOneIsRefused) {
  test::DeviceRoot device;
  const test::DemoRoot demo(device, "nz8", {"nz8_pru0", "zek5_pru1"});
  test::ChildProcess qva = demo.start();
  ASSERT_TRUE(qva.waitForOutput("Listening on port " + std::to_string(demo.port), 60000)) << qva.out();
  const test::DoseSessions sessions(demo, kNz8DoseController);

  // As shipped, the overdose checks are on.
  EXPECT_EQ(demo.get(std::string(kNz8DoseController) + "/stopping_permit/stopping_overdose_interlock/enabled/value.json"),
            "true");
  EXPECT_EQ(demo.get(std::string(kNz8DoseController) + "/pausing_permit/pausing_overdose_interlock/enabled/value.json"),
            "true");

  // One counting period of the channel at 1 uA, nC.
  const double period_nc = 1e-6 * sessions.number("delta_time") * 1e-6 * 1e9;
  ASSERT_TRUE(period_nc > 0 && period_nc < 0.1) << period_nc;
  struct Case {
    const char* range;
    double prescription;  // nC
  };
  std::vector<Case> cases;
  for (const char* range : {"0", "1", "2", "3", "4", "5", "6", "7"})
    for (double prescription : {10.0, 40.0}) cases.push_back({range, prescription});
  std::string report;
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string("range ") + k.range + ", " + std::to_string(k.prescription) + " nC");
    ASSERT_TRUE(sessions.reset()) << sessions.describe();
    // The range last, after the prescription it must not leave stale.
    ASSERT_TRUE(sessions.prepare(k.prescription)) << sessions.describe();
    ASSERT_EQ(demo.put("/io/nz8/range", std::string("\"") + k.range + "\""), 200);
    ASSERT_TRUE(test::wait_until([&] { return demo.get("/io/nz8/range/value.json") == std::string("\"") + k.range + "\""; }));
    ASSERT_TRUE(test::wait_until([&] { return sessions.stateIs("ready"); }, 10s)) << sessions.describe();
    const test::DoseSessions::Result r = sessions.run(k.prescription);
    ASSERT_TRUE(r.started) << r.state << "\n" << qva.out();
    const double tolerance = std::max(0.02 * k.prescription, period_nc);
    EXPECT_EQ(r.state, "\"completed\"");
    EXPECT_NEAR(r.delivered, k.prescription, tolerance);
    // What the overdose checks compare with is the prescription itself.
    EXPECT_DOUBLE_EQ(r.point_prescription, k.prescription);
    char line[160];
    std::snprintf(line, sizeof line, "range %s: %.4f nC for %.1f nC (%s)\n", k.range, r.delivered, k.prescription,
                  r.state.c_str());
    report += line;
  }
  std::printf("%s", report.c_str());

  // A prescription whose target does not fit the firmware's 64-bit counts
  // (1e16 nC is 2.56e19 in the fixed point on the last range, whatever the
  // table's codes a uA): the start is refused instead of sending a
  // saturated target.
  ASSERT_TRUE(sessions.reset());
  ASSERT_TRUE(sessions.prepare(1e16)) << sessions.describe();
  sessions.press("start_button");
  EXPECT_TRUE(qva.waitForOutput("start refused", 5000)) << qva.out();
  EXPECT_EQ(sessions.number("pru_command_state"), 3.0);
  EXPECT_TRUE(sessions.stateIs("ready")) << sessions.describe();
  // Stopped from here if it did start, so that the program ends cleanly.
  sessions.press("stop_button");

  ASSERT_TRUE(qva.signal(SIGTERM));
  EXPECT_EQ(qva.wait(), 0) << qva.out();
}

// The map of the NZ8's control points as the controller names its columns;
// the columns the firmware reads as integers so marked.
std::string nz8_map_xml(const std::vector<std::string>& names) {
  std::string xml = "<system device=\"nz8\">\n  <map>\n";
  for (std::size_t i = 0; i < names.size(); ++i) {
    const bool integer = (i >= 10 && i <= 15) || (i >= 19 && i <= 23);
    xml += "    <column name=\"" + names[i] + "\"" + (integer ? " type=\"integer\"" : "") + "/>\n";
  }
  return xml + "  </map>\n</system>\n";
}

TEST(Nz8DoseDemo, PointTargetsFollowARangeChangeAfterThePointsLoaded) {
  test::DeviceRoot device;
  const test::DemoRoot demo(device, "nz8", {"nz8_pru0", "zek5_pru1"});
  const std::vector<std::string> names = {
      "spot_no", "layer_id", "ic3_dose_target", "ic3_dose_timeout", "ic3_current_high_cmd", "ic3_current_low_cmd",
      "ic3_current_high_est", "ic3_current_low_est", "beam_off", "map_checksum", "ic3_current_high_cmd_pru",
      "ic3_current_low_cmd_pru", "ic3_current_high_est_first", "ic3_current_high_est_second",
      "ic3_current_low_est_first", "ic3_current_low_est_second", "ic3_current_cmd", "measured_dose", "measured_time",
      "measured_time_rate", "target_dose_rate_first", "target_dose_rate_second", "measured_dose_rate_first",
      "measured_dose_rate_second", "measured_duty_cycle_binary"};
  std::string csv;
  for (std::size_t i = 0; i < names.size(); ++i) csv += (i ? "," : "") + names[i];
  csv += "\n";
  // Two points of 20 nC each.
  for (int point = 0; point < 2; ++point) {
    std::string row = std::to_string(point) + ",1,2e-08";
    for (std::size_t i = 3; i < names.size(); ++i) row += ",0";
    csv += row + "\n";
  }
  device.write("/root/config/control/control_point_config.xml", nz8_map_xml(names));
  device.write("/root/config/control/control_points.csv", csv);
  test::ChildProcess qva = demo.start();
  ASSERT_TRUE(qva.waitForOutput("Listening on port " + std::to_string(demo.port), 60000)) << qva.out();
  const test::DoseSessions sessions(demo, kNz8DoseController);

  // A reset loads the points, on the range the demo starts on ("4").
  ASSERT_TRUE(sessions.reset()) << sessions.describe();
  ASSERT_EQ(sessions.press("reset_button"), 200);
  ASSERT_TRUE(test::wait_until([&] { return sessions.number("control_point_count") == 2.0; }, 20s))
      << sessions.number("control_point_count") << "\n" << qva.out();
  ASSERT_TRUE(test::wait_until([&] { return sessions.stateIs("ready"); }, 20s)) << sessions.describe();
  // Then another range: the points' targets in counts change tenfold.
  ASSERT_EQ(demo.put("/io/nz8/range", "\"5\""), 200);
  ASSERT_TRUE(test::wait_until([&] { return demo.get("/io/nz8/range/value.json") == "\"5\""; }));
  ASSERT_TRUE(test::wait_until([&] { return sessions.stateIs("ready"); }, 10s)) << sessions.describe();

  const test::DoseSessions::Result r = sessions.run(40.0);
  ASSERT_TRUE(r.started) << r.state << "\n" << qva.out();
  EXPECT_EQ(r.state, "\"completed\"");
  EXPECT_NEAR(r.delivered, 40.0, 0.8);
  std::printf("two points of 20 nC after a range change: %.4f nC (%s)\n", r.delivered, r.state.c_str());
  sessions.press("stop_button");

  ASSERT_TRUE(qva.signal(SIGTERM));
  EXPECT_EQ(qva.wait(), 0) << qva.out();
}

// --- EV6 ---------------------------------------------------------------------------------------------

constexpr const char* kEv6DoseController = "/io/ev6/ev6_dose_controller";

TEST(EV6DoseDemo, SessionsOnEveryRangeEndAtTheirPrescriptionAndAnUnfitOneIsRefused) {
  test::DeviceRoot device;
  const test::DemoRoot demo(device, "ev6", {"ev6_pru0"});
  demo.moveSourceMeter(52452);
  test::ChildProcess qva = demo.start();
  ASSERT_TRUE(qva.waitForOutput("Listening on port " + std::to_string(demo.port), 60000)) << qva.out();
  const test::DoseSessions sessions(demo, kEv6DoseController);

  // As shipped, the overdose checks are on.
  EXPECT_EQ(demo.get(std::string(kEv6DoseController) + "/stopping_permit/stopping_overdose_interlock/enabled/value.json"),
            "true");
  EXPECT_EQ(demo.get(std::string(kEv6DoseController) + "/pausing_permit/pausing_overdose_interlock/enabled/value.json"),
            "true");
  // Channel 1, the scale channel, carries the source meter's 30 nA (read 2 % high).
  ASSERT_TRUE(test::wait_until([&] { return std::abs(demo.number("/io/ev6/adc/channel_1") - 30.6) < 0.5; }, 30s))
      << demo.number("/io/ev6/adc/channel_1") << "\n" << qva.out();
  // One counting period of channel 1, nC.
  const double period_nc = 31e-9 * sessions.number("delta_time") * 1e-6 * 1e9;
  ASSERT_TRUE(period_nc > 0 && period_nc < 0.1) << period_nc;

  std::string report;
  // The ranges the board offers (the others are hidden).
  for (const char* range : {"range_1", "range_7", "range_0"}) {
    for (double prescription : {6.0, 15.0}) {
      SCOPED_TRACE(std::string(range) + ", " + std::to_string(prescription) + " nC");
      ASSERT_TRUE(sessions.prepare(prescription)) << sessions.describe() << "\n" << qva.out();
      ASSERT_EQ(demo.put("/io/ev6/adc/external_integrators/range", std::string("\"") + range + "\""), 200);
      ASSERT_TRUE(test::wait_until([&] {
        return demo.get("/io/ev6/adc/external_integrators/range/value.json") == std::string("\"") + range + "\"";
      }));
      ASSERT_TRUE(test::wait_until([&] { return sessions.stateIs("ready"); }, 10s)) << sessions.describe();
      const test::DoseSessions::Result r = sessions.run(prescription);
      ASSERT_TRUE(r.started) << r.state << "\n" << qva.out();
      EXPECT_EQ(r.state, "\"completed\"");
      EXPECT_NEAR(r.delivered, prescription, std::max(0.02 * prescription, period_nc));
      EXPECT_NEAR(r.point_prescription, prescription, 1e-9);
      char line[160];
      std::snprintf(line, sizeof line, "%s: %.4f nC for %.1f nC (%s)\n", range, r.delivered, prescription,
                    r.state.c_str());
      report += line;
    }
  }
  std::printf("%s", report.c_str());

  // 1e40 nC is past the range of the single-precision target.
  ASSERT_TRUE(sessions.prepare(1e40)) << sessions.describe();
  sessions.press("start_button");
  EXPECT_TRUE(qva.waitForOutput("start refused", 5000)) << qva.out();
  EXPECT_EQ(sessions.number("pru_command_state"), 3.0);
  EXPECT_TRUE(sessions.stateIs("ready")) << sessions.describe();
  sessions.press("stop_button");

  ASSERT_TRUE(qva.signal(SIGTERM));
  EXPECT_EQ(qva.wait(), 0) << qva.out();
}

// --- EY730 -------------------------------------------------------------------------------------------

constexpr const char* kEy730DoseController = "/io/ey730/dose_controller";

// The shipped spot map's first two spots, with charge targets of `first`
// and `second` nC and their upper limits 20 % above.
std::string ey730_two_spots(double first, double second) {
  const std::string shipped = test::DemoRoot::shipped("config/ey730.control/control_points.csv");
  std::string out = shipped.substr(0, shipped.find('\n') + 1);
  std::size_t at = out.size();
  for (double target : {first, second}) {
    const std::size_t end = shipped.find('\n', at);
    std::vector<std::string> cells;
    std::string line = shipped.substr(at, end - at);
    for (std::size_t from = 0;;) {
      const std::size_t comma = line.find(',', from);
      cells.push_back(line.substr(from, comma - from));
      if (comma == std::string::npos) break;
      from = comma + 1;
    }
    cells[6] = test::DoseSessions::number_text(target * 1e-9);
    cells[10] = test::DoseSessions::number_text(1.2 * target * 1e-9);
    for (std::size_t i = 0; i < cells.size(); ++i) out += (i ? "," : "") + cells[i];
    out += "\n";
    at = end + 1;
  }
  return out;
}

TEST(Ey730DoseDemo, SessionsOnEveryRangeAndInEveryDoseUnitEndAtTheirSpotsCharges) {
  test::DeviceRoot device;
  const test::DemoRoot demo(device, "ey730", {"ey730_pru0", "zek6_pru1"});
  device.write("/root/config/control/control_points.csv", ey730_two_spots(20.0, 40.0));
  test::ChildProcess qva = demo.start();
  ASSERT_TRUE(qva.waitForOutput("Listening on port " + std::to_string(demo.port), 60000)) << qva.out();
  const test::DoseSessions sessions(demo, kEy730DoseController);

  ASSERT_TRUE(sessions.reset()) << sessions.describe() << "\n" << qva.out();
  ASSERT_TRUE(test::wait_until([&] { return sessions.number("control_point_count") == 2.0; }, 20s))
      << sessions.number("control_point_count") << "\n" << qva.out();
  // The chamber's high voltage on, as the demo's user switches it on.
  ASSERT_EQ(demo.put("/io/ey730/high_voltage/command_voltage", "100"), 200);
  ASSERT_EQ(demo.put("/io/ey730/high_voltage/permit/user_command", "true"), 200);
  ASSERT_TRUE(test::wait_until(
      [&] {
        return demo.get("/io/ey730/high_voltage/state/value.json") == "\"enabled\"" &&
               std::abs(demo.number("/io/ey730/high_voltage/monitor_voltage_internal") - 100.0) < 1.0;
      },
      30s))
      << demo.get("/io/ey730/high_voltage/state/value.json") << "\n" << qva.out();

  std::string report;
  // The dose channel's units change what it shows, not the firmware's
  // counts; the ranges change the counts a nC.
  for (const char* unit : {"na", "pa"}) {
    for (const char* range : {"0", "1", "2", "3"}) {
      SCOPED_TRACE(std::string(unit) + ", range " + range);
      ASSERT_TRUE(sessions.reset()) << sessions.describe();
      ASSERT_EQ(demo.put("/io/ey730/mezzanine/adc_unit", std::string("\"") + unit + "\""), 200);
      ASSERT_EQ(demo.put("/io/ey730/mezzanine/range_1", std::string("\"") + range + "\""), 200);
      ASSERT_TRUE(test::wait_until(
          [&] {
            return demo.get("/io/ey730/mezzanine/range_1/value.json") == std::string("\"") + range + "\"" &&
                   demo.get("/io/ey730/mezzanine/adc_unit/value.json") == std::string("\"") + unit + "\"";
          },
          10s));
      ASSERT_TRUE(test::wait_until([&] { return sessions.stateIs("ready"); }, 20s)) << sessions.describe();
      const test::DoseSessions::Result r = sessions.run(60.0, 30s);
      ASSERT_TRUE(r.started) << r.state << "\n" << qva.out();
      EXPECT_EQ(r.state, "\"completed\"");
      EXPECT_NEAR(r.delivered, 60.0, 0.02 * 60.0);
      char line[160];
      std::snprintf(line, sizeof line, "units %s, range %s: %.4f nC for 20 + 40 nC (%s)\n", unit, range, r.delivered,
                    r.state.c_str());
      report += line;
    }
  }
  std::printf("%s", report.c_str());

  ASSERT_TRUE(qva.signal(SIGTERM));
  EXPECT_EQ(qva.wait(), 0) << qva.out();
}

}  // namespace
