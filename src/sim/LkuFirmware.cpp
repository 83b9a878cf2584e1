/*
 * Runs a ControllerFirmware on a block of the PRU shared RAM and connects it to the simulated
 * machine. start maps the memory, finds the GPIO bank and builds the controller from the
 * configured rate. tick keeps the core's cycle words and advances the controller, which calls back
 * into sampleEnd. There two GPIO inputs are copied into their records and the controller's state
 * is turned into two output records.
 */
#include "sim/LkuFirmware.h"

#include <algorithm>
#include <stdexcept>

#include "sim/GpioBank.h"
#include "sim/Machine.h"
#include "sim/MachineSection.h"
#include "sim/PruContract.h"

namespace sim {

namespace {

FirmwareRegistration<LkuFirmware> lku_firmware_registration("lku_pru0");

constexpr std::uint64_t kLkuSliceNs = 1000000;

}  // namespace

// Starts from the defaults and replaces only what the section gives. A sample_us of 2.5 becomes
// 2500 ns; 0.5 is ignored and the default stays. A samples_per_point of 0 is raised to 1.
lku::Rate lku::Rate::fromDocument(const std::string& document) {
  Rate rate;
  const auto section = machine_section(document, "lku controller");
  if (!section || !section->is_object()) return rate;
  // A period below 1 us would make the real-time clock play a million
  // samples a second; at least one sample per point.
  const double sample_us = section->value("sample_us", static_cast<double>(rate.sample_ns) / 1000.0);
  if (sample_us >= 1.0) rate.sample_ns = static_cast<std::uint64_t>(sample_us * 1000.0);
  rate.samples_per_point = std::max<std::uint32_t>(1, section->value("samples_per_point", rate.samples_per_point));
  return rate;
}

LkuFirmware::LkuFirmware() = default;
LkuFirmware::~LkuFirmware() = default;

void LkuFirmware::start(const FirmwareSite& site) {
  machine_ = site.machine;
  core_ = site.core;
  // Everything is cleared first, so a repeated start carries nothing over, and without a machine
  // tick finds no memory and returns.
  controller_.reset();
  shared_ = nullptr;
  inputs_ = nullptr;
  since_slice_ns_ = 0;
  if (!machine_) return;
  const std::uint64_t shared_physical = site.subsystem + pru::kSharedRamOffset;
  shared_ = machine_->memory().host(shared_physical, lku::kBlock + lku::kOutPointDone + 8);
  try {
    inputs_ = gpio_line(*machine_, "gpio2/0").bank;
  } catch (const std::invalid_argument&) {
    inputs_ = nullptr;  // a machine without the bank: both inputs read low
  }
  const lku::Rate rate = lku::Rate::fromDocument(machine_->configDocument());
  controller_ =
      std::make_unique<ControllerFirmware>(machine_->memory(), shared_physical + lku::kBlock, rate.sample_ns);
  controller_->setSamplesPerPoint(rate.samples_per_point);
  // The callback captures this, which holds because the controller is owned here and dropped in
  // stop.
  controller_->setSampleEnd([this] { sampleEnd(); });
}

void LkuFirmware::stop() { controller_.reset(); }

void LkuFirmware::tick(std::uint64_t dt_ns) {
  if (!shared_ || !controller_) return;
  // The core's cycle words, one time slice a millisecond, as every image keeps them.
  since_slice_ns_ += dt_ns;
  // The remainder carries over: three ticks of 0.4 ms record one slice and leave 0.2 ms.
  for (; since_slice_ns_ >= kLkuSliceNs; since_slice_ns_ -= kLkuSliceNs) CycleWords(shared_, core_).record(2000);
  controller_->tick(dt_ns);
}

void LkuFirmware::sampleEnd() {
  followInput(lku::kInGate, inputs_, lku::kTriggerLine);
  followInput(lku::kInPointStart, inputs_, lku::kRunLine);
  const std::uint16_t state = controller_->state();
  driveOutput(lku::kOutPointStarted, state == ControllerFirmware::kActive);
  driveOutput(lku::kOutPointDone, state == ControllerFirmware::kComplete);
}

void LkuFirmware::followInput(std::uint32_t record, GpioBank* bank, unsigned line) {
  const std::uint32_t level = bank && bank->level(line) ? 1u : 0u;
  const std::uint32_t mask = controller_->load32(record + lku::kRecordMask);
  // The old state has to move to the previous word before it is overwritten, or a change of level
  // could not be seen by comparing the two.
  controller_->store32(record + lku::kRecordPrevious, controller_->load32(record + lku::kRecordState));
  // The level is 0 or 1, so only bit 0 of the mask lets it through.
  controller_->store32(record + lku::kRecordState, level & mask);
}

void LkuFirmware::driveOutput(std::uint32_t record, bool on) {
  const std::uint32_t mask = controller_->load32(record + lku::kRecordMask);
  // An output that is on shows its whole mask, so a mask of 0x10 gives 0x10, and a mask of 0 keeps
  // it at 0.
  controller_->store32(record + lku::kRecordState, on ? mask : 0u);
}

}  // namespace sim
