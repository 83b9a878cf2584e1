/*
 * Simulates firmware that converts eight analog inputs at a configured rate. tick accumulates
 * elapsed time and calls convert for each period due; convert stores signed codes in shared
 * memory, looks up table values and writes them as one packet to the inbox. The DAC and fiber
 * parts are driven alongside over the same subsystem. start must find the shared memory first,
 * otherwise tick does nothing.
 */
#include "sim/Vl5Firmware.h"

#include <cmath>
#include <string>
#include <nlohmann/json.hpp>

#include "sim/AdcConverter.h"
#include "sim/GpioBank.h"
#include "sim/LookupTableReader.h"
#include "sim/Machine.h"

namespace sim {

namespace {

FirmwareRegistration<Vl5Firmware> vl5_firmware_registration("vl5_pru0");

// std::atomic_ref needs block + offset to be aligned for T.
template <typename T>
std::atomic_ref<T> vl5_word(std::uint8_t* block, std::uint32_t offset) {
  return std::atomic_ref<T>(*reinterpret_cast<T*>(block + offset));
}

const std::string kVl5Inputs[vl5::kChannels] = {"vl5/in1", "vl5/in2", "vl5/in3", "vl5/in4",
                                                "vl5/in5", "vl5/in6", "vl5/in7", "vl5/in8"};

}  // namespace

Vl5Firmware::Vl5Firmware()
    : dac_({vl5::kDacBlocks, vl5::kDacUpdate, 8, true}), fiber_(vl5::kFiberBlock, 1, "vl5_pru0") {}

void Vl5Firmware::start(const FirmwareSite& site) {
  machine_ = site.machine;
  shared_ = machine_ ? machine_->memory().host(site.subsystem + pru::kSharedRamOffset, 0x3000) : nullptr;
  block_physical_ = site.subsystem + pru::kSharedRamOffset + vl5::kBlock;
  // Dropped first, so a restart that finds no shared memory does not keep a writer on the old
  // block.
  inbox_.reset();
  if (shared_)
    inbox_ = std::make_unique<InboxWriter>(machine_->memory(), shared_ + pru::kInboxControl, vl5::kPacketWords);
  double frequency = vl5::kDefaultFrequency;
  if (machine_ && !machine_->configDocument().empty()) {
    try {
      auto json = nlohmann::json::parse(machine_->configDocument());
      if (auto it = json.find("vl5"); it != json.end() && it->is_object())
        frequency = it->value("conversion_frequency", frequency);
    } catch (const std::exception&) {
      // The machine's configuration reported it already; the default holds.
    }
  }
  // A zero or negative frequency falls back to the default. 1000 Hz gives 1,000,000 ns.
  period_ns_ = frequency > 0 ? 1e9 / frequency : 1e9 / vl5::kDefaultFrequency;
  phase_ns_ = 0;
  fiber_.start(site);
}

void Vl5Firmware::stop() {
  fiber_.stop();
  inbox_.reset();
}

// One code below full scale: 10 V becomes about 9.9997 V. Without the GPIO bank the 5 V range
// applies.
double Vl5Firmware::reference() const {
  const GpioBank* bank = machine_->memory().model<GpioBank>("gpio1");
  const double full_scale = bank && bank->level(vl5::kRangeLine) ? 10.0 : 5.0;
  return full_scale * 32767.0 / 32768.0;
}

void Vl5Firmware::convert(const TickInputs& inputs, std::uint64_t at_ns) {
  std::uint8_t* block = shared_ + vl5::kBlock;
  const AdcConverter converter(vl5::kBits, reference(), CodeFormat::twos_complement);
  std::uint32_t packet[vl5::kPacketWords] = {};
  for (std::uint32_t i = 0; i < vl5::kChannels; ++i) {
    const Conversion conversion = converter.convert(inputs.at(i, at_ns));
    // The upper half of word 0 holds the over-range flags: i = 2 sets bit 18.
    if (conversion.overrange) packet[0] |= 1u << (16 + i);
    const std::uint32_t entry = vl5::kEntries + vl5::kEntrySize * i;
    vl5_word<std::int32_t>(block, entry + 4).store(converter.signedCode(conversion.code), std::memory_order_release);
    // The raw code indexes the channel's table, and the result goes after the flag word.
    const LookupTableReader table(machine_->memory(), block_physical_ + entry, vl5::kBits);
    packet[1 + i] = table.entry(conversion.code);
  }
  packets_.fetch_add(1, std::memory_order_acq_rel);
  if (inbox_) inbox_->write(packet);
  dac_.convert(shared_);
}

void Vl5Firmware::tick(std::uint64_t dt_ns) {
  if (!shared_ || !machine_) return;
  fiber_.tick(dt_ns);
  vl5_word<std::uint32_t>(shared_ + vl5::kBlock, vl5::kPeriod)
      .store(static_cast<std::uint32_t>(std::lround(period_ns_ / vl5::kCycleNs)), std::memory_order_release);
  phase_ns_ += double(dt_ns);
  if (phase_ns_ < period_ns_) return;
  const TickInputs inputs(machine_->analog(), kVl5Inputs, vl5::kChannels);
  const std::uint64_t now = machine_->nowNs();
  unsigned emitted = 0;
  // With a 1,000,000 ns period and a phase of 2,500,000, the first conversion is dated 1,500,000
  // ns ago and the second 500,000. The cap bounds the work of one tick.
  while (phase_ns_ >= period_ns_ && emitted < kMaxPacketsPerTick) {
    phase_ns_ -= period_ns_;
    // The phase left is how long ago this conversion was due.
    convert(inputs, now > phase_ns_ ? now - static_cast<std::uint64_t>(phase_ns_) : 0);
    ++emitted;
  }
  // A clock far ahead (a long pause of the sim thread) does not queue up packets.
  if (phase_ns_ >= period_ns_) phase_ns_ = std::fmod(phase_ns_, period_ns_);
}

}  // namespace sim
