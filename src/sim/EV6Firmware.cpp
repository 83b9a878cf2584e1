#include "sim/EV6Firmware.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "sim/DmTimer.h"
#include "sim/GpioBank.h"
#include "sim/LookupTableReader.h"
#include "sim/Machine.h"

namespace sim {

namespace {

FirmwareRegistration<EV6Firmware> ev6_firmware_registration("ev6_pru0");

constexpr double kEV6FullScaleCode = 1048575.0;
constexpr std::uint64_t kEV6CycleNs = 5;
constexpr std::uint32_t kEV6CodeBits = 20;

void ev6_store(std::uint8_t* block, std::uint32_t offset, std::uint32_t value) {
  std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(block + offset))
      .store(value, std::memory_order_release);
}

bool ev6_line(PhysicalMemory& memory, std::string_view bank, unsigned line) {
  GpioBank* gpio = memory.model<GpioBank>(bank);
  return gpio && gpio->level(line);
}

}  // namespace

std::string EV6Firmware::inputName(unsigned i) { return "ev6_channel_" + std::to_string(i + 1); }

double EV6Firmware::fullScaleCharge(unsigned code) {
  // 1000 pF at code 0; 12.5 pF steps from code 1 on.
  return code == 0 ? 4000.0 : 50.0 * (code & 7);
}

void EV6Firmware::start(const FirmwareSite& site) {
  machine_ = site.machine;
  shared_physical_ = site.subsystem + pru::kSharedRamOffset;
  std::uint8_t* shared = machine_ ? machine_->memory().host(shared_physical_, kBlock + kPeriod + 4) : nullptr;
  block_ = shared ? shared + kBlock : nullptr;
  inbox_.reset();
  if (shared) inbox_ = std::make_unique<InboxWriter>(machine_->memory(), shared + pru::kInboxControl, kPacketWords);
  next_ns_ = 0;
}

void EV6Firmware::stop() { inbox_.reset(); }

unsigned EV6Firmware::rangeCode() const {
  PhysicalMemory& memory = machine_->memory();
  return (ev6_line(memory, "gpio0", 31) ? 1u : 0u) | (ev6_line(memory, "gpio1", 28) ? 2u : 0u) |
         (ev6_line(memory, "gpio0", 30) ? 4u : 0u);
}

void EV6Firmware::tick(std::uint64_t dt_ns) {
  if (!block_) return;
  DmTimer* timer = machine_->memory().model<DmTimer>("dmtimer5");
  // Both edges of the timer output start a conversion.
  const double frequency = timer ? 2.0 * timer->outputFrequency() : 0.0;
  const std::uint64_t now = machine_->nowNs();
  if (!(frequency > 0.0)) {
    next_ns_ = 0;
    return;
  }
  const auto period_ns = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::llround(1e9 / frequency)));
  ev6_store(block_, kPeriod, static_cast<std::uint32_t>(period_ns / kEV6CycleNs));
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

void EV6Firmware::convert(std::uint64_t start_ns, std::uint64_t period_ns) {
  const AnalogWorld& world = machine_->analog();
  const double full_scale_pc = fullScaleCharge(rangeCode());
  const double seconds = double(period_ns) * 1e-9;
  std::uint32_t packet[kPacketWords] = {};
  for (unsigned i = 0; i < kChannels; ++i) {
    const std::string name = inputName(i);
    // Simpson's rule over the period: exact for the slow signals of a demo.
    const double current = (world.sample(name, start_ns) + 4.0 * world.sample(name, start_ns + period_ns / 2) +
                            world.sample(name, start_ns + period_ns)) /
                           6.0;
    double code = std::round(current * seconds * 1e12 / full_scale_pc * kEV6FullScaleCode);
    // Not a number converts as 0; the clip keeps the code in 20 bits.
    if (!(code > 0.0)) code = 0.0;
    if (code > kEV6FullScaleCode) {
      packet[0] |= 1u << i;
      code = kEV6FullScaleCode;
    }
    const auto clipped = static_cast<std::uint32_t>(code);
    ev6_store(block_, kRecordStride * i + kCode, clipped);
    const LookupTableReader table(machine_->memory(), shared_physical_ + kBlock + kRecordStride * i + kTableAddress,
                                  kEV6CodeBits);
    packet[i + 1] = table.entry(clipped);
  }
  if (inbox_) inbox_->write(packet);
}

}  // namespace sim
