#pragma once
// What kind of board the simulated machine is: its machine name (what the
// operating system reports), the SoC family it follows, the register blocks
// of that SoC and the I2C buses its resource managers serve.

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

enum class Soc { am335x, am572x, other };

// Registers react to the program (their models see its reads and writes
// through the register accessors); RAM is plain memory that nothing watches.
enum class RegionKind { registers, ram };

struct RegionSpec {
  std::string name;
  std::uint64_t base = 0;
  std::uint32_t size = 0;
  RegionKind kind = RegionKind::registers;
};

struct Profile {
  std::string machine_name;
  Soc soc = Soc::other;
  std::vector<RegionSpec> regions;
  std::vector<std::string> i2c_buses;  // device paths, "/dev/i2c<n>"
  std::uint64_t mdio_link = 0;         // the Ethernet switch's MDIO link register; 0: none

  static constexpr const char* kAm335xMachine = "AM335X_BeagleBone";
  static constexpr const char* kAm572xMachine = "TI-DRA74X-AM572X-EVM";

  // The profile of a machine name: the two known names (compared exactly)
  // select their SoC; any other name is a board of unknown kind with no
  // register blocks of its own.
  static Profile for_machine(const std::string& machine_name);
  // QVA_MACHINE, "AM335X_BeagleBone" when unset.
  static Profile from_environment();
};

}  // namespace sim
