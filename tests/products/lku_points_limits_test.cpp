// The shipped LKU demo (config/lku.xml and its control points) run by the
// real program on 127.0.0.1: a points file whose beam current command
// limits the VL70's outputs cannot give (50 V and 40 V on a -10..10 V
// output) is refused when its upload is pressed over HTTP.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "products/DemoRoot.h"
#include "support/ChildProcess.h"
#include "support/DeviceRoot.h"
#include "support/WaitUntil.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kPoints = "/root/config/control/control_points.csv";

// The CSV text with the command limits (columns 14 and 15) of data line
// `point` replaced.
std::string lku_with_limits(const std::string& csv, std::size_t point, const char* high, const char* low) {
  std::istringstream in(csv);
  std::string line, out;
  for (std::size_t number = 0; std::getline(in, line); ++number) {
    if (number == point + 1) {
      std::vector<std::string> fields;
      std::istringstream split(line);
      for (std::string field; std::getline(split, field, ',');) fields.push_back(field);
      EXPECT_GT(fields.size(), 15u) << line;
      if (fields.size() > 15) {
        fields[14] = high;
        fields[15] = low;
      }
      line.clear();
      for (std::size_t i = 0; i < fields.size(); ++i) line += (i ? "," : "") + fields[i];
    }
    out += line + "\n";
  }
  return out;
}

TEST(LkuPointsFile, CommandLimitsOutsideTheOutputsSpanRefuseTheFile) {
  test::DeviceRoot device;
  const test::DemoRoot demo(device, "lku", {"lku_pru0", "lku_pru1"});
  device.write(kPoints, lku_with_limits(device.read(kPoints), 1, "50.0", "40.0"));
  test::ChildProcess qva = demo.start();
  ASSERT_TRUE(qva.waitForOutput("Listening on port " + std::to_string(demo.port), 60000)) << qva.out();

  // The upload is closed until the controller is ready, which a loaded
  // machine reaches late: it is pressed again until the file was judged.
  const std::string refusal = "Error: /lku/lku_controller control points refused: point 1 ";
  const bool judged = test::wait_until(
      [&] {
        demo.put("/io/lku/control_point_table/points_upload", "true");
        std::this_thread::sleep_for(1s);
        return test::count_of(qva.out(), refusal) > 0 ||
               demo.number("/io/lku/control_point_table/points_load_state") == 2;
      },
      120s);
  ASSERT_TRUE(judged) << qva.out();
  EXPECT_GT(test::count_of(qva.out(), refusal), 0) << qva.out();
  EXPECT_EQ(demo.number("/io/lku/control_point_table/points_load_state"), 1);
  EXPECT_EQ(demo.get("/io/lku/lku_controller/points_valid/value.json"), "false");
  ASSERT_TRUE(qva.signal(SIGTERM));
  EXPECT_EQ(qva.wait(), 0) << qva.out();
}

}  // namespace
