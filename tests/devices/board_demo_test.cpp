// The shipped board configurations run by the real program, as `make run`
// starts them: each on the simulated machine of its board, served on a
// loopback port, with PRU core 0 running the "hello" firmware.

#include <gtest/gtest.h>

#include <string>

#include "sim/Profile.h"
#include "std/filesystem.h"
#include "support/ChildProcess.h"
#include "support/DeviceRoot.h"
#include "support/ScopedMachine.h"
#include "support/WaitUntil.h"
#include "web/HttpClient.h"

namespace {

using test::http::verb;

unsigned short board_demo_port() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(
      io, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  return acceptor.local_endpoint().port();
}

// The shipped configuration with the test's port.
std::string shipped_config(const char* file, unsigned short port) {
  std::string text = filesystem::read_file(std::string(QVA_SOURCE_DIR) + "/config/" + file);
  const std::string shipped = "<port value=\"8080\"/>";
  const std::size_t at = text.find(shipped);
  if (at != std::string::npos) text.replace(at, shipped.size(), "<port value=\"" + std::to_string(port) + "\"/>");
  return text;
}

// The "hello" firmware images as the run root holds them: the simulated
// board starts the firmware model that the image's header names.
void write_hello_firmware(const test::DeviceRoot& device) {
  device.write("/root/bin/hello_app.bin", std::string("FSIMhello") + std::string(23, '\0'));
  device.write("/root/bin/hello_data.bin", std::string(4, '\0'));
  // The browser application's folder, which `make run` lays out and the
  // script-file manager watches.
  device.write("/root/web/index.html", "<!DOCTYPE html>");
}

struct BoardDemoCase {
  const char* name;
  const char* machine;
  const char* config;
  const char* pru_state;  // the "/io" path of PRU core 0's state
};

class BoardDemo : public ::testing::TestWithParam<BoardDemoCase> {};

TEST_P(BoardDemo, RunsThePruAndServesTheBoardPage) {
  const BoardDemoCase& c = GetParam();
  test::DeviceRoot device;
  write_hello_firmware(device);
  const unsigned short port = board_demo_port();
  device.write("/root/config/system.xml", shipped_config(c.config, port));
  // The configuration's simulated chips, as `make run` lays them out.
  const std::string machine = std::string(QVA_SOURCE_DIR) + "/config/" +
                              std::string(c.config).substr(0, std::string(c.config).size() - 4) + ".machine.json";
  if (filesystem::exists(machine)) device.write("/sim/machine.json", filesystem::read_file(machine));
  const test::ScopedMachine board(c.machine);  // the program inherits it
  // The Channel Access server of the demo on a port of its own.
  test::ChildProcess qva(test::program_path(), {"--dir", device.path("/root/config"), "system.xml"}, device.dir(), "",
                         {"EPICS_CAS_SERVER_PORT=" + std::to_string(board_demo_port())});

  ASSERT_TRUE(qva.waitForOutput("System Initialized")) << qva.out();
  ASSERT_TRUE(qva.waitForOutput("Listening on port " + std::to_string(port))) << qva.out();
  EXPECT_TRUE(qva.waitForOutput("[PRU 0] ", 30000, 2)) << qva.out();

  test::HttpConnection client(port);
  std::string state;
  EXPECT_TRUE(test::wait_until(
      [&] {
        state = client.request(verb::get, std::string(c.pru_state) + "/value.json").body;
        return state == "\"running\"";
      },
      std::chrono::milliseconds(10000)))
      << state;
  const test::HttpReply page = client.request(verb::get, "/io/board.html");
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.header(test::http::field::content_type).find("text/html"), std::string::npos);
  EXPECT_NE(page.body.find("<x-tabs"), std::string::npos);
  EXPECT_NE(page.body.find("label='Configuration'"), std::string::npos) << page.body.substr(0, 4000);

  if (std::string(c.name) == "AM335X") {
    // The OLED identification screen on i2c2 answers and shows the identity.
    std::string row;
    EXPECT_TRUE(test::wait_until(
        [&] {
          row = client.request(verb::get, "/io/board/i2c2/id_screen/row_1/value.json").body;
          return row.rfind("\"Name ", 0) == 0;
        },
        std::chrono::milliseconds(15000)))
        << row;
    // The rows may be shown before the screen's connected flag is raised.
    EXPECT_TRUE(test::wait_until(
        [&] { return client.request(verb::get, "/io/board/i2c2/id_screen/connected/value.json").body == "true"; },
        std::chrono::milliseconds(15000)));
    EXPECT_EQ(client.request(verb::get, "/io/board/i2c2/id_screen/row_3/value.json").body.rfind("\"Vers ", 0), 0u);
  }

  ASSERT_TRUE(qva.signal(SIGTERM));
  EXPECT_EQ(qva.wait(), 0) << qva.out();
  for (const std::string& message : qva.messages()) EXPECT_NE(message.rfind("Error: ", 0), 0u) << message;
}

INSTANTIATE_TEST_SUITE_P(ShippedConfigurations, BoardDemo,
                         ::testing::Values(BoardDemoCase{"AM335X", sim::Profile::kAm335xMachine, "system.xml",
                                                         "/io/board/pruss/pru0/state"},
                                           BoardDemoCase{"AM572X", sim::Profile::kAm572xMachine,
                                                         "system-am572x.xml", "/io/board/pruss_1/pru0/state"}),
                         [](const ::testing::TestParamInfo<BoardDemoCase>& info) { return info.param.name; });

}  // namespace
