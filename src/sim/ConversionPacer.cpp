#include "sim/ConversionPacer.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "sim/DmTimer.h"
#include "sim/PhysicalMemory.h"

namespace sim {

namespace {
// The backlog a pacer that keeps it keeps at most.
constexpr double kKeptBacklogNs = 1e9;
}  // namespace

unsigned ConversionPacer::advance(double frequency_hz, std::uint64_t dt_ns) {
  if (!(frequency_hz > 0.0)) {
    phase_ns_ = 0;
    return 0;
  }
  const double period_ns = 1e9 / frequency_hz;
  period_ns_ = period_ns;
  phase_ns_ += double(dt_ns);
  unsigned due = 0;
  while (phase_ns_ >= period_ns && due < max_) {
    phase_ns_ -= period_ns;
    ++due;
  }
  if (phase_ns_ >= period_ns) {
    if (!keep_backlog_)
      phase_ns_ = std::fmod(phase_ns_, period_ns);
    else if (phase_ns_ > kKeptBacklogNs)
      phase_ns_ = kKeptBacklogNs + std::fmod(phase_ns_, period_ns);
  }
  return due;
}

unsigned ConversionPacer::advanceOnTimer(PhysicalMemory& memory, const char* timer, std::uint64_t dt_ns,
                                         std::uint8_t* period_word) {
  DmTimer* model = memory.model<DmTimer>(timer);
  const double frequency = model ? model->outputFrequency() : 0.0;
  if (frequency > 0.0)
    std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(period_word))
        .store(pruCycles(frequency), std::memory_order_release);
  return advance(frequency, dt_ns);
}

bool ConversionPacer::defer(unsigned n) {
  const double later = phase_ns_ + double(n) * period_ns_;
  if (!keep_backlog_ || later > kKeptBacklogNs) return false;
  phase_ns_ = later;
  return true;
}

std::uint64_t ConversionPacer::conversionTime(unsigned i, unsigned due, std::uint64_t now_ns) const {
  const double behind = phase_ns_ + double(due - 1 - std::min(i, due - 1)) * period_ns_;
  return now_ns > behind ? now_ns - static_cast<std::uint64_t>(behind) : 0;
}

std::uint32_t ConversionPacer::pruCycles(double frequency_hz) {
  return frequency_hz > 0.0 ? static_cast<std::uint32_t>(std::lround(1e9 / frequency_hz / 5.0)) : 0u;
}

}  // namespace sim
