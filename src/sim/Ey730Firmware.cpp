#include "sim/Ey730Firmware.h"

#include <iterator>

#include "sim/LookupTableReader.h"
#include "sim/Machine.h"

namespace sim {

namespace {

FirmwareRegistration<Ey730Firmware> ey730_firmware_registration("ey730_pru0");

template <typename T>
std::atomic_ref<T> ey730_word(std::uint8_t* block, std::uint32_t offset) {
  return std::atomic_ref<T>(*reinterpret_cast<T*>(block + offset));
}

const std::string kEy730Inputs[ey730::kChannels] = {ey730::kPrimaryInput, ey730::kSecondaryInput};
constexpr std::uint32_t kEy730Tables[ey730::kChannels] = {ey730::kTable1, ey730::kTable2};
constexpr std::uint32_t kEy730Codes[ey730::kChannels] = {ey730::kCode1, ey730::kCode2};

}  // namespace

TransimpedanceAmplifier ey730::amplifier(unsigned channel) {
  std::vector<TransimpedanceAmplifier::SelectLine> lines =
      channel == 0 ? std::vector<TransimpedanceAmplifier::SelectLine>{{"gpio1", 12}, {"gpio0", 26}}
                   : std::vector<TransimpedanceAmplifier::SelectLine>{{"gpio0", 27}, {"gpio1", 17}};
  return TransimpedanceAmplifier(std::vector<double>(std::begin(kFeedbackOhms), std::end(kFeedbackOhms)), kSpan / 2,
                                 std::move(lines));
}

AdcConverter ey730::converter() {
  // The reference is the voltage of the largest positive code, one step
  // below half the span.
  const double step = kSpan / double(1u << kBits);
  return AdcConverter(kBits, step * double((1u << (kBits - 1)) - 1), CodeFormat::offset_binary);
}

Ey730Firmware::Ey730Firmware()
    : amplifiers_{ey730::amplifier(0), ey730::amplifier(1)},
      converter_(ey730::converter()),
      pacer_(kMaxPacketsPerTick) {}

void Ey730Firmware::start(const FirmwareSite& site) {
  attach(site, ey730::kBlock);
  openInbox(ey730::kBlock + ey730::kInboxControl, ey730::kPacketWords);
  pacer_.restart();
}

void Ey730Firmware::convert(const TickInputs& inputs, std::uint64_t at_ns) {
  std::uint8_t* block = shared_ + ey730::kBlock;
  PhysicalMemory& memory = machine_->memory();
  std::uint32_t packet[ey730::kPacketWords] = {};
  for (unsigned k = 0; k < ey730::kChannels; ++k) {
    const double volts = amplifiers_[k].output(inputs.at(k, at_ns), memory);
    const Conversion conversion = converter_.convert(volts);
    ey730_word<std::uint32_t>(block, kEy730Codes[k]).store(conversion.code, std::memory_order_release);
    const LookupTableReader table(memory, block_physical_ + kEy730Tables[k], ey730::kBits);
    packet[k] = static_cast<std::uint32_t>(table.fixedEntry(conversion.code));
  }
  conversions_.fetch_add(1, std::memory_order_acq_rel);
  if (inbox_) inbox_->write(packet);
}

void Ey730Firmware::tick(std::uint64_t dt_ns) {
  if (!shared_ || !machine_) return;
  const unsigned due =
      pacer_.advanceOnTimer(machine_->memory(), ey730::kTimer, dt_ns, shared_ + ey730::kBlock + ey730::kPeriod);
  if (due == 0) return;
  const TickInputs inputs(machine_->analog(), kEy730Inputs, ey730::kChannels);
  const std::uint64_t now = machine_->nowNs();
  for (unsigned i = 0; i < due; ++i) convert(inputs, pacer_.conversionTime(i, due, now));
}

}  // namespace sim
