#include "sim/Nz5Firmware.h"

#include <iterator>

#include "pru/SharedWord.h"
#include "sim/LookupTableReader.h"
#include "sim/Machine.h"

namespace sim {

namespace {

FirmwareRegistration<Nz5Firmware> nz5_firmware_registration("nz5_pru0");

constexpr std::uint64_t kNz5StepNs = static_cast<std::uint64_t>(nz5::kPeriodCycles * nz5::kCycleNs);

}  // namespace

TransimpedanceAmplifier nz5::amplifier() {
  return TransimpedanceAmplifier(std::vector<double>(std::begin(kFeedbackOhms), std::end(kFeedbackOhms)), kReference,
                                 {{"gpio0", 27}, {"gpio0", 11}, {"gpio1", 17}});
}

Nz5Firmware::Nz5Firmware()
    : amplifier_(nz5::amplifier()), converter_(nz5::kBits, nz5::kReference, CodeFormat::twos_complement) {}

void Nz5Firmware::start(const FirmwareSite& site) {
  attach(site, nz5::kBlock);
  block_ = shared_ ? shared_ + nz5::kBlock : nullptr;
  openInbox(nz5::kBlock + nz5::kInboxControl, 1);
  phase_ns_ = 0;
}

void Nz5Firmware::convert(unsigned range, double amperes) {
  PhysicalMemory& memory = machine_->memory();
  const double volts = amplifier_.output(amperes, range);
  const Conversion conversion = converter_.convert(volts);
  ::pru::shared_word<std::uint32_t>(block_, nz5::kCode).store(conversion.code, std::memory_order_release);
  const LookupTableReader table(memory, block_physical_ + nz5::kTable, nz5::kBits);
  const auto word = static_cast<std::uint32_t>(table.fixedEntry(conversion.code));
  conversions_.fetch_add(1, std::memory_order_acq_rel);
  if (inbox_) inbox_->write(&word);
}

void Nz5Firmware::tick(std::uint64_t dt_ns) {
  if (!block_ || !machine_) return;
  ::pru::shared_word<std::uint32_t>(block_, nz5::kPeriod).store(nz5::kPeriodCycles, std::memory_order_release);
  phase_ns_ += dt_ns;
  // The lines are read once a tick: a range change shows within a millisecond.
  const unsigned range = amplifier_.rangeIndex(machine_->memory());
  if (phase_ns_ < kNz5StepNs) return;
  const std::string input = nz5::kInput;
  const TickInputs inputs(machine_->analog(), &input, 1);
  const std::uint64_t now = machine_->tickNs();
  unsigned emitted = 0;
  while (phase_ns_ >= kNz5StepNs && emitted < kMaxPacketsPerTick) {
    phase_ns_ -= kNz5StepNs;
    // The phase left is how long ago this conversion was due.
    convert(range, inputs.at(0, now > phase_ns_ ? now - phase_ns_ : 0));
    ++emitted;
  }
  // A clock far ahead (a long pause of the sim thread) does not queue up packets.
  phase_ns_ %= kNz5StepNs;
}

}  // namespace sim
