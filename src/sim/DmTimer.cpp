/*
 * Emulates a 32-bit up-counting timer without a running thread: the count is worked out from
 * elapsed machine time when it is needed. advance() brings the base count and base time up to now
 * under the mutex, and reading the counter or storing a register calls it first. A store is
 * applied after that, so earlier time counts with the old settings. Output frequency and duty are
 * computed from the register values.
 */
#include "sim/DmTimer.h"

#include <cmath>

#include "sim/Machine.h"

namespace sim {

void DmTimer::reset(RegisterBlock& block) {
  std::lock_guard<std::mutex> lock(mutex_);
  block_ = &block;
  tclr_ = tldr_ = tmar_ = base_counter_ = 0;
  base_ns_ = machine_.nowNs();
  for (std::uint32_t offset : {TCLR, TCRR, TLDR, TMAR}) block.write(offset, 0);
}

double DmTimer::tickRate() const {
  double rate = clock_hz_;
  // Bits 2 to 4 pick the divider: 0 divides by 2, 7 by 256.
  if (tclr_ & PRE) rate /= double(2u << ((tclr_ >> 2) & 7));
  return rate;
}

void DmTimer::advance() {
  const std::uint64_t now = machine_.nowNs();
  if (!(tclr_ & ST) || now <= base_ns_) {
    // Time spent stopped is skipped here, so a later start does not count it.
    base_ns_ = std::max(base_ns_, now);
    return;
  }
  // Whole input clocks since the base; the base moves only by whole clocks,
  // so no fraction is ever lost.
  const double rate = tickRate();
  const auto ticks = static_cast<std::uint64_t>(std::floor(double(now - base_ns_) * rate / 1e9));
  if (ticks == 0) return;
  base_ns_ += static_cast<std::uint64_t>(std::ceil(double(ticks) * 1e9 / rate));
  const std::uint64_t to_overflow = (1ull << 32) - base_counter_;
  if (ticks < to_overflow) {
    base_counter_ += static_cast<std::uint32_t>(ticks);
  } else if (tclr_ & AR) {
    const std::uint64_t reload_period = (1ull << 32) - tldr_;
    // From 0xFFFFFFF0 there are 16 ticks to overflow; 20 ticks with a reload of 0xFFFFFF00 end at
    // 0xFFFFFF04. The modulo folds several overflows into one step.
    base_counter_ = tldr_ + static_cast<std::uint32_t>((ticks - to_overflow) % reload_period);
  } else {
    // Without auto-reload the counter stops at 0, and the cleared start bit is shown in the
    // register too.
    base_counter_ = 0;
    tclr_ &= ~ST;
    if (block_) block_->write(TCLR, tclr_);
  }
  if (block_) block_->write(TCRR, base_counter_);
}

void DmTimer::read(RegisterBlock& block, std::uint32_t offset, unsigned) {
  if ((offset & ~3u) != TCRR) return;
  std::lock_guard<std::mutex> lock(mutex_);
  advance();
  block.write(TCRR, base_counter_);
}

void DmTimer::stored(RegisterBlock& block, const RegisterStore& store) {
  const std::uint32_t word = store.offset & ~3u;
  std::lock_guard<std::mutex> lock(mutex_);
  // Up to now with the settings that held until this store.
  advance();
  switch (word) {
    case TCLR:
      tclr_ = store.new_word;
      break;
    case TCRR:
      base_counter_ = store.new_word;
      break;
    case TLDR:
      tldr_ = store.new_word;
      break;
    case TTGR:
      // A trigger store reloads the counter whatever value was written.
      base_counter_ = tldr_;
      break;
    case TMAR:
      tmar_ = store.new_word;
      break;
    default:
      return;
  }
  base_ns_ = machine_.nowNs();
  block.write(TCRR, base_counter_);
}

std::uint32_t DmTimer::counter() {
  std::lock_guard<std::mutex> lock(mutex_);
  advance();
  return base_counter_;
}

bool DmTimer::running() {
  std::lock_guard<std::mutex> lock(mutex_);
  advance();
  return (tclr_ & ST) != 0;
}

std::uint64_t DmTimer::period() {
  std::lock_guard<std::mutex> lock(mutex_);
  return (1ull << 32) - tldr_;
}

double DmTimer::outputFrequency() {
  std::lock_guard<std::mutex> lock(mutex_);
  advance();
  return outputFrequencyOf(tclr_, tldr_, clock_hz_);
}

double DmTimer::outputFrequencyOf(std::uint32_t tclr, std::uint32_t tldr, double clock_hz) {
  const unsigned trigger = (tclr >> 10) & 3;
  if (!(tclr & ST) || !(tclr & AR) || trigger == 0 || trigger == 3) return 0;
  double rate = clock_hz;
  if (tclr & PRE) rate /= double(2u << ((tclr >> 2) & 7));
  const double overflows = rate / double((1ull << 32) - tldr);
  // A reload of 0xFFFFFF00 at 24 MHz without prescaler gives 93750 overflows a second. Matches
  // double the events, and toggling halves the result, as two toggles make one cycle.
  const bool match = trigger == 2 && (tclr & CE);
  const double events = overflows * (match ? 2 : 1);
  return (tclr & PT) ? events / 2 : events;
}

double DmTimer::outputDuty() {
  std::lock_guard<std::mutex> lock(mutex_);
  const unsigned trigger = (tclr_ >> 10) & 3;
  if (!(tclr_ & PT)) return 0;
  if (trigger != 2 || !(tclr_ & CE)) return 0.5;
  const std::uint64_t reload_period = (1ull << 32) - tldr_;
  // With reload 0xFFFFFF00 and match 0xFFFFFF40 this is 64 / 256 = 0.25.
  return double(static_cast<std::uint32_t>(tmar_ - tldr_)) / double(reload_period);
}

}  // namespace sim
