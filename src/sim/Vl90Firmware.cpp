/*
 * Exchanges analog values with a host through shared memory. Each tick first serves a pending DAC
 * update, then writes every input as a 32-bit count. start must obtain the memory, otherwise tick
 * returns at once.
 */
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

std::string output_name(unsigned n) { return "vl90/out" + std::to_string(n); }

// Rounds to the nearest count and clamps at the int32 limits, because casting an out-of-range
// double is undefined.
std::int32_t word_of(double volts) {
  const double counts = std::round(volts / kVoltsPerCount);
  // NaN fails both comparisons below and would reach the cast.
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

// A value of 1 in the update byte requests an update. The codes are copied before the byte is
// cleared, so the host can then write new ones without disturbing this set.
void Vl90Firmware::serveDac() {
  if (std::atomic_ref<std::uint8_t>(shared_[vl90::kDacUpdate]).load(std::memory_order_acquire) != 1) return;
  std::int16_t codes[vl90::kDacOutputs];
  for (unsigned k = 0; k < vl90::kDacOutputs; ++k)
    codes[k] = std::atomic_ref<std::int16_t>(
                   *reinterpret_cast<std::int16_t*>(shared_ + vl90::kDacCodes + vl90::kDacStride * k))
                   .load(std::memory_order_acquire);
  std::atomic_ref<std::uint8_t>(shared_[vl90::kDacUpdate]).store(0, std::memory_order_release);
  AnalogWorld& world = machine_->analog();
  for (unsigned k = 0; k < vl90::kDacOutputs; ++k)
    world.drive(vl90::output_name(k + 1), codes[k] / vl90::kDacCodesPerVolt);
}

void Vl90Firmware::tick(std::uint64_t) {
  if (!shared_ || !machine_) return;
  serveDac();
  const AnalogWorld& world = machine_->analog();
  for (unsigned i = 0; i < vl90::kInputs; ++i) {
    const std::int32_t word = vl90::word_of(world.input(vl90::input_name(i + 1)));
    // Relaxed order keeps each word whole but promises nothing about the order between channels.
    std::atomic_ref<std::int32_t>(*reinterpret_cast<std::int32_t*>(shared_ + vl90::kResults + 4 * i))
        .store(word, std::memory_order_relaxed);
  }
}

}  // namespace sim
