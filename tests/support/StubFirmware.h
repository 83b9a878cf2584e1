#pragma once
// The PRU firmware images of the given names in a device root's /root/bin,
// as the build installs them: stub images whose header names the stand-in
// that the simulated PRU subsystem runs, and an empty data image beside each.
//
//   test::install_stub_firmware(device, {"nw5_pru0", "nw5_pru1"});

#include <string>
#include <vector>

#include "sim/PruSubsystem.h"
#include "support/DeviceRoot.h"

namespace test {

inline void install_stub_firmware(const DeviceRoot& device, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    device.write("/root/bin/" + name + "_app.bin", sim::PruSubsystem::stubImage(name));
    device.write("/root/bin/" + name + "_data.bin", std::string(4, '\0'));
  }
}

}  // namespace test
