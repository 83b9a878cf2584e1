#include "sim/SZ8Firmware.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "sim/DmTimer.h"
#include "sim/GpioBank.h"
#include "sim/Machine.h"
#include "sim/PruContract.h"

namespace sim {

namespace {

FirmwareRegistration<SZ8Firmware> sz8_firmware_registration("sz8_pru0");

constexpr double kSZ8FullScaleCode = 1048575.0;
constexpr std::uint64_t kSZ8CycleNs = 5;

void sz8_store(std::uint8_t* block, std::uint32_t offset, std::uint32_t value) {
  std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(block + offset))
      .store(value, std::memory_order_release);
}

bool sz8_line(PhysicalMemory& memory, std::string_view bank, unsigned line) {
  GpioBank* gpio = memory.model<GpioBank>(bank);
  return gpio && gpio->level(line);
}

}  // namespace

std::string SZ8Firmware::inputName(unsigned k) { return "sz8_channel_" + std::to_string(k + 1); }

std::string SZ8Firmware::gainErrorName(unsigned k) { return inputName(k) + "_gain_error"; }

double SZ8Firmware::fullScaleCharge(unsigned index) {
  // 1000 pF at index 0; 12.5 pF steps from index 1 on.
  return index == 0 ? 4000.0 : 50.0 * (index & 7);
}

void SZ8Firmware::start(const FirmwareSite& site) {
  machine_ = site.machine;
  block_ = machine_ ? machine_->memory().host(site.subsystem + pru::kSharedRamOffset + kBlock, kInbox + 24) : nullptr;
  next_ns_ = 0;
}

unsigned SZ8Firmware::rangeIndex() const {
  PhysicalMemory& memory = machine_->memory();
  return (sz8_line(memory, "gpio1", 12) ? 1u : 0u) | (sz8_line(memory, "gpio0", 26) ? 2u : 0u) |
         (sz8_line(memory, "gpio0", 27) ? 4u : 0u);
}

void SZ8Firmware::tick(std::uint64_t dt_ns) {
  if (!block_) return;
  DmTimer* timer = machine_->memory().model<DmTimer>("dmtimer7");
  const double frequency = timer ? timer->outputFrequency() : 0.0;
  const std::uint64_t now = machine_->nowNs();
  if (!(frequency > 0.0)) {
    next_ns_ = 0;
    return;
  }
  const auto period_ns = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::llround(1e9 / frequency)));
  sz8_store(block_, kPeriod, static_cast<std::uint32_t>(period_ns / kSZ8CycleNs));
  // The first integration starts with the tick in which the timer is first
  // seen running.
  if (next_ns_ == 0) next_ns_ = now - std::min(now, dt_ns) + period_ns;
  unsigned done = 0;
  while (next_ns_ <= now && done < kMaxConversionsPerTick) {
    convert(next_ns_ - period_ns, period_ns);
    next_ns_ += period_ns;
    ++done;
  }
  if (next_ns_ <= now) next_ns_ = now + period_ns;
}

void SZ8Firmware::convert(std::uint64_t start_ns, std::uint64_t period_ns) {
  const AnalogWorld& world = machine_->analog();
  const double full_scale_pc = fullScaleCharge(rangeIndex());
  const double seconds = double(period_ns) * 1e-9;
  std::uint32_t packet[kPacketWords] = {};
  for (unsigned k = 0; k < kChannels; ++k) {
    const std::string name = inputName(k);
    // Simpson's rule over the period: exact for the slow signals of a demo.
    const double current = (world.sample(name, start_ns) + 4.0 * world.sample(name, start_ns + period_ns / 2) +
                            world.sample(name, start_ns + period_ns)) /
                           6.0;
    const double charge_pc = current * seconds * 1e12;
    double code = charge_pc / full_scale_pc * kSZ8FullScaleCode * world.sample(gainErrorName(k), start_ns, 1.0);
    // Not a number converts as 0; the clip keeps the code in 20 bits.
    if (!(code > 0.0)) code = 0.0;
    const auto clipped = code >= kSZ8FullScaleCode ? 0xFFFFFu : static_cast<std::uint32_t>(std::lround(code));
    packet[k] = std::min<std::uint32_t>(clipped, 0xFFFFF);
    sz8_store(block_, kCodes + kCodeStride * k, packet[k]);
  }
  InboxWriter(machine_->memory(), block_ + kInbox, kPacketWords).write(packet);
}

}  // namespace sim
