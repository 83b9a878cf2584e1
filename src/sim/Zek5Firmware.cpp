/*
 * Turns elapsed simulated time into periodic conversions of analog inputs and hands the results
 * over through shared memory. start() attaches to the block and builds the converter and the DAC;
 * until it has run, tick() has nothing to work on. tick() adds time to a phase and, for the full
 * periods in it up to a limit, has convert() read the inputs, put the codes through lookup tables,
 * write a packet to the inbox and run the DAC.
 */
#include "sim/Zek5Firmware.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <nlohmann/json.hpp>

#include "sim/LookupTableReader.h"
#include "sim/Machine.h"

namespace sim {

namespace {

FirmwareRegistration<Zek5Firmware> zek5_firmware_registration("zek5_pru1");

// Fields of the block may be accessed from elsewhere at the same time, so they are reached as
// atomics; the offset must respect T's alignment, which atomic_ref requires.
template <typename T>
std::atomic_ref<T> zek5_word(std::uint8_t* block, std::uint32_t offset) {
  return std::atomic_ref<T>(*reinterpret_cast<T*>(block + offset));
}

// Index i feeds packet word 1 + i, so the order here is the channel order.
const std::string kZek5Inputs[zek5::kChannels] = {"zek5/in1", "zek5/in2", "zek5/in3", "zek5/in4",
                                                  "zek5/in5", "zek5/in6", "zek5/in7", "zek5/in8"};

}  // namespace

void Zek5Firmware::start(const FirmwareSite& site) {
  attach(site, zek5::kBlock);
  inbox_words_ = 0;
  // The spike rate starts from its present value, so a rate set earlier holds unless the
  // configuration gives another.
  double frequency = 100000.0, range = 12.0, spikes = spike_rate_.load();
  if (machine_ && !machine_->configDocument().empty()) {
    try {
      auto json = nlohmann::json::parse(machine_->configDocument());
      if (auto it = json.find("zek5"); it != json.end() && it->is_object()) {
        frequency = it->value("conversion_frequency", frequency);
        range = it->value("input_range", range);
        spikes = it->value("spike_rate", spikes);
      }
    } catch (const std::exception&) {
      // The machine's configuration reported it already; the defaults hold.
    }
  }
  configured_period_ns_ = frequency > 0 ? 1e9 / frequency : 10000.0;
  converter_ = std::make_unique<AdcConverter>(zek5::kBits, range > 0 ? range : 12.0, CodeFormat::twos_complement);
  dac_ = std::make_unique<DacService>(DacService::Layout{zek5::kDacBlocks, zek5::kDacUpdate, zek5::kChannels, false});
  // The pointer below has an empty owner, so dropping the last copy never deletes the world.
  if (machine_) {
    // The world belongs to the machine, which outlives its running firmware.
    std::shared_ptr<AnalogWorld> world(std::shared_ptr<void>(), &machine_->analog());
    for (std::uint32_t i = 0; i < zek5::kChannels; ++i)
      dac_->loopBack(i, world, "zek5/out" + std::to_string(i + 1),
                     [](std::int32_t code) { return code * 10.0 / 32767.0; });
  }
  spike_rate_.store(spikes >= 0 ? spikes : 0.0);
  phase_ns_ = 0;
  spike_phase_ = 0;
}

double Zek5Firmware::conversionPeriodNs() const {
  if (!shared_) return configured_period_ns_;
  const std::uint32_t threshold =
      zek5_word<std::uint32_t>(shared_ + zek5::kBlock, zek5::kThreshold).load(std::memory_order_acquire);
  // A zero threshold means none is set: the configured period applies, 10000 ns at 100000
  // conversions per second.
  return threshold ? threshold * zek5::kCycleNs / 1.5 : configured_period_ns_;
}

// Needs shared_, machine_ and converter_ to be set; tick() checks them before calling.
void Zek5Firmware::convert(const TickInputs& inputs, std::uint64_t at_ns) {
  std::uint8_t* block = shared_ + zek5::kBlock;
  const std::uint32_t active =
      std::min<std::uint32_t>(zek5_word<std::uint8_t>(block, zek5::kActiveCount).load(std::memory_order_acquire),
                              zek5::kChannels);
  // The packet length follows the active count, so a changed count opens the inbox anew. The zero
  // from start() forces this on the first conversion.
  if (!inbox_ || inbox_words_ != active + 1) {
    openInbox(pru::kInboxControl, static_cast<std::uint16_t>(active + 1));
    inbox_words_ = active + 1;
  }
  std::uint32_t packet[1 + zek5::kChannels] = {};
  for (std::uint32_t i = 0; i < active; ++i) {
    const Conversion conversion = converter_->convert(inputs.at(i, at_ns));
    // Overrange flags fill word 0 from bit 16 up: index 2 sets 0x40000.
    if (conversion.overrange) packet[0] |= 1u << (16 + i);
    const std::uint32_t entry = zek5::kEntries + zek5::kEntrySize * i;
    zek5_word<std::int32_t>(block, entry + 4).store(converter_->signedCode(conversion.code), std::memory_order_release);
    const LookupTableReader table(machine_->memory(), block_physical_ + entry, zek5::kBits);
    packet[1 + i] = static_cast<std::uint32_t>(table.fixedEntry(conversion.code));
  }
  packets_.fetch_add(1, std::memory_order_acq_rel);
  inbox_->write(packet);
  if (dac_) dac_->convert(shared_);
}

void Zek5Firmware::tick(std::uint64_t dt_ns) {
  if (!shared_ || !machine_ || !converter_) return;
  std::uint8_t* block = shared_ + zek5::kBlock;
  const double period_ns = conversionPeriodNs();
  zek5_word<std::uint32_t>(block, zek5::kPeriod)
      .store(static_cast<std::uint32_t>(std::lround(period_ns / zek5::kCycleNs)), std::memory_order_release);
  // Injected spikes: conversions whose period ran long, counted as the firmware does.
  spike_phase_ += spike_rate_.load() * double(dt_ns) * 1e-9;
  if (spike_phase_ >= 1.0) {
    const auto spikes = static_cast<std::uint32_t>(spike_phase_);
    spike_phase_ -= spikes;
    zek5_word<std::uint32_t>(block, zek5::kSpikes).fetch_add(spikes, std::memory_order_acq_rel);
  }
  phase_ns_ += double(dt_ns);
  if (phase_ns_ < period_ns) return;
  const TickInputs inputs(machine_->analog(), kZek5Inputs, zek5::kChannels);
  const std::uint64_t now = machine_->nowNs();
  unsigned emitted = 0;
  // With a phase of 25000 ns and a period of 10000, conversions are placed 15000 and 5000 ns
  // before now, and 5000 ns remain, if the limit allows two packets.
  while (phase_ns_ >= period_ns && emitted < kMaxPacketsPerTick) {
    phase_ns_ -= period_ns;
    // The phase left is how long ago this conversion was due.
    convert(inputs, now > phase_ns_ ? now - static_cast<std::uint64_t>(phase_ns_) : 0);
    ++emitted;
  }
  // A clock far ahead (a long pause of the sim thread) does not queue up packets.
  if (phase_ns_ >= period_ns) phase_ns_ = std::fmod(phase_ns_, period_ns);
}

}  // namespace sim
