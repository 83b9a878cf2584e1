#include "sim/DDC112Firmware.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "sim/DmTimer.h"
#include "sim/GpioBank.h"
#include "sim/Machine.h"

namespace sim {

namespace {

constexpr std::uint64_t kDDC112CycleNs = 5;

}  // namespace

DDC112Firmware::DDC112Firmware(const char* timer, double per_cycle, std::uint32_t period,
                               const RangeLine (&lines)[3])
    : timer_(timer), per_cycle_(per_cycle), period_(period), lines_{lines[0], lines[1], lines[2]} {}

double DDC112Firmware::fullScaleCharge(unsigned index) {
  // 1000 pF at index 0; 12.5 pF steps from index 1 on.
  return index == 0 ? 4000.0 : 50.0 * (index & 7);
}

unsigned DDC112Firmware::rangeIndex() const {
  PhysicalMemory& memory = machine_->memory();
  unsigned index = 0;
  for (unsigned bit = 0; bit < 3; ++bit) {
    GpioBank* gpio = memory.model<GpioBank>(lines_[bit].bank);
    if (gpio && gpio->level(lines_[bit].line)) index |= 1u << bit;
  }
  return index;
}

double DDC112Firmware::chargePC(const std::string& source, std::uint64_t start_ns, std::uint64_t period_ns) const {
  const std::shared_ptr<const SignalSource> input = machine_->analog().inputSource(source);
  if (!input) return 0.0;
  // Simpson's rule over the period: exact for the slow signals of a demo.
  const double current = (input->sample(start_ns) + 4.0 * input->sample(start_ns + period_ns / 2) +
                          input->sample(start_ns + period_ns)) /
                         6.0;
  const double seconds = double(period_ns) * 1e-9;
  return current * seconds * 1e12;
}

double DDC112Firmware::scaledCode(const std::string& input, std::uint64_t start_ns, std::uint64_t period_ns,
                                  double full_scale_pc) const {
  const double gain_error = machine_->analog().inputAt(input + "_gain_error", start_ns, 1.0);
  return chargePC(input, start_ns, period_ns) / full_scale_pc * kFullScaleCode * gain_error;
}

void DDC112Firmware::store(std::uint32_t offset, std::uint32_t value) {
  std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(block_ + offset))
      .store(value, std::memory_order_release);
}

void DDC112Firmware::tick(std::uint64_t dt_ns) {
  if (!block_) return;
  DmTimer* timer = machine_->memory().model<DmTimer>(timer_);
  const double frequency = timer ? per_cycle_ * timer->outputFrequency() : 0.0;
  const std::uint64_t now = machine_->nowNs();
  if (!(frequency > 0.0)) {
    next_ns_ = 0;
    return;
  }
  const auto period_ns = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::llround(1e9 / frequency)));
  store(period_, static_cast<std::uint32_t>(period_ns / kDDC112CycleNs));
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

}  // namespace sim
