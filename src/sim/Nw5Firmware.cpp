/*
 * Simulates a current input: an amplifier with switchable feedback resistors, a converter and a
 * lookup table that turns each code into a word for the inbox. The tick asks the pacer how many
 * conversions are due and runs convert() for each at its own time within the tick. The start
 * attaches to the shared memory and opens the inbox before anything is converted, then reads
 * optional resistance errors from the machine's configuration.
 */
#include "sim/Nw5Firmware.h"

#include <iterator>
#include <nlohmann/json.hpp>

#include "sim/LookupTableReader.h"
#include "sim/Machine.h"
#include "std/logging.h"

namespace sim {

namespace {

FirmwareRegistration<Nw5Firmware> nw5_firmware_registration("nw5_pru0");

template <typename T>
std::atomic_ref<T> nw5_word(std::uint8_t* block, std::uint32_t offset) {
  return std::atomic_ref<T>(*reinterpret_cast<T*>(block + offset));
}

}  // namespace

TransimpedanceAmplifier nw5::amplifier() {
  return TransimpedanceAmplifier(std::vector<double>(std::begin(kFeedbackOhms), std::end(kFeedbackOhms)), kReference,
                                 {{"gpio1", 1}, {"gpio1", 0}, {"gpio1", 29}});
}

Nw5Firmware::Nw5Firmware()
    : amplifier_(nw5::amplifier()),
      converter_(nw5::kBits, nw5::kReference, CodeFormat::twos_complement),
      pacer_(kMaxPacketsPerTick) {}

void Nw5Firmware::start(const FirmwareSite& site) {
  attach(site, nw5::kBlock);
  openInbox(pru::kInboxControl, 1);
  pacer_.restart();
  if (!machine_ || machine_->configDocument().empty()) return;
  nlohmann::json json;
  try {
    json = nlohmann::json::parse(machine_->configDocument());
  } catch (const std::exception&) {
    return;  // the machine's configuration reported it already
  }
  const auto section = json.is_object() ? json.find("nw5") : json.end();
  if (section == json.end() || !section->is_object() || !section->contains("resistance_errors")) return;
  try {
    const nlohmann::json& errors = section->at("resistance_errors");
    // Errors are applied one by one, so those before an unreadable entry remain in force when the
    // exception is logged. Entries beyond the known ranges are ignored.
    for (unsigned range = 0; range < errors.size(); ++range) setResistanceError(range, errors.at(range).get<double>());
  } catch (const std::exception& error) {
    LOG("Error: sim/machine.json nw5 resistance_errors not taken: ", error.what());
  }
}

// The errors are atomic, so they can be changed while the simulation converts.
void Nw5Firmware::setResistanceError(unsigned range, double fraction) {
  if (range < std::size(resistance_errors_)) resistance_errors_[range].store(fraction);
}

// The error is a fraction: 0.02 on 10000 ohms gives 10200. A range without a stored error counts
// as exact.
double Nw5Firmware::resistanceOhms(unsigned range) const {
  const double error = range < std::size(resistance_errors_) ? resistance_errors_[range].load() : 0.0;
  return amplifier_.feedbackOhms(range) * (1.0 + error);
}

// The range is read from the GPIO lines for every conversion, so a switch takes effect with the
// next one.
void Nw5Firmware::convert(double amperes) {
  std::uint8_t* block = shared_ + nw5::kBlock;
  PhysicalMemory& memory = machine_->memory();
  const unsigned range = amplifier_.rangeIndex(memory);
  // A resistance off by its error scales the output as a current would.
  const double factor = resistanceOhms(range) / amplifier_.feedbackOhms(range);
  const double volts = amplifier_.output(amperes * factor, range);
  const Conversion conversion = converter_.convert(volts);
  nw5_word<std::uint16_t>(block, nw5::kCode).store(static_cast<std::uint16_t>(conversion.code),
                                                   std::memory_order_release);
  const LookupTableReader table(memory, block_physical_ + nw5::kTable, nw5::kBits);
  const auto word = static_cast<std::uint32_t>(table.fixedEntry(conversion.code));
  conversions_.fetch_add(1, std::memory_order_acq_rel);
  // The inbox gets the table's word, while the block holds the raw code. Without an inbox the
  // conversion still counts.
  if (inbox_) inbox_->write(&word);
}

void Nw5Firmware::tick(std::uint64_t dt_ns) {
  if (!shared_ || !machine_) return;
  const unsigned due = pacer_.advanceOnTimer(machine_->memory(), nw5::kTimer, dt_ns, shared_ + nw5::kBlock + nw5::kPeriod);
  if (due == 0) return;
  const std::string input = nw5::kInput;
  const TickInputs inputs(machine_->analog(), &input, 1);
  const std::uint64_t now = machine_->tickNs();
  // Spreads the conversions over the tick, so a changing input is sampled at different times and
  // not repeatedly at its end.
  for (unsigned i = 0; i < due; ++i) convert(inputs.at(0, pacer_.conversionTime(i, due, now)));
}

}  // namespace sim
