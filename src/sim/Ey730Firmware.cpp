/*
 * Converts two amplifier inputs on a timer and drives the dose session from the samples. For each
 * due conversion tick() calls convert(), which turns currents into volts, codes and table values
 * and writes a packet; then the dose controller samples the primary code, and followSession()
 * publishes its status and steers the beam. That order matters, because the controller reads
 * primary_code_ as convert() left it and a moved beam changes the currents of the next conversion.
 * start() builds these parts afresh, and stop() closes the session and turns the beam off before
 * the inbox goes.
 */
#include "sim/Ey730Firmware.h"

#include <bit>
#include <iterator>

#include "sim/Detector.h"
#include "sim/LookupTableReader.h"
#include "sim/Machine.h"

namespace sim {

namespace {

FirmwareRegistration<Ey730Firmware> ey730_firmware_registration("ey730_pru0");

template <typename T>
std::atomic_ref<T> ey730_word(std::uint8_t* block, std::uint32_t offset) {
  return std::atomic_ref<T>(*reinterpret_cast<T*>(block + offset));
}

// These three tables are indexed by channel, so their order must agree: entry 0 is the primary
// input throughout.
const std::string kEy730Inputs[ey730::kChannels] = {ey730::kPrimaryInput, ey730::kSecondaryInput};
constexpr std::uint32_t kEy730Tables[ey730::kChannels] = {ey730::kTable1, ey730::kTable2};
constexpr std::uint32_t kEy730Codes[ey730::kChannels] = {ey730::kCode1, ey730::kCode2};
// The detector on the mezzanine's two inputs (sim/Detector.h).
constexpr const char* kEy730Detector = "ey730";
// The session's clock is its samples; this only sizes the controller
// stand-in's own tick, which the conversions replace.
constexpr std::uint64_t kEy730SampleNs = 10'000;

}  // namespace

// Both channels share the feedback values and the output limit of half the span; they differ in
// the GPIO lines that select the feedback.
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
  // With 16 bits, for example, the reference would be 32767 steps of span / 65536.
  return AdcConverter(kBits, step * double((1u << (kBits - 1)) - 1), CodeFormat::offset_binary);
}

Ey730Firmware::Ey730Firmware()
    : amplifiers_{ey730::amplifier(0), ey730::amplifier(1)},
      converter_(ey730::converter()),
      pacer_(kMaxPacketsPerTick, true) {}

Ey730Firmware::~Ey730Firmware() = default;

void Ey730Firmware::start(const FirmwareSite& site) {
  attach(site, ey730::kBlock);
  openInbox(ey730::kBlock + ey730::kInboxControl, ey730::kPacketWords);
  pacer_.restart();
  // Dropped before the early return below, so a failed start leaves no parts of an earlier run.
  dose_.reset();
  session_.reset();
  beam_.reset();
  if (!machine_ || !shared_) return;
  const std::uint64_t shared_physical = site.subsystem + pru::kSharedRamOffset;
  dose_ = std::make_unique<DoseControllerFirmware>(*machine_, shared_physical + ey730::kDoseBlock, kEy730SampleNs);
  dose_->setDistributionMode(true);
  // The controller asks for the latest primary code through this callback, so dose_ must not
  // outlive this object.
  dose_->setScaleChannel(block_physical_ + ey730::kTable1, ey730::kBits, [this] { return primary_code_; });
  session_ = std::make_unique<SessionStatusRecord>(
      machine_->memory().host(site.subsystem + SessionStatusRecord::kOffset, SessionStatusRecord::kBytes));
  session_->open();
  // The settings are read from the machine's document when none are held yet, and a restart reuses
  // them.
  if (!beam_settings_) beam_settings_ = ScannedBeam::fromDocument(machine_->configDocument());
  if (beam_settings_) beam_ = std::make_unique<ScannedBeam>(machine_->analog(), *beam_settings_);
}

void Ey730Firmware::stop() {
  if (session_) session_->close();
  if (beam_) beam_->off();
  InboxFirmware::stop();
}

void Ey730Firmware::convert(const TickInputs& inputs, std::uint64_t at_ns) {
  std::uint8_t* block = shared_ + ey730::kBlock;
  PhysicalMemory& memory = machine_->memory();
  // Both channels are taken at the same instant, so a packet describes one moment.
  double currents[ey730::kChannels] = {inputs.at(0, at_ns), inputs.at(1, at_ns)};
  if (auto detector = machine_->detector(kEy730Detector))
    detector->addCurrents(at_ns, pacer_.periodNs() * 1e-9, currents, ey730::kChannels);
  std::uint32_t packet[ey730::kPacketWords] = {};
  for (unsigned k = 0; k < ey730::kChannels; ++k) {
    const double volts = amplifiers_[k].output(currents[k], memory);
    const Conversion conversion = converter_.convert(volts);
    ey730_word<std::uint32_t>(block, kEy730Codes[k]).store(conversion.code, std::memory_order_release);
    // Kept for the dose controller's callback, which asks for it when dose_->sample() runs next.
    if (k == 0) primary_code_ = conversion.code;
    const LookupTableReader table(memory, block_physical_ + kEy730Tables[k], ey730::kBits);
    // The packet carries the entry the channel's table holds for this code, not the code itself.
    packet[k] = static_cast<std::uint32_t>(table.fixedEntry(conversion.code));
  }
  conversions_.fetch_add(1, std::memory_order_acq_rel);
  if (inbox_) inbox_->write(packet);
}

// Returns whether the beam changed, which tells tick() to read the inputs again. The status is
// published first, so it goes out even when no beam is configured.
bool Ey730Firmware::followSession() {
  session_->publish(dose_->sessionStatusWords(), dose_->handoffCount());
  if (!beam_) return false;
  if (!dose_->doseEnabled()) return beam_->off();
  const std::uint32_t spot = dose_->currentPoint();
  const auto middle = [this, spot](std::uint32_t low, std::uint32_t high) -> std::optional<double> {
    const std::optional<std::uint32_t> a = dose_->rowCell(spot, low);
    const std::optional<std::uint32_t> b = dose_->rowCell(spot, high);
    if (!a || !b) return std::nullopt;
    // The cells hold raw float bits. The spot is aimed at the middle of its limits: -2.0 and 4.0
    // give 1.0.
    return (double(std::bit_cast<float>(*a)) + double(std::bit_cast<float>(*b))) / 2.0;
  };
  const std::optional<double> x = middle(ey730::kSpotXMin, ey730::kSpotXMax);
  const std::optional<double> y = middle(ey730::kSpotYMin, ey730::kSpotYMax);
  // A spot without a row has no position to aim at.
  if (!x || !y) return beam_->off();
  return beam_->aim(*x, *y);
}

void Ey730Firmware::tick(std::uint64_t dt_ns) {
  if (!shared_ || !machine_) return;
  const unsigned due =
      pacer_.advanceOnTimer(machine_->memory(), ey730::kTimer, dt_ns, shared_ + ey730::kBlock + ey730::kPeriod);
  if (due == 0) return;
  std::optional<TickInputs> inputs;
  // The inputs are set up once for the tick and rebuilt after a beam move; the optional allows
  // that replacement in place.
  inputs.emplace(machine_->analog(), kEy730Inputs, ey730::kChannels);
  const std::uint64_t now = machine_->tickNs();
  for (unsigned i = 0; i < due; ++i) {
    // A full ring puts the conversions off until the program has read: each
    // packet is then converted as it is written, so that the packets in the
    // ring stay all the program's sample clock has to count on.
    if (inbox_ && inbox_->full() && pacer_.defer(due - i)) break;
    convert(*inputs, pacer_.conversionTime(i, due, now));
    if (!dose_) continue;
    dose_->sample();
    // The conversions after a move of the beam take its new currents.
    if (followSession()) inputs.emplace(machine_->analog(), kEy730Inputs, ey730::kChannels);
  }
}

}  // namespace sim
