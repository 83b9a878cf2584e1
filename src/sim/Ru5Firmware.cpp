/*
 * Simulates a two-channel converter that sends its results as inbox packets and steps a DAC at the
 * same rate. Each tick adds the elapsed time to phase_ as a fractional count of conversions and
 * runs one conversion for each whole count, up to a cap. A conversion samples the analog world at
 * its own due time, stores the signed codes in the shared block, sends the table entries for the
 * raw codes as a packet and then steps the DAC. The shared block comes from start, and without it
 * a tick does nothing.
 */
#include "sim/Ru5Firmware.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <nlohmann/json.hpp>

#include "sim/ClockChips.h"
#include "sim/GpioBank.h"
#include "sim/LookupTableReader.h"
#include "sim/Machine.h"

namespace sim {

namespace {

FirmwareRegistration<Ru5Firmware> ru5_firmware_registration("ru5_pru0");

// Gives an atomic view of one word of the shared block, so a reader on another thread never sees
// half a value. The address must be aligned for T, as std::atomic_ref requires.
template <typename T>
std::atomic_ref<T> ru5_word(std::uint8_t* block, std::uint32_t offset) {
  return std::atomic_ref<T>(*reinterpret_cast<T*>(block + offset));
}

const std::string kRu5Inputs[ru5::kChannels] = {"ru5/probe", "ru5/in2"};

}  // namespace

Ru5Firmware::Ru5Firmware()
    : converter_(ru5::kBits, ru5::kFullScale, CodeFormat::twos_complement),
      dac_({ru5::kDacBlocks, ru5::kDacUpdate, 1, false}) {}

void Ru5Firmware::start(const FirmwareSite& site) {
  attach(site, ru5::kBlock);
  openInbox(pru::kInboxControl, ru5::kPacketWords);
  double frequency = ru5::kDefaultFrequency;
  if (machine_ && !machine_->configDocument().empty()) {
    try {
      auto json = nlohmann::json::parse(machine_->configDocument());
      if (auto it = json.find("ru5"); it != json.end() && it->is_object()) {
        frequency = it->value("conversion_frequency", frequency);
        gain_error_x1_.store(it->value("gain_error_x1", gain_error_x1_.load()));
        gain_error_x10_.store(it->value("gain_error_x10", gain_error_x10_.load()));
      }
    } catch (const std::exception&) {
      // The machine's configuration reported it already; the default holds.
    }
  }
  // Zero, a negative rate and a NaN all fail the comparison and give the default.
  configured_frequency_ = frequency > 0 ? frequency : ru5::kDefaultFrequency;
  if (machine_) {
    // The world belongs to the machine, which outlives its running firmware.
    std::shared_ptr<AnalogWorld> world(std::shared_ptr<void>(), &machine_->analog());
    // The empty owner in the pointer above means that the DAC never deletes the world. Code 32767
    // becomes 10.0 and code 0 becomes 0.0.
    dac_.loopBack(0, world, "ru5/out1", [](std::int32_t code) { return code * 10.0 / 32767.0; });
  }
  phase_ = 0;
}

// Asked anew on every tick, so a reprogrammed clock chip takes effect at the next one. The
// configured rate stands in only when no such chip is found; a chip that reports 0 Hz gives 0,
// which tick takes as a stopped clock.
double Ru5Firmware::conversionFrequency() const {
  if (!machine_) return configured_frequency_;
  const std::shared_ptr<I2CBus> bus = machine_->i2cBus(ru5::kClockBus);
  const auto chip = bus ? std::dynamic_pointer_cast<SI5351Chip>(bus->chip(ru5::kClockAddress)) : nullptr;
  if (!chip) return configured_frequency_;
  return std::min(chip->clk0Hz(), ru5::kMaxFrequency);
}

void Ru5Firmware::setGainError(unsigned gain, double fraction) {
  if (gain == 1) gain_error_x1_.store(fraction);
  if (gain == 10) gain_error_x10_.store(fraction);
}

// The error is a fraction of the gain: 0.01 on the times-ten range gives 10.1. A missing bank
// counts as a low line, which selects gain 1.
double Ru5Firmware::fieldGain() const {
  const GpioBank* bank = machine_ ? machine_->memory().model<GpioBank>("gpio1") : nullptr;
  if (bank && bank->level(ru5::kAmplifierLine)) return 10.0 * (1.0 + gain_error_x10_.load());
  return 1.0 + gain_error_x1_.load();
}

void Ru5Firmware::convert(const TickInputs& inputs, std::uint64_t at_ns) {
  std::uint8_t* block = shared_ + ru5::kBlock;
  std::uint32_t packet[ru5::kPacketWords] = {};
  const double gains[ru5::kChannels] = {fieldGain(), 1.0};
  for (std::uint32_t i = 0; i < ru5::kChannels; ++i) {
    const Conversion conversion = converter_.convert(inputs.at(i, at_ns) * gains[i]);
    // The overrange flags share word 0 of the packet: bit 16 for the first channel, bit 17 for the
    // second.
    if (conversion.overrange) packet[0] |= 1u << (16 + i);
    const std::uint32_t record = ru5::kRecords + ru5::kRecordSize * i;
    ru5_word<std::int32_t>(block, record + 4).store(converter_.signedCode(conversion.code), std::memory_order_release);
    const LookupTableReader table(machine_->memory(), block_physical_ + record, ru5::kBits);
    packet[1 + i] = static_cast<std::uint32_t>(table.fixedEntry(conversion.code));
  }
  packets_.fetch_add(1, std::memory_order_acq_rel);
  if (inbox_) inbox_->write(packet);
  dac_.convert(shared_);
}

void Ru5Firmware::tick(std::uint64_t dt_ns) {
  if (!shared_ || !machine_) return;
  std::uint8_t* block = shared_ + ru5::kBlock;
  const double frequency = conversionFrequency();
  // Written as a negation so that a NaN rate also counts as no clock.
  if (!(frequency > 0)) {
    // No clock, no conversions: nothing to measure either.
    phase_ = 0;
    ru5_word<std::uint32_t>(block, ru5::kPeriod).store(0, std::memory_order_release);
    return;
  }
  const double period_ns = 1e9 / frequency;
  ru5_word<std::uint32_t>(block, ru5::kPeriod)
      .store(static_cast<std::uint32_t>(std::lround(period_ns / ru5::kCycleNs)), std::memory_order_release);
  // Counted in conversions, so that whole rates give whole packet counts.
  phase_ += double(dt_ns) * frequency / 1e9;
  // At 2500 Hz a 1 ms tick adds 2.5: two conversions run now and 0.5 carries over to the next
  // tick.
  if (phase_ < 1.0) return;
  const TickInputs inputs(machine_->analog(), kRu5Inputs, ru5::kChannels);
  const std::uint64_t now = machine_->nowNs();
  unsigned emitted = 0;
  while (phase_ >= 1.0 && emitted < kMaxPacketsPerTick) {
    phase_ -= 1.0;
    // The phase left is how long ago this conversion was due.
    const double behind = phase_ * period_ns;
    // With 2.5 due at 400000 ns each, the first lies 600000 ns back and the second 200000 ns. The
    // clamp to 0 keeps the unsigned subtraction from wrapping near the start of sim time.
    convert(inputs, now > behind ? now - static_cast<std::uint64_t>(behind) : 0);
    ++emitted;
  }
  // A clock far ahead (a long pause of the sim thread) does not queue up packets.
  if (phase_ >= 1.0) phase_ = std::fmod(phase_, 1.0);
}

}  // namespace sim
