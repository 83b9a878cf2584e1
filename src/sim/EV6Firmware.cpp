/*
 * Turns simulated analog inputs into 20-bit codes, looks up a table entry for each and sends the
 * packet to the inbox. start() maps the shared RAM and sets up the session controller; convert()
 * then does one conversion and steps the controller, with the first channel's entry as the charge
 * of the sample. Charge and target are floats kept as raw bits in shared words. When the mapping
 * fails, block_, inbox_ and controller_ stay empty.
 */
#include "sim/EV6Firmware.h"

#include <bit>
#include <cmath>

#include "sim/LookupTableReader.h"
#include "sim/Machine.h"

namespace sim {

namespace {

FirmwareRegistration<EV6Firmware> ev6_firmware_registration("ev6_pru0");

constexpr std::uint32_t kEV6CodeBits = 20;
// The range lines: bit 0 on gpio0 31, bit 1 on gpio1 28, bit 2 on gpio0 30.
constexpr DDC112Firmware::RangeLine kEV6RangeLines[3] = {{"gpio0", 31}, {"gpio1", 28}, {"gpio0", 30}};

}  // namespace

// The chip converts on both edges of the timer output.
EV6Firmware::EV6Firmware() : DDC112Firmware("dmtimer5", 2.0, kPeriod, kEV6RangeLines) {}

std::string EV6Firmware::inputName(unsigned i) { return "ev6_channel_" + std::to_string(i + 1); }

std::string EV6Firmware::gainErrorName(unsigned i) { return inputName(i) + "_gain_error"; }

void EV6Firmware::start(const FirmwareSite& site) {
  machine_ = site.machine;
  shared_physical_ = site.subsystem + pru::kSharedRamOffset;
  std::uint8_t* shared = machine_ ? machine_->memory().host(shared_physical_, kBlock + kPeriod + 4) : nullptr;
  block_ = shared ? shared + kBlock : nullptr;
  inbox_.reset();
  if (shared) inbox_ = std::make_unique<InboxWriter>(machine_->memory(), shared + pru::kInboxControl, kPacketWords);
  next_ns_ = 0;
  startController();
}

void EV6Firmware::stop() { inbox_.reset(); }

float EV6Firmware::loadFloat(std::uint32_t offset) const { return std::bit_cast<float>(controller_->load32(offset)); }

void EV6Firmware::storeFloat(std::uint32_t offset, float value) {
  controller_->store32(offset, std::bit_cast<std::uint32_t>(value));
}

void EV6Firmware::startController() {
  // Dropped first, so a start without machine or block leaves no controller and convert() skips
  // the session step.
  controller_.reset();
  if (!machine_ || !block_) return;
  controller_ = std::make_unique<ControllerFirmware>(machine_->memory(), shared_physical_ + kControllerBlock, 0);
  // Without control points a session is the one point of the target.
  controller_->setEmptySessionPoints(1);
  controller_->setActiveWork([this] {
    // The row's target goes in before the charge is added, so the finish test sees the current
    // point's target.
    loadRowTarget();
    storeFloat(kAccumulated, loadFloat(kAccumulated) + scale_entry_);
  });
  // The sum is cleared here by the reset work and not between points, so row targets are compared
  // with a running total: with 10 and 25, the second point ends after 15 more.
  controller_->setPointFinished(
      [this](std::uint32_t, std::uint32_t) { return loadFloat(kAccumulated) >= loadFloat(kPointTarget); });
  controller_->setResetWork([this] { storeFloat(kAccumulated, 0.0f); });
  controller_->setSampleEnd([this] {
    for (std::uint32_t record : {kInGate, kInSafety, kInPointStart}) {
      const std::uint32_t mask = controller_->load32(record);
      // Previous state first, then the masked new one, or the edge would be lost.
      controller_->store32(record + 8, controller_->load32(record + 4));
      controller_->store32(record + 4, machine_->pruInputWord() & mask);
    }
    const bool active = controller_->state() == ControllerFirmware::kActive;
    for (std::uint32_t record : {kOutPointStarted, kOutPointDone, kOutQPulse}) controller_->store32(record + 4, 0);
    controller_->store32(kOutDoseEnable + 4, active ? 1u : 0u);
  });
}

void EV6Firmware::loadRowTarget() {
  const TableFirmware& table = controller_->table();
  // Without a usable row the target already in the block stays in force.
  if (table.byte(TableFirmware::kMapped) == 0 || table.word(TableFirmware::kBlockPhysical) == 0 ||
      table.word(TableFirmware::kColumnCount) <= kColumnPointTarget)
    return;
  const std::uint32_t point = controller_->pointsDone();
  if (point >= table.word(TableFirmware::kRowCount)) return;
  const std::uint32_t target = table.cell(point, kColumnPointTarget);
  // Compared as raw bits; the cell already holds the float's pattern.
  if (controller_->load32(kPointTarget) != target) controller_->store32(kPointTarget, target);
}

void EV6Firmware::convert(std::uint64_t start_ns, std::uint64_t period_ns) {
  const double full_scale_pc = fullScaleCharge(rangeIndex());
  std::uint32_t packet[kPacketWords] = {};
  for (unsigned i = 0; i < kChannels; ++i) {
    double code = std::round(scaledCode(inputName(i), start_ns, period_ns, full_scale_pc));
    // Not a number converts as 0; the clip keeps the code in 20 bits.
    if (!(code > 0.0)) code = 0.0;
    if (code > kFullScaleCode) {
      // Word 0 collects the over-range bits: channel index 2 adds 4. A code equal to full scale
      // does not count as over range.
      packet[0] |= 1u << i;
      code = kFullScaleCode;
    }
    const auto clipped = static_cast<std::uint32_t>(code);
    store(kRecordStride * i + kCode, clipped);
    const LookupTableReader table(machine_->memory(), shared_physical_ + kBlock + kRecordStride * i + kTableAddress,
                                  kEV6CodeBits);
    packet[i + 1] = table.entry(clipped);
  }
  if (inbox_) inbox_->write(packet);
  if (controller_) {
    // Set before sample(), whose active work adds it to the accumulated charge.
    scale_entry_ = std::bit_cast<float>(packet[1]);
    controller_->sample();
  }
}

}  // namespace sim
