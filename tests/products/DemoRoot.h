#pragma once
// A shipped single-board demo in a test's device root: config/<name>.xml
// with the web server on a free port of 127.0.0.1 as the system
// configuration, config/<name>.machine.json as the simulated board's
// settings, the stub images of the PRU firmware it loads and, for a
// configuration with a legacy system, config/legacy_system.xml. The real
// program is then started with `start` and read and set over HTTP.
//
//   test::DeviceRoot device;
//   test::DemoRoot demo(device, "nz5", {"nz5_pru0", "zek6_pru1"});
//   test::ChildProcess qva = demo.start();
//   demo.number("/io/nz5/nz5_adc/channel");

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "std/filesystem.h"
#include "support/ChildProcess.h"
#include "support/DeviceRoot.h"
#include "products/LiveValues.h"
#include "support/StubFirmware.h"
#include "support/WaitUntil.h"
#include "web/HttpClient.h"

namespace test {

class DemoRoot {
 public:
  // Edits the shipped board settings before they are written.
  using MachineEdit = std::function<void(std::string&)>;

  DemoRoot(const DeviceRoot& device, const std::string& name, const std::vector<std::string>& firmware,
           const MachineEdit& machine = {})
      : port(freePort()), device_(device) {
    std::string config = shipped("config/" + name + ".xml");
    const std::string shipped_port = "<port value=\"8080\"/>";
    const auto at = config.find(shipped_port);
    EXPECT_NE(at, std::string::npos) << "the demo serves on 8080";
    if (at != std::string::npos)
      config.replace(at, shipped_port.size(), "<port value=\"" + std::to_string(port) + "\"/>");
    device.write(kConfig, config);
    // The legacy device system's file, which `make run` lays beside them.
    if (config.find("<legacy_system") != std::string::npos)
      device.write(kLegacySystem, shipped("config/legacy_system.xml"));
    // A demo without board settings of its own runs on the defaults of the
    // board that QVA_MACHINE names.
    const bool own_settings = filesystem::exists(std::string(QVA_SOURCE_DIR) + "/config/" + name + ".machine.json");
    std::string settings = own_settings ? shipped("config/" + name + ".machine.json") : "{\"real_time_factor\": 1.0}";
    if (machine) machine(settings);
    if (moveRoomDevices(config, settings)) device.write(kConfig, config);
    device.write(kMachine, settings);
    // Its control points, as `make run` brings them.
    const std::string control = std::string(QVA_SOURCE_DIR) + "/config/" + name + ".control";
    if (filesystem::exists(control))
      for (const char* file : {"control_point_config.xml", "control_points.csv"})
        if (filesystem::exists(control + "/" + file))
          device.write(std::string("/root/config/control/") + file, shipped("config/" + name + ".control/" + file));
    // Its target doses, as `make run` brings them.
    const std::string doses = std::string(QVA_SOURCE_DIR) + "/config/" + name + ".target_dose.csv";
    if (filesystem::exists(doses)) device.write("/root/config/target_dose.csv", shipped("config/" + name + ".target_dose.csv"));
    test::install_stub_firmware(device, firmware);
  }

  // Replaces the one `from` in a file the demo wrote (kConfig, kMachine) by
  // `to`; a failure of the test where `from` is not there.
  void edit(const std::string& file, const std::string& from, const std::string& to) const {
    std::string text = device_.read(file);
    const auto at = text.find(from);
    ASSERT_NE(at, std::string::npos) << file << ": " << from;
    text.replace(at, from.size(), to);
    device_.write(file, text);
  }
  // Moves the simulated source meter from its shipped port to a free one,
  // in the configuration and in the board settings alike, and returns it.
  unsigned short moveSourceMeter(unsigned short shipped_port) const {
    const unsigned short meter = freePort();
    edit(kConfig, "<port value=\"" + std::to_string(shipped_port) + "\"/>",
         "<port value=\"" + std::to_string(meter) + "\"/>");
    edit(kMachine, "\"port\": " + std::to_string(shipped_port), "\"port\": " + std::to_string(meter));
    return meter;
  }

  // Enables the program's client of the source meter at `client`
  // ("/sz8/calibration/keithley") and waits until its reading loop runs,
  // which a live-data session sees as a second reading: the reset that
  // answers the meter's greeting is then behind it, so settings made from
  // here on stay (one made before it would be reset on the meter).
  bool connectSourceMeter(const std::string& client) const {
    if (put("/io" + client + "/enabled", "true") != 200) return false;
    LiveValues live(port);
    const std::string readback = client + "/measure_readback/value";
    if (!live.subscribe({readback})) return false;
    return wait_until(
        [&] {
          live.poll();
          return live.numbers(readback).size() >= 2;
        },
        std::chrono::seconds(60));
  }

  // Points the source meter's client, which the demo enables, at a free port
  // where nothing answers (for a demo run without the simulated meter).
  void pointSourceMeterClientAtNothing(unsigned short shipped_port) const {
    edit(kConfig, "<port value=\"" + std::to_string(shipped_port) + "\"/>",
         "<port value=\"" + std::to_string(freePort()) + "\"/>");
  }

  // The program's arguments for the configuration.
  std::vector<std::string> arguments() const { return {"--dir", device_.path("/root/config"), "system.xml"}; }
  // A demo that serves Channel Access does so on a port of its own, so that
  // demos started side by side do not meet on the shipped port.
  ChildProcess start() const {
    return ChildProcess(program_path(), arguments(), device_.dir(), "",
                        {"EPICS_CAS_SERVER_PORT=" + std::to_string(freePort())});
  }

  // The body of a GET, empty unless the status is 200.
  std::string get(const std::string& target) const {
    const HttpReply reply = HttpConnection(port).request(http::verb::get, target);
    return reply.status == 200 ? reply.body : std::string();
  }
  // An IO's value as a number, NaN when it cannot be read.
  double number(const std::string& io) const {
    const std::string body = get(io + "/value.json");
    return body.empty() ? std::nan("") : std::strtod(body.c_str(), nullptr);
  }
  // The status of a PUT of the JSON text as the IO's value.
  int put(const std::string& io, const std::string& json) const {
    return HttpConnection(port).request(http::verb::put, io + "/value.json", json).status;
  }

  static std::string shipped(const std::string& file) {
    std::string text;
    EXPECT_TRUE(filesystem::read_file(std::string(QVA_SOURCE_DIR) + "/" + file, text)) << file;
    return text;
  }

  // A MachineEdit: the board settings without the simulated source meter
  // and its wiring, so that the inputs stay on their own signal sources.
  static void withoutSourceMeter(std::string& settings) {
    nlohmann::json machine = nlohmann::json::parse(settings);
    EXPECT_EQ(machine.erase("wiring"), 1u);
    EXPECT_EQ(machine.erase("source meter"), 1u);
    settings = machine.dump();
  }
  // A port of 127.0.0.1 that nothing listens on, kept from every other
  // taker until the program binds it: a connection to it is made and closed
  // from its side first, which leaves the port in TIME_WAIT for a minute.
  // The kernel then gives it to no other bind and to no outgoing connection
  // (a parallel test's client), while a listener that reuses addresses, as
  // the program's do, binds it at once.
  // The simulated room devices serve their live data on the shipped fixed
  // ports; demos running side by side would fight over them. Each device
  // gets a free port, in the board settings and in the configuration's
  // client of it alike. True when anything moved.
  static bool moveRoomDevices(std::string& config, std::string& settings) {
    nlohmann::json json = nlohmann::json::parse(settings, nullptr, false);
    if (!json.is_object() || !json.contains("room_devices") || !json["room_devices"].is_array()) return false;
    bool moved = false;
    for (nlohmann::json& entry : json["room_devices"]) {
      if (!entry.is_object() || !entry.contains("port") || !entry["port"].is_number_integer()) continue;
      const std::string from = "<server_port value=\"" + std::to_string(entry["port"].get<int>()) + "\"/>";
      const unsigned short port = freePort();
      const std::string to = "<server_port value=\"" + std::to_string(port) + "\"/>";
      for (auto at = config.find(from); at != std::string::npos; at = config.find(from, at + to.size()))
        config.replace(at, from.size(), to);
      entry["port"] = port;
      moved = true;
    }
    if (moved) settings = json.dump(2);
    return moved;
  }

  static unsigned short freePort() {
    namespace ip = boost::asio::ip;
    boost::asio::io_context io;
    ip::tcp::acceptor acceptor(io, {ip::make_address("127.0.0.1"), 0});
    acceptor.listen();
    ip::tcp::socket client(io);
    client.connect(acceptor.local_endpoint());
    ip::tcp::socket served = acceptor.accept();
    const unsigned short port = acceptor.local_endpoint().port();
    served.close();
    client.close();
    return port;
  }

  static constexpr const char* kConfig = "/root/config/system.xml";
  static constexpr const char* kMachine = "/sim/machine.json";
  static constexpr const char* kLegacySystem = "/root/config/legacy_system.xml";

  const unsigned short port;

 private:
  const DeviceRoot& device_;
};

}  // namespace test
