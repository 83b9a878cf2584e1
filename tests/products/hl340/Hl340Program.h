#pragma once
// The console demo's program: the shipped process-variable map in place, and
// Channel Access on ports of its own (server, beacons, repeater), so that
// demos started side by side do not meet on the shipped ones. The program
// has announced its web port when this returns.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "products/DemoRoot.h"
#include "support/ChildProcess.h"
#include "support/DeviceRoot.h"

namespace test {

inline void start_hl340_program(const DeviceRoot& device, const DemoRoot& demo, std::unique_ptr<ChildProcess>& qva,
                                unsigned short ca_port = DemoRoot::freePort()) {
  device.write("/root/config/process_variable_map.xml", DemoRoot::shipped("config/hl340.process_variable_map.xml"));
  qva = std::make_unique<ChildProcess>(program_path(), demo.arguments(), device.dir(), "",
                                       std::vector<std::string>{"EPICS_CAS_SERVER_PORT=" + std::to_string(ca_port),
                                                                "EPICS_CAS_BEACON_PORT=" + std::to_string(DemoRoot::freePort()),
                                                                "EPICS_CA_REPEATER_PORT=" + std::to_string(DemoRoot::freePort())});
  ASSERT_TRUE(qva->waitForOutput("Listening on port " + std::to_string(demo.port), 60000)) << qva->out();
}

}  // namespace test
