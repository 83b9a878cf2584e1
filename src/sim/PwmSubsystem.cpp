/*
 * Simulates a position counter and its unit timer on the register words, and works out the
 * frequency and duty that the PWM registers give. Each tick turns elapsed time into pulses from a
 * named analog source and splits them at the unit time-outs. One mutex guards the state, and
 * helpers such as count and read16 expect it to be held already. Until reset supplies the block,
 * reads give 0 and pulses are dropped.
 */
#include "sim/PwmSubsystem.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "sim/Machine.h"

namespace sim {

void PwmSubsystem::reset(RegisterBlock& block) {
  std::lock_guard<std::mutex> lock(mutex_);
  block_ = &block;
  last_tick_ns_ = machine_.nowNs();
}

// Registers are 16 bits wide but the block is read by words: offset 0x2A takes the upper half of
// the word at 0x28.
std::uint16_t PwmSubsystem::read16(std::uint32_t offset) const {
  if (!block_) return 0;
  const std::uint32_t word = block_->read(offset & ~3u);
  return static_cast<std::uint16_t>(word >> (8 * (offset & 2)));
}

void PwmSubsystem::stored(RegisterBlock& block, const RegisterStore& store) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (store.offset == kEqep + QEPCTL && (store.value & SWI)) block.write(kEqep + QPOSCNT, block.read(kEqep + QPOSINIT));
  // The unit timer needs the tick only while it may run.
  const std::uint16_t control = read16(kEqep + QEPCTL);
  unit_timer_ = (control & QPEN) && (control & UTE) && block.read(kEqep + QUPRD) != 0;
}

bool PwmSubsystem::unitTimerRuns() const {
  const std::uint16_t control = read16(kEqep + QEPCTL);
  return block_ && (control & QPEN) && (control & UTE) && block_->read(kEqep + QUPRD) != 0;
}

void PwmSubsystem::unitTimeout() {
  const std::uint32_t position = block_->read(kEqep + QPOSCNT);
  last_timeout_.number++;
  last_timeout_.edges = position - period_start_;
  last_timeout_.ticks = block_->read(kEqep + QUPRD);
  block_->write(kEqep + QPOSLAT, position);
  // QFLG is the upper half of its word, hence the shift by 16; the word is rewritten whole to keep
  // the other flags.
  const std::uint32_t flags = block_->read(kEqep + (QFLG & ~3u));
  block_->write(kEqep + (QFLG & ~3u), flags | (UTO << 16));
  // Reset mode 3: the position counter starts again at each unit time-out.
  const bool reset = ((read16(kEqep + QEPCTL) >> 12) & 3u) == 3;
  if (reset) block_->write(kEqep + QPOSCNT, 0);
  // The next period's edges count from here, so this must match the value just left in QPOSCNT.
  period_start_ = reset ? 0 : position;
  unit_ns_ = 0;
}

void PwmSubsystem::countSource(double rate, std::uint64_t ns) {
  if (!(rate > 0) || ns == 0) return;
  fraction_ += rate * double(ns) / 1e9;
  const double whole = std::floor(fraction_);
  fraction_ -= whole;
  count(static_cast<std::uint64_t>(whole));
}

void PwmSubsystem::count(std::uint64_t pulses) {
  if (!block_ || pulses == 0 || !(read16(kEqep + QEPCTL) & QPEN)) return;
  block_->write(kEqep + QPOSCNT, block_->read(kEqep + QPOSCNT) + static_cast<std::uint32_t>(pulses));
}

void PwmSubsystem::tick(RegisterBlock&, std::uint64_t now_ns) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::uint64_t dt = now_ns > last_tick_ns_ ? now_ns - last_tick_ns_ : 0;
  last_tick_ns_ = now_ns;
  const double rate = source_.empty() ? 0.0 : machine_.analog().inputAt(source_, now_ns);
  const bool runs = unitTimerRuns();
  // A timer that has just started begins a fresh period at the present position.
  if (runs && !unit_running_) {
    unit_ns_ = 0;
    period_start_ = block_->read(kEqep + QPOSCNT);
  }
  unit_running_ = runs;
  if (!runs) {
    countSource(rate, dt);
    return;
  }
  // The pulses of each part of the tick go into the period they fall in.
  const std::uint64_t period_ns = std::uint64_t(block_->read(kEqep + QUPRD)) * kUnitTickNs;
  std::uint64_t left = dt;
  // With a 1000 ns period, 700 ns already run and a 600 ns tick, 300 ns are counted, the time-out
  // fires and 300 ns open the next period. A period that ends exactly with the tick times out in
  // this same tick. The loop ends because unitTimerRuns demands a nonzero QUPRD.
  while (true) {
    if (unit_ns_ >= period_ns) {
      unitTimeout();
      continue;
    }
    const std::uint64_t step = std::min(left, period_ns - unit_ns_);
    countSource(rate, step);
    unit_ns_ += step;
    left -= step;
    if (unit_ns_ < period_ns) break;
  }
  block_->write(kEqep + QUTMR, static_cast<std::uint32_t>(unit_ns_ / kUnitTickNs));
}

PwmSubsystem::UnitTimeout PwmSubsystem::lastUnitTimeout() {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_timeout_;
}

std::uint64_t PwmSubsystem::nextUnitTimeoutNs() {
  std::lock_guard<std::mutex> lock(mutex_);
  // tick sets unit_running_, so a timer enabled since the last tick has no due time yet.
  if (!unit_running_ || !unitTimerRuns()) return std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t period_ns = std::uint64_t(block_->read(kEqep + QUPRD)) * kUnitTickNs;
  return last_tick_ns_ + (period_ns > unit_ns_ ? period_ns - unit_ns_ : 0);
}

void PwmSubsystem::addPulses(std::uint32_t pulses) {
  std::lock_guard<std::mutex> lock(mutex_);
  count(pulses);
}

void PwmSubsystem::setPulseSource(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  source_ = name;
  fraction_ = 0;
  last_tick_ns_ = machine_.nowNs();
  has_source_ = !name.empty();
}

std::uint32_t PwmSubsystem::position() {
  std::lock_guard<std::mutex> lock(mutex_);
  return block_ ? block_->read(kEqep + QPOSCNT) : 0;
}

bool PwmSubsystem::timeBaseClockOn() {
  if (clock_bit_ < 0) return true;
  return (machine_.memory().read32(kPwmssCtrl) >> clock_bit_) & 1u;
}

std::uint16_t PwmSubsystem::epwmRegister(std::uint32_t offset) {
  std::lock_guard<std::mutex> lock(mutex_);
  return read16(kEpwm + offset);
}

double PwmSubsystem::pwmFrequency() {
  if (!timeBaseClockOn()) return 0;
  std::lock_guard<std::mutex> lock(mutex_);
  const std::uint16_t tbctl = read16(kEpwm + TBCTL);
  const unsigned mode = tbctl & 3;
  if (mode == 3) return 0;
  const unsigned hsp = (tbctl >> 7) & 7, clk = (tbctl >> 10) & 7;
  const double tbclk = kTimeBaseHz / ((hsp == 0 ? 1 : 2 * hsp) * double(1u << clk));
  const double period = read16(kEpwm + TBPRD);
  // Up-down counting passes 2 * TBPRD counts and one-way counting TBPRD + 1, so 500 and 999 both
  // give 1000.
  const double counts = mode == 2 ? 2 * period : period + 1;
  return counts > 0 ? tbclk / counts : 0;
}

double PwmSubsystem::dutyA() { return duty(AQCTLA); }
double PwmSubsystem::dutyB() { return duty(AQCTLB); }

double PwmSubsystem::duty(std::uint16_t register_offset) {
  // pwmFrequency locks the mutex itself, so it must return before the lock below is taken.
  if (pwmFrequency() == 0) return 0;
  std::lock_guard<std::mutex> lock(mutex_);
  const std::uint16_t actions = read16(kEpwm + register_offset);
  const unsigned mode = read16(kEpwm + TBCTL) & 3;
  const std::uint32_t p = read16(kEpwm + TBPRD), a = read16(kEpwm + CMPA), b = read16(kEpwm + CMPB);
  auto action = [actions](unsigned field) { return (actions >> (2 * field)) & 3u; };
  // Each name is the position of a two-bit field: CAU is 2 and reads bits 4 and 5.
  enum { ZRO, PRD, CAU, CAD, CBU, CBD };
  // The events of one counter period: (time in counts, action).
  std::vector<std::pair<std::uint32_t, unsigned>> events;
  std::uint32_t n = p + 1;
  if (mode == 0) {
    events = {{0, action(ZRO)}};
    if (a <= p) events.emplace_back(a, action(CAU));
    if (b <= p) events.emplace_back(b, action(CBU));
    events.emplace_back(p, action(PRD));
  } else if (mode == 1) {
    events = {{0, action(PRD)}};
    if (a <= p) events.emplace_back(p - a, action(CAD));
    if (b <= p) events.emplace_back(p - b, action(CBD));
    events.emplace_back(p, action(ZRO));
  } else {
    n = 2 * p;
    events = {{0, action(ZRO)}, {p, action(PRD)}};
    if (a <= p) events.insert(events.end(), {{a, action(CAU)}, {2 * p - a, action(CAD)}});
    if (b <= p) events.insert(events.end(), {{b, action(CBU)}, {2 * p - b, action(CBD)}});
  }
  if (n == 0) return 0;
  // Stable, so events at the same count act in the order they were added; the unsigned differences
  // below need rising times.
  std::stable_sort(events.begin(), events.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  // Two periods to settle, two measured: a toggling output repeats every two.
  bool level = false;
  // Counting up with TBPRD 999, CMPA 250, high at zero and low at CMPA, each measured period is
  // high for 250 counts: 500 / 2000 = 0.25.
  std::uint64_t high = 0;
  for (int period = 0; period < 4; ++period) {
    std::uint32_t at = 0;
    for (const auto& [time, act] : events) {
      if (period >= 2 && level) high += time - at;
      at = time;
      if (act == 1) level = false;
      if (act == 2) level = true;
      if (act == 3) level = !level;
    }
    if (period >= 2 && level) high += n - at;
  }
  return double(high) / double(2 * std::uint64_t(n));
}

}  // namespace sim
