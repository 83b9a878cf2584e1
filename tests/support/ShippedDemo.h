#pragma once
// A shipped demo configuration (config/<name>.xml beside its simulated board,
// config/<name>.machine.json) laid out in a device root for the real
// program: the web server moved to a free port on 127.0.0.1 and the stub PRU
// images of the firmware names the product loads.
//
//   test::DeviceRoot device;
//   test::ShippedDemo demo(device, "nz5", {"nz5_pru0", "zek6_pru1"});
//   test::ChildProcess qva(test::program_path(), demo.arguments(), device.dir());
//   demo.number("/io/nz5/nz5_adc/channel");

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include "sim/PruSubsystem.h"
#include "std/filesystem.h"
#include "support/DeviceRoot.h"
#include "web/HttpClient.h"

namespace test {

class ShippedDemo {
 public:
  ShippedDemo(DeviceRoot& device, const std::string& name, std::initializer_list<const char*> firmware)
      : device_(device), port_(freePort()) {
    std::string config = shipped("config/" + name + ".xml");
    const std::string shipped_port = "<port value=\"8080\"/>";
    const auto at = config.find(shipped_port);
    EXPECT_NE(at, std::string::npos) << "the demo serves on 8080";
    if (at != std::string::npos)
      config.replace(at, shipped_port.size(), "<port value=\"" + std::to_string(port_) + "\"/>");
    device.write("/root/config/system.xml", config);
    device.write("/sim/machine.json", shipped("config/" + name + ".machine.json"));
    for (const char* image : firmware) {
      device.write(std::string("/root/bin/") + image + "_app.bin", sim::PruSubsystem::stubImage(image));
      device.write(std::string("/root/bin/") + image + "_data.bin", std::string(4, '\0'));
    }
  }

  // The program's arguments for the configuration.
  std::vector<std::string> arguments() const { return {"--dir", device_.path("/root/config"), "system.xml"}; }
  unsigned short port() const { return port_; }

  // The body of a GET, empty unless the status is 200.
  std::string get(const std::string& target) const {
    const HttpReply reply = HttpConnection(port_).request(http::verb::get, target);
    return reply.status == 200 ? reply.body : std::string();
  }
  // An IO's value as a number, NaN when it cannot be read.
  double number(const std::string& io) const {
    const std::string body = get(io + "/value.json");
    return body.empty() ? std::nan("") : std::strtod(body.c_str(), nullptr);
  }
  // The status of a PUT of the JSON text as the IO's value.
  int put(const std::string& io, const std::string& json) const {
    return HttpConnection(port_).request(http::verb::put, io + "/value.json", json).status;
  }

  static std::string shipped(const std::string& file) {
    std::string text;
    EXPECT_TRUE(filesystem::read_file(std::string(QVA_SOURCE_DIR) + "/" + file, text)) << file;
    return text;
  }

 private:
  static unsigned short freePort() {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor acceptor(
        io, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
    return acceptor.local_endpoint().port();
  }

  DeviceRoot& device_;
  unsigned short port_;
};

}  // namespace test
