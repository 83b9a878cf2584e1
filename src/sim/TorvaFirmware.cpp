#include "sim/TorvaFirmware.h"

#include "sim/Machine.h"
#include "sim/PruContract.h"

namespace sim {

namespace {

FirmwareRegistration<TorvaFirmware> torva_firmware_registration("torva_pru0");

}  // namespace

void TorvaFirmware::start(const FirmwareSite& site) {
  machine_ = site.machine;
  shared_ = machine_ ? machine_->memory().host(site.subsystem + pru::kSharedRamOffset, 0x3000) : nullptr;
  if (machine_) dacs_.configure(TorvaDacs::settings(machine_->configDocument()));
}

void TorvaFirmware::tick(std::uint64_t) {
  if (!shared_ || !machine_) return;
  dacs_.serve(shared_, machine_->analog());
}

}  // namespace sim
