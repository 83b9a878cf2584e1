// The shipped GY730 demo (config/gy730.xml) run by the real program on
// 127.0.0.1: target-dose files uploaded over HTTP as the browser uploads
// them (the file to the upload's target, then the upload pressed), and a
// Vigilo run that must still stop once a pixel under the beam spot has
// received its target.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include "products/DemoRoot.h"
#include "support/ChildProcess.h"
#include "support/DeviceRoot.h"
#include "support/WaitUntil.h"
#include "web/HttpClient.h"

namespace {

using namespace std::chrono_literals;
using test::http::verb;

constexpr const char* kGuard = "/io/gy730/vigilo_controller";

// Sixteen rows of sixteen targets, each `value`.
std::string gy730_dose_file(const std::string& value) {
  std::string text = "pixel";
  for (int c = 0; c < 16; ++c) text += ",c" + std::to_string(c);
  text += "\n";
  for (int r = 0; r < 16; ++r) {
    text += "row" + std::to_string(r);
    for (int c = 0; c < 16; ++c) text += "," + value;
    text += "\n";
  }
  return text;
}

template <typename Condition>
bool gy730_eventually(Condition&& condition, std::chrono::milliseconds limit) {
  return test::wait_until(
      [&] {
        if (condition()) return true;
        std::this_thread::sleep_for(20ms);
        return false;
      },
      limit);
}

TEST(Gy730TargetDose, AFileWithATargetThatIsNotFiniteIsRefusedAndTheGuardStillStopsTheRun) {
  test::DeviceRoot device;
  test::DemoRoot demo(device, "gy730", {"ey730_pru0", "zek6_pru1"});
  test::ChildProcess qva = demo.start();
  ASSERT_TRUE(qva.waitForOutput("Listening on port " + std::to_string(demo.port), 60000)) << qva.out();
  ASSERT_TRUE(gy730_eventually([&] { return demo.get(std::string(kGuard) + "/state/value.json") == "\"ready\""; }, 90s))
      << qva.out();

  const auto upload = [&](const std::string& content) {
    const std::string target = "/root/config/target_dose.csv";
    EXPECT_EQ(test::HttpConnection(demo.port).request(verb::put, target, content).status, 200);
    EXPECT_EQ(demo.put(std::string(kGuard) + "/upload_target_dose", "true"), 200);
  };
  // Small targets, taken: a run stops as soon as the spot has charged a pixel.
  upload(gy730_dose_file("1"));
  // Then targets that would switch every pixel's guard off.
  for (const char* value : {"nan", "inf"}) {
    SCOPED_TRACE(value);
    const std::string refusal = "/target_dose.csv' refused: the target of pixel 0 is " + std::string(value) + ",";
    const int before = test::count_of(qva.out(), refusal);
    upload(gy730_dose_file(value));
    EXPECT_TRUE(qva.waitForOutput(refusal, 30000, before + 1)) << qva.out();
  }

  EXPECT_EQ(demo.put(std::string(kGuard) + "/start_button", "true"), 200);
  EXPECT_TRUE(gy730_eventually([&] { return demo.get(std::string(kGuard) + "/state/value.json") == "\"stopped\""; }, 60s))
      << demo.get(std::string(kGuard) + "/state/value.json");
  EXPECT_NE(demo.get(std::string(kGuard) + "/highlight_pixels/value.json"), "[]");
  ASSERT_TRUE(qva.signal(SIGTERM));
  EXPECT_EQ(qva.wait(), 0) << qva.out();
}

}  // namespace
