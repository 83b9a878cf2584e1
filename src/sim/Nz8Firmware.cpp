/*
 * Runs a dose controller, keeps the core's cycle words and generates a square wave on a GPIO line
 * while the beam intensity flag is set. The start places the controller's block in shared RAM and
 * gives it the converter's first channel as its scale; each tick then advances the three parts by
 * the same time. stop() drops only the dose controller.
 */
#include "sim/Nz8Firmware.h"

#include <atomic>

#include "pru/SharedWord.h"
#include "sim/GpioBank.h"
#include "sim/Machine.h"
#include "sim/MachineSection.h"
#include "sim/PruContract.h"
#include "sim/Zek5Firmware.h"

namespace sim {

namespace {

FirmwareRegistration<Nz8Firmware> nz8_firmware_registration("nz8_pru0");

constexpr std::uint64_t kNz8SliceNs = 1000000;
constexpr double kNz8DefaultConversionHz = 100000.0;
constexpr std::size_t kNz8SharedBytes = 0x3000;

// Turns the configured conversion frequency into a sample time, so the default of 100000 Hz gives
// 10000 ns. A missing, non-numeric or non-positive value leaves the default, which also avoids a
// division by zero.
std::uint64_t nz8_sample_ns(const Machine& machine) {
  double hz = kNz8DefaultConversionHz;
  if (auto section = machine_section(machine.configDocument(), "zek5"); section && section->is_object()) {
    auto it = section->find("conversion_frequency");
    if (it != section->end() && it->is_number() && it->get<double>() > 0) hz = it->get<double>();
  }
  return static_cast<std::uint64_t>(1e9 / hz);
}

}  // namespace

void Nz8Firmware::start(const FirmwareSite& site) {
  machine_ = site.machine;
  core_ = site.core;
  shared_ = machine_ ? machine_->memory().host(site.subsystem + pru::kSharedRamOffset, kNz8SharedBytes) : nullptr;
  since_slice_ns_ = 0;
  intensity_phase_ns_ = 0;
  if (!machine_ || !shared_) return;
  const std::uint64_t shared_physical = site.subsystem + pru::kSharedRamOffset;
  dose_ = std::make_unique<DoseControllerFirmware>(*machine_, shared_physical + nz8::kControllerBlock,
                                                   nz8_sample_ns(*machine_));
  // Channel A's entry of the converter's block: its table address, then its latest code.
  const std::uint32_t entry = zek5::kBlock + zek5::kEntries;
  // Copied so that the callback captures the pointer itself and not this object.
  std::uint8_t* shared = shared_;
  dose_->setScaleChannel(shared_physical + entry, zek5::kBits, [shared, entry] {
    return ::pru::shared_word<std::uint32_t>(shared, entry + 4).load(std::memory_order_acquire);
  });
}

void Nz8Firmware::stop() { dose_.reset(); }

void Nz8Firmware::tick(std::uint64_t dt_ns) {
  if (!shared_) return;
  // Every tenth slice is 400 longer: on core 1 the values are 2100 nine times, then 2500.
  since_slice_ns_ += dt_ns;
  for (; since_slice_ns_ >= kNz8SliceNs; since_slice_ns_ -= kNz8SliceNs)
    CycleWords(shared_, core_).record(2000 + (++slices_ % 10 == 0 ? 400 : 0) + 100 * core_);
  if (dose_) dose_->tick(dt_ns);
  driveIntensity(dt_ns);
}

void Nz8Firmware::driveIntensity(std::uint64_t dt_ns) {
  const bool on = std::atomic_ref<std::uint8_t>(shared_[nz8::kBeamIntensityFlag]).load(std::memory_order_acquire) == 1;
  if (!on) {
    // The next switch-on starts with a full half period; the line keeps its last level meanwhile.
    intensity_phase_ns_ = 0;
    return;
  }
  GpioBank* bank = machine_->memory().model<GpioBank>(nz8::kFt3Bank);
  if (!bank) return;
  intensity_phase_ns_ += dt_ns;
  bool level = intensity_level_;
  for (; intensity_phase_ns_ >= nz8::kIntensityHalfPeriodNs; intensity_phase_ns_ -= nz8::kIntensityHalfPeriodNs) {
    level = !level;
    // Counts every edge, though the line gets only the final level: a tick of two half periods
    // adds 2 edges and leaves the input untouched.
    edges_.fetch_add(1, std::memory_order_relaxed);
  }
  if (level != intensity_level_) {
    intensity_level_ = level;
    bank->setInput(nz8::kFt3Line, level);
  }
}

}  // namespace sim
