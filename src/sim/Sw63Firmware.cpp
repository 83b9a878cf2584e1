/*
 * Integrates four input currents, two per channel, the way a PRU program would, and exchanges the
 * results with the product's program through shared RAM. A tick turns elapsed time into whole
 * converter ticks at the clock chip's rate; pruTick() adds their counts to pending_, and
 * handOver() moves those sums into the shared records once per selector period. The integrator
 * voltages, temperature and bias monitor are published once per tick, after the conversions.
 * start() has to find the shared RAM first, otherwise tick() returns at once.
 */
#include "sim/Sw63Firmware.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>

#include "sim/AnalogWorld.h"
#include "sim/ClockChips.h"
#include "sim/DACChips.h"
#include "sim/GpioBank.h"
#include "sim/I2CBus.h"
#include "sim/Machine.h"
#include "sim/PruContract.h"

namespace sim {

namespace {

FirmwareRegistration<Sw63Firmware> sw63_firmware_registration("zorvik_pru0");

template <typename T>
std::atomic_ref<T> sw63_word(std::uint8_t* block, std::uint32_t offset) {
  // The offset must be a multiple of T's alignment, because atomic_ref requires an aligned object.
  return std::atomic_ref<T>(*reinterpret_cast<T*>(block + offset));
}

std::int16_t sw63_code(double value) {
  // Clamping leaves NaN as it is, and rounding NaN gives no defined code, so it is caught first.
  // Infinity also becomes 0 here, not the end of the range.
  if (!std::isfinite(value)) return 0;
  return static_cast<std::int16_t>(std::lround(std::clamp(value, -32768.0, 32767.0)));
}

// The product's 15 V and 5 V references as it reads them, which scale its
// bias monitor reading.
double sw63_monitor_volts_per_count() {
  const double v5 = sw63::kV5Code * 10.0 / 32767.0;
  const double v15 = sw63::kV15Code * 20.0 / 32767.0;
  // publish() divides the bias by this factor and stores the same two reference codes beside it,
  // so the codes and the factor have to change together.
  return 40.0 / 98301.0 * v5 * v15;
}

}  // namespace

void Sw63Firmware::start(const FirmwareSite& site) {
  machine_ = site.machine;
  shared_ = machine_ ? machine_->memory().host(site.subsystem + pru::kSharedRamOffset, 0x3000) : nullptr;
  const char* const names[4] = {"gpio0", "gpio1", "gpio2", "gpio3"};
  for (unsigned i = 0; i < 4; ++i) banks_[i] = machine_ ? machine_->memory().model<GpioBank>(names[i]) : nullptr;
  phase_ = 0;
  selector_ticks_ = 0;
  temperature_ = sw63::kAmbient;
  volts_.fill(0);
  residue_.fill(0);
  for (auto& converter : pending_)
    for (Pending& pending : converter) pending = Pending{};
}

// A missing machine, bus or chip gives the default rate. A chip that reports 0 Hz is passed
// through, and tick() then runs no conversions.
double Sw63Firmware::tickRate() const {
  if (!machine_) return sw63::kDefaultRate;
  const std::shared_ptr<I2CBus> bus = machine_->i2cBus(sw63::kClockBus);
  const auto chip = bus ? std::dynamic_pointer_cast<SI5351Chip>(bus->chip(sw63::kClockAddress)) : nullptr;
  if (!chip) return sw63::kDefaultRate;
  return std::min(chip->clk0Hz(), sw63::kMaxRate);
}

bool Sw63Firmware::level(unsigned gpio) const {
  const GpioBank* bank = banks_[gpio / 32 % 4];
  return bank && bank->level(gpio % 32);
}

AD5696Chip* Sw63Firmware::dac() const {
  const std::shared_ptr<I2CBus> bus = machine_->i2cBus(sw63::kClockBus);
  // The machine keeps its buses and their chips for its whole life.
  return bus ? dynamic_cast<AD5696Chip*>(bus->chip(sw63::kDacAddress).get()) : nullptr;
}

void Sw63Firmware::pruTick(const Lines (&lines)[2], const double (&currents)[4], double tick_s) {
  for (unsigned c = 0; c < 2; ++c) {
    std::uint8_t* block = shared_ + sw63::kChannelBlocks[c];
    // A held channel stops its countdown and elapsed count, but its converters go on integrating
    // into the bucket record below.
    const bool held = sw63_word<std::uint8_t>(block, sw63::kHold).load(std::memory_order_acquire) != 0;
    bool running = false;
    if (!held) {
      auto remaining = sw63_word<std::uint32_t>(block, sw63::kRemaining);
      std::uint32_t left = remaining.load(std::memory_order_acquire);
      // The program may load or cut the count meanwhile: its word wins.
      if (left != 0 && remaining.compare_exchange_strong(left, left - 1, std::memory_order_acq_rel)) {
        // Reached only when the decrement took effect, so kElapsed grows by one for each count
        // taken here from kRemaining. If the exchange fails, both stay as they are and this tick
        // does not count as running.
        running = true;
        sw63_word<std::uint32_t>(block, sw63::kElapsed).fetch_add(1, std::memory_order_acq_rel);
      }
    }
    // At least 1, since a zero would wipe out the counts and a negative word would turn their
    // sign.
    const std::int32_t averaging =
        std::max<std::int32_t>(1, sw63_word<std::int32_t>(block, sw63::kAveraging).load(std::memory_order_relaxed));
    const double capacitance = lines[c].capacitor ? sw63::kLowCapacitance : sw63::kHighCapacitance;
    for (unsigned k = 0; k < 2; ++k) {
      const unsigned n = 2 * c + k;
      // The calibration current is added after the cut-off, so it is still integrated while the
      // signal is off.
      double current = lines[c].signal_off ? 0.0 : currents[n];
      if (lines[c].calibration) current += sw63::kCalibrationCurrent;

      const double charge = current * tick_s;
      double booked = charge;
      volts_[n] -= charge / capacitance;
      std::uint32_t injections = 0;
      // The bound ends the loop when the current is too large for the injections to bring the
      // voltage back; the clamp below then holds it within the rails.
      while (volts_[n] < sw63::kInjectionRail && injections < 1000) {
        volts_[n] += sw63::kInjection / capacitance;
        booked += sw63::kInjection;
        ++injections;
      }
      volts_[n] = std::clamp(volts_[n], -sw63::kRail, sw63::kRail);
      residue_[n] -= booked / capacitance * sw63::kCountsPerVolt * averaging;
      // The records hold integers, so the fraction is carried to the next tick. At 0.4 counts a
      // tick the residue goes 0.4, 0.8, 1.2; then 1 is passed on and 0.2 stays. Truncation treats
      // negative residues the same way.
      const double whole = std::trunc(residue_[n]);
      residue_[n] -= whole;

      // Index 0 gathers all ticks and index 1 only those of a running countdown, in the order of
      // the records array in handOver().
      for (unsigned r = 0; r < (running ? 2u : 1u); ++r) {
        Pending& pending = pending_[n][r];
        pending.change += static_cast<std::int64_t>(whole);
        pending.ticks += 1;
        pending.injections += injections;
      }
    }
  }
  selector_ticks_ += 1;
  // Taking off half a tick rounds the period to the nearest whole tick: 10.3 ticks hand over after
  // 10, and 10.6 after 11.
  if (selector_ticks_ >= sw63::kSelectorPeriod / tick_s - 0.5) {
    selector_ticks_ = 0;
    handOver();
  }
}

void Sw63Firmware::handOver() {
  const std::uint32_t records[2] = {sw63::kBucketRecords, sw63::kRunRecords};
  for (unsigned n = 0; n < 4; ++n) {
    std::uint8_t* converter = shared_ + sw63::kChannelBlocks[n / 2] + sw63::kConverterStride * (n % 2);
    auto selector = sw63_word<std::uint16_t>(converter, sw63::kSelector);
    const std::uint16_t was = selector.load(std::memory_order_acquire);
    // Selector 0 leaves records 1 to the program: records 0 are the stand-in's.
    const std::uint32_t pair = was ? 1 : 0;
    for (unsigned r = 0; r < 2; ++r) {
      Pending& pending = pending_[n][r];
      // Without a running countdown the run sums stay empty and their record is not touched.
      if (pending.ticks == 0) continue;
      const std::uint32_t record = records[r] + sw63::kRecordSize * pair;
      sw63_word<std::int32_t>(converter, record)
          .fetch_add(static_cast<std::int32_t>(pending.change), std::memory_order_relaxed);
      sw63_word<std::uint32_t>(converter, record + 8).fetch_add(pending.injections, std::memory_order_relaxed);
      // The tick count goes last with release order, so a reader that acquires the new count also
      // sees the change and injections that belong to it.
      sw63_word<std::uint32_t>(converter, record + 4).fetch_add(pending.ticks, std::memory_order_release);
      pending = Pending{};
    }
    // The flip follows both records, so whoever acquires the new selector finds them complete. Any
    // nonzero selector goes back to 0, and the next sums go to the other pair.
    selector.store(was ? 0 : 1, std::memory_order_release);
  }
}

void Sw63Firmware::publish(const Lines (&lines)[2], double dt_s) {
  AD5696Chip* chip = dac();
  const double heater = chip ? chip->volts(2) : -10.0;
  // Maps -10 V to 10 V onto 0 to 1, so 0 V is half power. Without the chip the heater counts as
  // -10 V and the temperature settles at ambient.
  const double share = std::clamp((heater + 10.0) / 20.0, 0.0, 1.0);
  const double settled = sw63::kAmbient + sw63::kHeaterRise * share;
  // Moves a part of the remaining distance, dt over the time constant. The limit of 1 prevents
  // overshoot when a step is longer than the constant.
  temperature_ += (settled - temperature_) * std::min(1.0, dt_s / sw63::kThermalTimeConstant);
  // At 25 degrees this is 75 * 32.767 = 2457.5, stored as 2458.
  const std::int16_t temperature_code = sw63_code((temperature_ + 50.0) * 32767.0 / 1000.0);
  for (unsigned c = 0; c < 2; ++c) {
    std::uint8_t* block = shared_ + sw63::kChannelBlocks[c];
    const double bias = lines[c].hv_enable && chip ? sw63::kBiasVoltsPerDacVolt * chip->volts(c) : 0.0;
    sw63_word<std::int16_t>(block, sw63::kBiasMonitor)
        .store(sw63_code(bias / sw63_monitor_volts_per_count()), std::memory_order_relaxed);
    sw63_word<std::int16_t>(block, sw63::kGround).store(sw63::kGroundCode, std::memory_order_relaxed);
    sw63_word<std::int16_t>(block, sw63::kV5).store(sw63::kV5Code, std::memory_order_relaxed);
    sw63_word<std::int16_t>(block, sw63::kV15).store(sw63::kV15Code, std::memory_order_relaxed);
    for (unsigned k = 0; k < 2; ++k) {
      std::uint8_t* converter = block + sw63::kConverterStride * k;
      sw63_word<std::int16_t>(converter, sw63::kVoltage)
          .store(sw63_code(volts_[2 * c + k] * sw63::kCountsPerVolt), std::memory_order_relaxed);
      sw63_word<std::int16_t>(converter, sw63::kTemperature).store(temperature_code, std::memory_order_relaxed);
    }
  }
}

void Sw63Firmware::tick(std::uint64_t dt_ns) {
  if (!shared_ || !machine_) return;
  Lines lines[2];
  for (unsigned c = 0; c < 2; ++c)
    lines[c] = {level(sw63::kCapacitorLines[c]), level(sw63::kSignalOffLines[c]), level(sw63::kCalibrationLines[c]),
                level(sw63::kHvEnableLines[c])};
  const double rate = tickRate();
  if (rate > 0) {
    const double tick_s = 1.0 / rate;
    // The fraction of a tick is kept between calls: 1 ms at 2500 Hz gives 2.5, so two ticks run
    // and 0.5 waits.
    phase_ += double(dt_ns) * rate / 1e9;
    // A clock far ahead (a long pause of the sim thread) is not caught up
    // beyond a tenth of a second.
    phase_ = std::min(phase_, rate * 0.1);
    static const std::string names[4] = {sw63::kInputs[0], sw63::kInputs[1], sw63::kInputs[2], sw63::kInputs[3]};
    const TickInputs inputs(machine_->analog(), names, 4);
    const std::uint64_t now = machine_->nowNs();
    while (phase_ >= 1.0) {
      phase_ -= 1.0;
      // What is left of phase_ tells how long ago this tick fell. Starting from 2.5, the first is
      // 1.5 ticks back and the second 0.5, so the inputs are sampled at evenly spaced times.
      const double behind_ns = phase_ * tick_s * 1e9;
      // The comparison comes first because an unsigned subtraction past zero would wrap to a huge
      // time.
      const std::uint64_t at = now > behind_ns ? now - static_cast<std::uint64_t>(behind_ns) : 0;
      const double currents[4] = {inputs.at(0, at), inputs.at(1, at), inputs.at(2, at), inputs.at(3, at)};
      pruTick(lines, currents, tick_s);
    }
  } else {
    phase_ = 0;
  }
  // Runs even with the clock stopped, so the temperature and bias keep following the DAC.
  publish(lines, double(dt_ns) * 1e-9);
}

}  // namespace sim
