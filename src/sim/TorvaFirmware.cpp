#include "sim/TorvaFirmware.h"

#include <algorithm>
#include <atomic>
#include <limits>

#include "sim/Machine.h"
#include "sim/PruContract.h"
#include "sim/TorvaInputFirmware.h"

namespace sim {

namespace {

FirmwareRegistration<TorvaFirmware> torva_firmware_registration("torva_pru0");

}  // namespace

void TorvaFirmware::start(const FirmwareSite& site) {
  machine_ = site.machine;
  shared_ = machine_ ? machine_->memory().host(site.subsystem + pru::kSharedRamOffset, 0x3000) : nullptr;
  if (machine_) dacs_.configure(TorvaDacs::settings(machine_->configDocument()));
}

void TorvaFirmware::tick(std::uint64_t dt_ns) {
  if (!shared_ || !machine_) return;
  dacs_.serve(shared_, machine_->analog());
  const auto cycle = static_cast<std::uint32_t>(std::min<std::uint64_t>(dt_ns, std::numeric_limits<std::uint32_t>::max()));
  std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(shared_ + torva::kPru0Cycle))
      .store(cycle, std::memory_order_release);
}

}  // namespace sim
