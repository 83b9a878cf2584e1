#include "sim/Profile.h"

#include <cstdlib>

namespace sim {

namespace {

// The register blocks and on-chip memories that the board, peripheral and
// product nodes map, from the SoCs' memory maps. Addresses outside these
// still map (as on the real chip) unless the machine is strict.
std::vector<RegionSpec> am335x_regions() {
  return {
      {"ocmc_ram", 0x40300000, 0x10000, RegionKind::ram},
      {"prcm", 0x44E00000, 0x4000},  // CM_DPLL at +0x500
      {"dmtimer0", 0x44E05000, 0x1000},
      {"gpio0", 0x44E07000, 0x1000},
      {"adc_tsc", 0x44E0D000, 0x2000},
      {"control_module", 0x44E10000, 0x20000},  // pads, band-gap at +0x448, PWMSS_CTRL at +0x664
      {"dmtimer1_1ms", 0x44E31000, 0x1000},
      {"dmtimer2", 0x48040000, 0x1000},
      {"dmtimer3", 0x48042000, 0x1000},
      {"dmtimer4", 0x48044000, 0x1000},
      {"dmtimer5", 0x48046000, 0x1000},
      {"dmtimer6", 0x48048000, 0x1000},
      {"dmtimer7", 0x4804A000, 0x1000},
      {"gpio1", 0x4804C000, 0x1000},
      {"gpio2", 0x481AC000, 0x1000},
      {"gpio3", 0x481AE000, 0x1000},
      // 8 KiB each: the eQEP at +0x180 maps a 4 KiB window of its own.
      {"pwmss0", 0x48300000, 0x2000},
      {"pwmss1", 0x48302000, 0x2000},
      {"pwmss2", 0x48304000, 0x2000},
      {"cpsw", 0x4A100000, 0x8000},  // MDIO (link status) at +0x1000
      {"pruss", 0x4A300000, 0x80000},
  };
}

std::vector<RegionSpec> am572x_regions() {
  return {
      {"ocmc_ram1", 0x40300000, 0x80000, RegionKind::ram},
      {"ctrl_module_core", 0x4A002000, 0x2000},  // pads from +0x1400, band-gap sensors
      {"cm_core_aon", 0x4A005000, 0x2000},
      {"cm_core", 0x4A008000, 0x2000},  // CM_L4PER at +0x1000
      {"prm", 0x4AE06000, 0x3000},
      {"ctrl_module_wkup", 0x4AE0C000, 0x1000},
      {"gpio1", 0x4AE10000, 0x1000},
      {"timer1", 0x4AE18000, 0x1000},
      {"gpio7", 0x48051000, 0x1000},
      {"gpio8", 0x48053000, 0x1000},
      {"gpio2", 0x48055000, 0x1000},
      {"gpio3", 0x48057000, 0x1000},
      {"gpio4", 0x48059000, 0x1000},
      {"gpio5", 0x4805B000, 0x1000},
      {"gpio6", 0x4805D000, 0x1000},
      {"timer2", 0x48032000, 0x1000},
      {"timer3", 0x48034000, 0x1000},
      {"timer4", 0x48036000, 0x1000},
      {"timer9", 0x4803E000, 0x1000},
      {"timer5", 0x48820000, 0x1000},
      {"timer6", 0x48822000, 0x1000},
      {"timer7", 0x48824000, 0x1000},
      {"timer8", 0x48826000, 0x1000},
      {"timer10", 0x48086000, 0x1000},
      {"pwmss1", 0x4843E000, 0x2000},
      {"pwmss2", 0x48440000, 0x2000},
      {"pwmss3", 0x48442000, 0x2000},
      {"gmac_sw", 0x48484000, 0x4000},  // MDIO (link status) at +0x1000
      {"pruss1", 0x4B200000, 0x80000},
      {"pruss2", 0x4B280000, 0x80000},
  };
}

}  // namespace

Profile Profile::for_machine(const std::string& machine_name) {
  Profile p;
  p.machine_name = machine_name;
  if (machine_name == kAm335xMachine) {
    p.soc = Soc::am335x;
    p.regions = am335x_regions();
    p.i2c_buses = {"/dev/i2c0", "/dev/i2c1", "/dev/i2c2"};
    p.mdio_link = 0x4A10100C;
  } else if (machine_name == kAm572xMachine) {
    p.soc = Soc::am572x;
    p.regions = am572x_regions();
    p.i2c_buses = {"/dev/i2c0", "/dev/i2c1", "/dev/i2c2", "/dev/i2c3", "/dev/i2c4"};
    p.mdio_link = 0x4848500C;
  }
  return p;
}

Profile Profile::from_environment() {
  const char* name = std::getenv("QVA_MACHINE");
  return for_machine(name ? name : kAm335xMachine);
}

}  // namespace sim
