// Every demo of the README as an operator meets it in a browser: the real
// program on the shipped configuration and board settings, each of its pages
// checked by tests/products/demo_pages_browser.mjs in headless Chromium (no
// script error or failed request, the content column scrolls to its end,
// no control out of its column, every link answers, plots of several series
// in several colours with a legend; the ZEK6's channel profile, a VL5
// input past its range and the EY730's primary dose pinned at its range's
// full scale, the simulator's beam voltage and the RU5's probe field
// moving, in their own
// scenarios). The pictures of the
// pages are kept in the build's "screenshots" folder.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "products/BrowserScript.h"
#include "products/DemoRoot.h"
#include "support/ChildProcess.h"
#include "support/DeviceRoot.h"
#include "support/ScopedMachine.h"

namespace {

struct Demo {
  const char* name;
  std::vector<std::string> firmware;
  std::vector<std::string> pages;
  const char* scenario = "pages";
  const char* machine = nullptr;  // QVA_MACHINE; the AM335x when null
  test::DemoRoot::MachineEdit edit = {};
};

void PrintTo(const Demo& demo, std::ostream* out) { *out << demo.name; }

class DemoPagesBrowserSlow : public testing::TestWithParam<Demo> {};

TEST_P(DemoPagesBrowserSlow, EveryPageReadsAndDrives) {
  const Demo& demo = GetParam();
  // A missing browser is a failure here, not a reason to skip.
  ASSERT_TRUE(test::browser_installed());
  const test::ScopedMachine machine(demo.machine);
  test::DeviceRoot device;
  const test::DemoRoot root(device, demo.name, demo.firmware, demo.edit);
  test::copy_browser_application(device);
  setenv("QVA_SCREENSHOTS", (std::string(QVA_BINARY_DIR) + "/screenshots").c_str(), 1);

  test::ChildProcess qva = root.start();
  ASSERT_TRUE(qva.waitForOutput("Listening on port " + std::to_string(root.port), 60000)) << qva.out();
  // A demo of a folder ("demo/testpwm") names its pictures "demo_testpwm...".
  std::string shot = demo.name;
  for (char& c : shot)
    if (c == '/') c = '_';
  std::vector<std::string> arguments = {shot};
  arguments.insert(arguments.end(), demo.pages.begin(), demo.pages.end());
  // Every link of a page is followed, and a product page has hundreds: the
  // script gets most of the slow suite's time.
  test::run_browser_script(device, "demo_pages_browser.mjs", root.port, demo.scenario, qva, arguments, 1500000);

  ASSERT_TRUE(qva.signal(SIGTERM));
  EXPECT_EQ(qva.wait(), 0) << qva.out();
}

constexpr const char* kAm572x = "TI-DRA74X-AM572X-EVM";

// The VL5's input 8 at 12 V, past its 10 V range.
void input8PastItsRange(std::string& settings) {
  const std::string shipped = R"("vl5/in8": {"kind": "constant", "value": 9})";
  const auto at = settings.find(shipped);
  ASSERT_NE(at, std::string::npos) << settings;
  settings.replace(at, shipped.size(), R"("vl5/in8": {"kind": "constant", "value": 12})");
}

// The servo drive demo's page without its simulated drive, whose shipped
// port a parallel run may hold: the page shows the drive not connected.
void withoutServoDrive(std::string& settings) {
  nlohmann::json machine = nlohmann::json::parse(settings);
  EXPECT_EQ(machine.erase("servo drive"), 1u);
  settings = machine.dump();
}

// The EV370 demo without its simulated source meter, whose shipped port a
// parallel run may hold: its client is not enabled in the demo.
void withoutEv370SourceMeter(std::string& settings) {
  nlohmann::json machine = nlohmann::json::parse(settings);
  EXPECT_EQ(machine.erase("source meter"), 1u);
  settings = machine.dump();
}

// The RU5 demo without its simulated source meter, whose shipped port a
// parallel run may hold; the Hall probe drives its inputs.
void withoutRu5SourceMeter(std::string& settings) {
  nlohmann::json machine = nlohmann::json::parse(settings);
  EXPECT_EQ(machine.erase("source meter"), 1u);
  settings = machine.dump();
}

// The LKU demo without its simulated room devices, whose shipped ports a
// parallel run may hold: the clients then show no link.
void withoutRoomDevices(std::string& settings) {
  nlohmann::json machine = nlohmann::json::parse(settings);
  EXPECT_EQ(machine.erase("room_devices"), 1u);
  settings = machine.dump();
}

INSTANTIATE_TEST_SUITE_P(
    Readme, DemoPagesBrowserSlow,
    testing::Values(Demo{"system", {"hello"}, {"/io/board.html", "/io/beam.html"}},
                    Demo{"system-am572x", {}, {"/io/board.html", "/io/beam.html"}, "pages", kAm572x},
                    Demo{"zek6", {"zek6_pru0", "zek6_pru1"}, {"/io/zek6.html"}, "zek6"},
                    Demo{"ev370_micro", {"ev370_micro_pru0"}, {"/io/ev370.html", "/io/ev370/calibration.html"}, "pages", nullptr, withoutEv370SourceMeter},
                    Demo{"gql", {"ev370_micro_pru0"}, {"/io/gql.html", "/io/gql/adc.html"}},
                    Demo{"ev370_test", {}, {"/io/ev370_test.html"}},
                    Demo{"nj5", {"nj5_pru0", "nj5_pru1"}, {"/io/nj5.html"}},
                    Demo{"demo/test_table", {"test_table_pru0"}, {"/io/test_table.html"}},
                    Demo{"demo/zu8730", {"zu8730_pru0", "zu8730_pru1"}, {"/io/zu8730.html", "/io/zu8730/gpio_3.html"}},
                    Demo{"torva", {"torva_pru0", "torva_pru1"}, {"/io/torva.html", "/io/torva/analog_in.html"}, "torva"},
                    Demo{"sw63", {"zorvik_pru0"}, {"/io/sw63.html"}},
                    Demo{"sz8", {"sz8_pru0", "zek6_pru0", "zek6_pru1"}, {"/io/sz8.html"}},
                    Demo{"ey8", {"sz8_pru0", "zek6_pru0", "zek6_pru1"}, {"/io/ey8.html"}},
                    Demo{"ev6", {"ev6_pru0"}, {"/io/ev6.html"}},
                    Demo{"zek5", {"zek5_pru0", "zek5_pru1"}, {"/io/zek5.html"}},
                    Demo{"vz5", {"vz5_pru0", "zek5_pru1"}, {"/io/vz5.html", "/io/vz5/adc.html"}},
                    Demo{"rz6", {"rz6_pru0", "zek5_pru1"}, {"/io/rz6.html"}},
                    Demo{"nr31", {"vz5_pru0", "zek5_pru1"}, {"/io/nr31.html"}},
                    Demo{"nz8", {"nz8_pru0", "zek5_pru1"}, {"/io/nz8.html"}},
                    Demo{"vl90", {"vl90_pru0"}, {"/io/vl90/adc.html", "/io/vl90/dac.html", "/io/vl90/i2c2.html"}},
                    Demo{"vl5", {"vl5_pru0", "vl5_pru1"}, {"/io/vl5/adc.html", "/vl5/adc/channel_8", "/io/vl5.html"}, "overrange", nullptr, input8PastItsRange},
                    Demo{"nw5", {"nw5_pru0", "nw5_pru1"}, {"/io/nw5/adc.html"}, "pages", nullptr, test::DemoRoot::withoutSourceMeter},
                    Demo{"ey730", {"ey730_pru0", "zek6_pru1"}, {"/io/ey730/mezzanine.html", "/io/ey730.html"}, "ey730"},
                    Demo{"gy730", {"ey730_pru0", "zek6_pru1"}, {"/io/gy730.html", "/io/gy730/vigilo_controller.html"}},
                    Demo{"ru5", {"ru5_pru0"}, {"/io/ru5.html"}, "ru5", nullptr, withoutRu5SourceMeter},
                    Demo{"nz5", {"nz5_pru0", "zek6_pru1"}, {"/io/nz5.html"}},
                    Demo{"sw910", {"sw910_watchdog", "sw910_pru0", "sw910_pru1"}, {"/io/sw910.html", "/io/sw910/loop_1/vl70.html", "/io/sw910/hard_relay/permit/user_command.html"}, "pages", kAm572x},
                    Demo{"zek8", {"zek8_pru1_0", "zek8_pru1_1", "zek8_pru2_0", "zek8_pru2_1"}, {"/io/zek8.html"}, "pages", kAm572x},
                    Demo{"kollmorgen", {}, {"/io/drive.html"}, "pages", nullptr, withoutServoDrive},
                    Demo{"eku", {}, {"/io/eku.html"}},
                    Demo{"tku", {}, {"/io/tku.html"}},
                    Demo{"jb5", {}, {"/io/jb5.html"}},
                    Demo{"gt46", {}, {"/io/gt46.html"}},
                    Demo{"universal_test", {}, {"/io/universal_test.html"}},
                    Demo{"yz3", {"zek6_pru0", "zek6_pru1"}, {"/io/yz3.html"}},
                    Demo{"ja52", {"vl90_pru0"}, {"/io/ja52.html"}},
                    Demo{"lku", {"lku_pru0", "lku_pru1"}, {"/io/lku.html", "/io/lku/map_manager/device_rz6_client.html"}, "pages", nullptr, withoutRoomDevices},
                    Demo{"hl340", {"hl340_counter_app", "hl340_pru1"}, {"/io/HL340.html"}},
                    Demo{"legacy", {}, {"/io/legacy_system/ev9100.html", "/io/legacy_system.html", "/io/legacy_system/bk790.html", "/io/legacy_system/bk730.html", "/io/legacy_system/dl620.html", "/io/legacy_system/ev370.html", "/io/legacy_system/nw830.html", "/io/legacy_system/vl30.html", "/io/legacy_system/vl70.html"}, "legacy"},
                    Demo{"demo/testbme280", {}, {"/io/testbme280.html", "/io/testbme280/i2c2/bme280.html"}},
                    Demo{"demo/testpwm", {}, {"/io/testpwm.html"}},
                    Demo{"demo/highvoltage", {}, {"/io/highvoltage.html", "/io/highvoltage/hv.html"}},
                    Demo{"demo/infomap", {}, {"/io/infomap.html", "/io/infomap/control_point_table.html"}},
                    Demo{"demo/testxdisplay", {}, {"/io/testxdisplay.html", "/io/testxdisplay/xdisplay.html"}},
                    Demo{"demo/lvgldisplay", {}, {"/io/lvgldisplay.html", "/io/lvgldisplay/lvgl_opengles.html"}},
                    Demo{"demo/components", {}, {"/io/example.html", "/io/test_msgpack.html"}}),
    [](const testing::TestParamInfo<Demo>& info) {
      std::string name = info.param.name;
      for (char& c : name)
        if (c == '-' || c == '/') c = '_';
      return name;
    });

}  // namespace
