// The treatment room page in headless Chromium: the page of a room built
// here is written as a file beside the built browser application, which the
// real program serves on 127.0.0.1; tests/products/treatment_room_browser.mjs
// (playwright-core of the browser application) checks the header, the plan
// and the canvas that the room script draws, and that a changed camera or
// gantry angle redraws it. The pictures are kept in the build's
// "screenshots" folder as "treatment_room.png" and "treatment_room_beam.png".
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
  ASSERT_EQ(test::browser_skip(), "");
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

}  // namespace
