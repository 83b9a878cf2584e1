// The treatment room page in headless Chromium: the page of a room built
// here is written as a file beside the built browser application, which the
// real program serves on 127.0.0.1; tests/products/treatment_room_browser.mjs
// (playwright-core of the browser application) checks the header, the plan
// and the canvas that the room script draws, and that a changed camera or
// gantry angle redraws it. The pictures are kept in the build's
// "screenshots" folder as "treatment_room.png" and "treatment_room_beam.png".
//
// The shipped room (config/treatment_room.xml) runs in the real program as
// `make run` starts it: its page takes an RT Ion Plan written here through
// "DICOM Plan Update", and its gantry turns to the configured angle
// ("treatment_room_demo.png").
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "formats/HTML.h"
#include "products/BrowserScript.h"
#include "products/DemoRoot.h"
#include "products/treatment_room/TreatmentSystem.h"
#include "std/xtime.h"
#include "support/ChildProcess.h"
#include "support/DeviceRoot.h"
#include "support/PlanFiles.h"
#include "support/TestRoot.h"

namespace {

constexpr const char* kPage = "/root/web/treatment_room.html";

// The room's page as the program serves a node's page.
std::string room_page() {
  xtime::now(xtime::cached_ns);
  test::TestRoot root;
  TreatmentSystem room(VTree(&root).set("name", "room").set("label", "Treatment Room"));
  root.init();
  room.init();
  HTML html("html");
  room.renderHTML(html.initPage());
  std::string document;
  html.writeDocument(document);
  return document;
}

TEST(TreatmentRoomBrowser, ThePageShowsThePlanAndDrawsTheRoomAgainForAnotherCameraOrAngle) {
  // A missing browser is a failure here, not a reason to skip.
  ASSERT_TRUE(test::browser_installed());
  test::DeviceRoot device;
  test::copy_browser_application(device);
  device.write(kPage, room_page());

  const unsigned short port = test::DemoRoot::freePort();
  device.write("/root/config/system.xml", "<root name=\"root\"><am335x name=\"board\"/><web_server><port value=\"" +
                                              std::to_string(port) + "\"/></web_server></root>");
  test::ChildProcess qva(test::program_path(), {"--dir", device.path("/root/config"), "system.xml"}, device.dir());
  ASSERT_TRUE(qva.waitForOutput("Listening on port " + std::to_string(port), 60000)) << qva.out();

  const std::string screenshots = std::string(QVA_BINARY_DIR) + "/screenshots";
  std::filesystem::create_directories(screenshots);
  test::run_browser_script(device, "treatment_room_browser.mjs", port, "room", qva,
                           {kPage, screenshots + "/treatment_room.png"});
  ASSERT_TRUE(qva.signal(SIGTERM));
  EXPECT_EQ(qva.wait(), 0) << qva.out();
}

TEST(TreatmentRoomBrowser, TheShippedRoomTakesAPlanThroughItsPageAndTurnsItsGantry) {
  ASSERT_TRUE(test::browser_installed());
  test::DeviceRoot device;
  test::DemoRoot demo(device, "treatment_room", {});
  test::copy_browser_application(device);
  // The plan file on the host, outside the device's files, as a user picks it.
  const std::string plan = device.dir() + "/ion_plan.dcm";
  std::string error;
  ASSERT_TRUE(test::plan_files::write({.kind = test::plan_files::Kind::rt_ion_plan}, plan, &error)) << error;

  test::ChildProcess qva = demo.start();
  ASSERT_TRUE(qva.waitForOutput("Listening on port " + std::to_string(demo.port), 60000)) << qva.out();
  // The devices start where the configuration leaves them: the gantry at 0,
  // turning to its target of 90.
  EXPECT_EQ(demo.number("/io/treatment_room/gantry/angle_target"), 90.0);

  const std::string screenshots = std::string(QVA_BINARY_DIR) + "/screenshots";
  std::filesystem::create_directories(screenshots);
  test::run_browser_script(device, "treatment_room_browser.mjs", demo.port, "demo", qva,
                           {plan, screenshots + "/treatment_room_demo.png"});
  EXPECT_NEAR(demo.number("/io/treatment_room/gantry/angle"), 90.0, 1.0);
  const double x = demo.number("/io/treatment_room/pps/position_distance");
  EXPECT_GT(x, 0.0);
  ASSERT_TRUE(qva.signal(SIGTERM));
  EXPECT_EQ(qva.wait(), 0) << qva.out();
}

}  // namespace
