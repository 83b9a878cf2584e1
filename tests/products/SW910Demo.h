#pragma once
// The shipped ten-loop controller demo in a test's device root: its
// configuration with the web server on a free port of 127.0.0.1, its
// simulated board's settings, the stub PRU images it loads, and QVA_MACHINE
// naming the AM572x for the life of the scope. The real program is then
// started with test::ChildProcess.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdlib>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "sim/PruSubsystem.h"
#include "std/filesystem.h"
#include "support/DeviceRoot.h"

namespace test {

class SW910Demo {
 public:
  // `machine` edits the shipped board settings before they are written.
  explicit SW910Demo(const DeviceRoot& device, const std::function<void(std::string&)>& machine = {}) {
    if (const char* old = std::getenv("QVA_MACHINE")) saved_ = old, had_ = true;
    setenv("QVA_MACHINE", "TI-DRA74X-AM572X-EVM", 1);
    {
      boost::asio::io_context io;
      boost::asio::ip::tcp::acceptor probe(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
      port = probe.local_endpoint().port();
    }
    std::string config = shipped("config/sw910.xml");
    const std::string shipped_port = "<port value=\"8080\"/>";
    const auto at = config.find(shipped_port);
    EXPECT_NE(at, std::string::npos);
    if (at != std::string::npos)
      config.replace(at, shipped_port.size(), "<port value=\"" + std::to_string(port) + "\"/>");
    device.write("/root/config/sw910.xml", config);
    std::string settings = shipped("config/sw910.machine.json");
    if (machine) machine(settings);
    device.write("/sim/machine.json", settings);
    for (const char* name : {"sw910_watchdog", "sw910_pru0", "sw910_pru1"}) {
      device.write(std::string("/root/bin/") + name + "_app.bin", sim::PruSubsystem::stubImage(name));
      device.write(std::string("/root/bin/") + name + "_data.bin", std::string(4, '\0'));
    }
  }
  ~SW910Demo() {
    if (had_) setenv("QVA_MACHINE", saved_.c_str(), 1);
    else unsetenv("QVA_MACHINE");
  }
  SW910Demo(const SW910Demo&) = delete;
  SW910Demo& operator=(const SW910Demo&) = delete;

  static std::string shipped(const std::string& file) {
    std::string text;
    EXPECT_TRUE(filesystem::read_file(std::string(QVA_SOURCE_DIR) + "/" + file, text)) << file;
    return text;
  }

  unsigned short port = 0;

 private:
  std::string saved_;
  bool had_ = false;
};

}  // namespace test
