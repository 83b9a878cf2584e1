#pragma once
// A shipped single-board demo in a test's device root: config/<name>.xml
// with the web server on a free port of 127.0.0.1 as the system
// configuration, config/<name>.machine.json as the simulated board's
// settings, and the stub images of the PRU firmware it loads. The real
// program is then started with `start`.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <functional>
#include <string>
#include <vector>

#include "sim/PruSubsystem.h"
#include "std/filesystem.h"
#include "support/ChildProcess.h"
#include "support/DeviceRoot.h"

namespace test {

class DemoRoot {
 public:
  // `machine` edits the shipped board settings before they are written.
  DemoRoot(const DeviceRoot& device, const std::string& name, const std::vector<std::string>& firmware,
           const std::function<void(std::string&)>& machine = {})
      : device_(device) {
    {
      boost::asio::io_context io;
      boost::asio::ip::tcp::acceptor probe(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
      port = probe.local_endpoint().port();
    }
    std::string config = shipped("config/" + name + ".xml");
    const std::string shipped_port = "<port value=\"8080\"/>";
    const auto at = config.find(shipped_port);
    EXPECT_NE(at, std::string::npos);
    if (at != std::string::npos)
      config.replace(at, shipped_port.size(), "<port value=\"" + std::to_string(port) + "\"/>");
    device.write("/root/config/system.xml", config);
    std::string settings = shipped("config/" + name + ".machine.json");
    if (machine) machine(settings);
    device.write("/sim/machine.json", settings);
    for (const std::string& image : firmware) {
      device.write("/root/bin/" + image + "_app.bin", sim::PruSubsystem::stubImage(image));
      device.write("/root/bin/" + image + "_data.bin", std::string(4, '\0'));
    }
  }

  ChildProcess start() const {
    return ChildProcess(program_path(), {"--dir", device_.path("/root/config"), "system.xml"}, device_.dir());
  }

  static std::string shipped(const std::string& file) {
    std::string text;
    EXPECT_TRUE(filesystem::read_file(std::string(QVA_SOURCE_DIR) + "/" + file, text)) << file;
    return text;
  }

  unsigned short port = 0;

 private:
  const DeviceRoot& device_;
};

}  // namespace test
