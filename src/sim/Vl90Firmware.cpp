#include "sim/Vl90Firmware.h"

#include <atomic>
#include <cmath>
#include <limits>

#include "sim/Machine.h"
#include "sim/PruContract.h"

namespace sim {

namespace {

FirmwareRegistration<Vl90Firmware> vl90_firmware_registration("vl90_pru0");

}  // namespace

namespace vl90 {

std::string input_name(unsigned n) { return "vl90/in" + std::to_string(n); }

std::int32_t word_of(double volts) {
  const double counts = std::round(volts / kVoltsPerCount);
  if (std::isnan(counts)) return 0;
  if (counts >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  if (counts <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
    return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(counts);
}

}  // namespace vl90

void Vl90Firmware::start(const FirmwareSite& site) {
  machine_ = site.machine;
  shared_ = machine_ ? machine_->memory().host(site.subsystem + pru::kSharedRamOffset, 0x3000) : nullptr;
}

void Vl90Firmware::tick(std::uint64_t) {
  if (!shared_ || !machine_) return;
  const AnalogWorld& world = machine_->analog();
  for (unsigned i = 0; i < vl90::kInputs; ++i) {
    const std::int32_t word = vl90::word_of(world.input(vl90::input_name(i + 1)));
    std::atomic_ref<std::int32_t>(*reinterpret_cast<std::int32_t*>(shared_ + vl90::kResults + 4 * i))
        .store(word, std::memory_order_relaxed);
  }
}

}  // namespace sim
