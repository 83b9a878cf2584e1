// The shipped four-channel integrator demo's calibration page in headless
// Chromium: the real program on config/sz8.xml and config/sz8.machine.json,
// whose simulated source meter drives channel 1 (read 2 % high by its
// converter); tests/products/sz8_browser.mjs (playwright-core of the browser
// application) enables the meter, runs channel 1's gain run from the page and
// reads the result. The measurements are made short through the
// configuration, so that the run takes about a minute.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <csignal>
#include <filesystem>
#include <string>

#include "products/BrowserScript.h"
#include "sim/PruSubsystem.h"
#include "std/filesystem.h"
#include "support/ChildProcess.h"
#include "support/DeviceRoot.h"

namespace {

unsigned short sz8_browser_free_port() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(
      io, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  return acceptor.local_endpoint().port();
}

// `text` with its one `from` replaced by `to`.
void sz8_browser_replace(std::string& text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
}

TEST(SZ8Browser, ChannelOnesGainRunFromTheCalibrationPage) {
  const std::string skip = test::browser_skip();
  if (!skip.empty()) GTEST_SKIP() << skip;
  test::DeviceRoot device;
  std::string config;
  std::string machine;
  ASSERT_TRUE(filesystem::read_file(std::string(QVA_SOURCE_DIR) + "/config/sz8.xml", config));
  ASSERT_TRUE(filesystem::read_file(std::string(QVA_SOURCE_DIR) + "/config/sz8.machine.json", machine));
  const unsigned short web_port = sz8_browser_free_port();
  const std::string port = std::to_string(web_port);
  const std::string meter = std::to_string(sz8_browser_free_port());
  sz8_browser_replace(config, "<port value=\"8080\"/>", "<port value=\"" + port + "\"/>");
  sz8_browser_replace(config, "<port value=\"52451\"/>", "<port value=\"" + meter + "\"/>");
  sz8_browser_replace(config, "<calibration>",
                      "<calibration><measured_input><measurement_duration value=\"0.6\"/></measured_input>");
  sz8_browser_replace(machine, "\"port\": 52451", "\"port\": " + meter);
  device.write("/root/config/system.xml", config);
  device.write("/sim/machine.json", machine);
  for (const char* name : {"sz8_pru0", "zek6_pru0", "zek6_pru1"}) {
    device.write(std::string("/root/bin/") + name + "_app.bin", sim::PruSubsystem::stubImage(name));
    device.write(std::string("/root/bin/") + name + "_data.bin", std::string(4, '\0'));
  }
  test::copy_browser_application(device);

  test::ChildProcess qva(test::program_path(), {"--dir", device.path("/root/config"), "system.xml"}, device.dir());
  ASSERT_TRUE(qva.waitForOutput("Listening on port " + port, 60000)) << qva.out();
  test::run_browser_script(device, "sz8_browser.mjs", web_port, "calibrate", qva);

  ASSERT_TRUE(qva.signal(SIGTERM));
  EXPECT_EQ(qva.wait(), 0);
}

}  // namespace
