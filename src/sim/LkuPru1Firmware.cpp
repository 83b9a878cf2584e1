/*
 * Adds a simple beam model to a fiber ring firmware. tickBeam lets the current follow a command
 * voltage with a lag, drains a charge while the beam runs, and drives current, charge and
 * compliance onto analog channels. The VL70 instrument that start may place on the ring is
 * configured with those same channels as inputs. Each tick moves the beam before the ring, so the
 * ring works on the new values.
 */
#include "sim/LkuPru1Firmware.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "sim/Machine.h"
#include "sim/MachineSection.h"
#include "sim/PruContract.h"
#include "sim/VL70Instrument.h"

namespace sim {

namespace {

FirmwareRegistration<LkuPru1Firmware> lku_pru1_registration("lku_pru1");

constexpr std::uint64_t kLkuPru1SliceNs = 1000000;
constexpr std::uint8_t kLkuVl70Address = 1;

// The offset must be a multiple of four for the atomic access. The release order makes earlier
// writes visible to a reader that loads the word with acquire.
void lku_store_word(std::uint8_t* shared, std::uint32_t offset, std::uint32_t value) {
  std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(shared + offset))
      .store(value, std::memory_order_release);
}

// A missing, non-numeric, infinite, zero or negative value gives the fallback. lag_ms depends on
// this, as tickBeam divides by it.
double lku_positive(const nlohmann::json& section, const char* key, double fallback) {
  const auto it = section.find(key);
  if (it == section.end() || !it->is_number()) return fallback;
  const double value = it->get<double>();
  return std::isfinite(value) && value > 0 ? value : fallback;
}

// The accelerator's interface as the room's loop finds it.
nlohmann::json lku_default_vl70() {
  return {{"kind", "vl70"},
          {"address", kLkuVl70Address},
          {"name", "tku_vl70"},
          {"inputs", {lku_pru1::kCurrent, lku_pru1::kChargeRemaining, "", lku_pru1::kCompliance}},
          {"digital_inputs",
           {"accelerator/beam_enable", "accelerator/beam_ok", "accelerator/beam_energy_frequency",
            "accelerator/beam_stop_in", "accelerator/beam_stop_out", "accelerator/room_selected",
            "accelerator/soft_fault", "accelerator/hard_fault"}}};
}

// Whether the machine file gives the loop's line itself.
bool lku_line_configured(const std::string& document) {
  const auto fiber = machine_section(document, "fiber");
  // Each level is checked before it is indexed, because indexing a const JSON object by an absent
  // key is undefined.
  return fiber && fiber->is_object() && fiber->contains("lku_pru1") && (*fiber)["lku_pru1"].is_object() &&
         (*fiber)["lku_pru1"].contains("loop_1");
}

}  // namespace

lku_pru1::BeamSettings lku_pru1::BeamSettings::fromDocument(const std::string& document) {
  BeamSettings settings;
  const auto section = machine_section(document, "lku beam");
  if (!section || !section->is_object()) return settings;
  settings.lag_ms = lku_positive(*section, "lag_ms", settings.lag_ms);
  settings.full_charge_volts = lku_positive(*section, "full_charge_volts", settings.full_charge_volts);
  settings.charge_per_volt_second = lku_positive(*section, "charge_per_volt_second", settings.charge_per_volt_second);
  settings.compliance_per_volt = lku_positive(*section, "compliance_per_volt", settings.compliance_per_volt);
  return settings;
}

LkuPru1Firmware::LkuPru1Firmware() : FiberRingFirmware(lku_pru1::kRingBlock, 1, "lku_pru1") {}
LkuPru1Firmware::~LkuPru1Firmware() = default;

void LkuPru1Firmware::start(const FirmwareSite& site) {
  // The base class starts first, since port(0) is asked for below.
  FiberRingFirmware::start(site);
  world_ = nullptr;
  shared_ = nullptr;
  instrument_.reset();
  since_slice_ns_ = 0;
  core_ = site.core;
  if (!site.machine) return;
  Machine& machine = *site.machine;
  const std::string& document = machine.configDocument();
  world_ = &machine.analog();
  shared_ = machine.memory().host(site.subsystem + pru::kSharedRamOffset, lku_pru1::kPeriodWord + 4);
  beam_ = lku_pru1::BeamSettings::fromDocument(document);
  period_counts_ = lku_pru1::kDefaultPeriodCounts;
  if (const auto section = machine_section(document, "lku pru1"); section && section->is_object())
    period_counts_ = section->value("period_counts", period_counts_);
  current_.store(0.0);
  // The beam starts with no current and a full charge.
  charge_.store(beam_.full_charge_volts);
  // The default instrument is added only if the machine file does not describe this loop itself,
  // which avoids two sets of instruments on one line.
  if (FiberRingPort* line = port(0); line && !lku_line_configured(document)) {
    // The cast is unchecked and relies on the kind "vl70" producing a VL70Instrument. A null
    // result is tolerated below.
    instrument_ = std::static_pointer_cast<VL70Instrument>(
        FiberInstrumentRegistry::make("vl70", machine, lku_default_vl70()));
    if (instrument_) line->addInstrument(instrument_);
  }
  // A step of zero time leaves the current at 0 and puts the starting values on the channels
  // before the first real tick.
  tickBeam(0);
}

void LkuPru1Firmware::stop() {
  FiberRingFirmware::stop();
  instrument_.reset();
}

void LkuPru1Firmware::tick(std::uint64_t dt_ns) {
  tickBeam(dt_ns);
  FiberRingFirmware::tick(dt_ns);
  // Without shared RAM the beam and the ring still run; only the cycle and period words are
  // skipped.
  if (!shared_) return;
  since_slice_ns_ += dt_ns;
  // Whole milliseconds are used up one at a time and the rest waits for the next tick. Core 1
  // records 2100 per slice.
  for (; since_slice_ns_ >= kLkuPru1SliceNs; since_slice_ns_ -= kLkuPru1SliceNs) {
    // A time slice of about 10 us, as the other images keep their cycle words.
    CycleWords(shared_, core_).record(2000 + 100 * core_);
    lku_store_word(shared_, lku_pru1::kPeriodWord, period_counts_);
  }
}

void LkuPru1Firmware::tickBeam(std::uint64_t dt_ns) {
  if (!world_) return;
  const double command = world_->input(lku_pru1::kCommand);
  const double dt_s = static_cast<double>(dt_ns) * 1e-9;
  double current = current_.load();
  // This is the exact solution of a first-order lag for a constant command, so two short steps
  // give the same current as one long step. With a lag of 10 ms, a 10 ms step from 0 towards 5 V
  // reaches about 3.16 V.
  current += (command - current) * (1.0 - std::exp(-dt_s * 1000.0 / beam_.lag_ms));
  double charge = charge_.load();
  // A command of zero or less refills the charge at once, even while the current is still dying
  // away.
  if (command <= 0.0) {
    charge = beam_.full_charge_volts;
  } else {
    // The inner limit stops a negative current from adding charge, the outer one stops at empty.
    // At 2 V and 0.5 per volt-second, 0.1 s takes off 0.1 V.
    charge = std::max(0.0, charge - std::max(0.0, current) * beam_.charge_per_volt_second * dt_s);
  }
  current_.store(current);
  charge_.store(charge);
  world_->drive(lku_pru1::kCurrent, current);
  world_->drive(lku_pru1::kChargeRemaining, charge);
  world_->drive(lku_pru1::kCompliance, current * beam_.compliance_per_volt);
}

}  // namespace sim
