#include "sim/Zu8730Firmware.h"

#include "sim/GpioBank.h"
#include "sim/Machine.h"
#include "sim/PruSubsystem.h"

namespace sim {

namespace {

FirmwareRegistration<Zu8730Firmware> zu8730_pru0_registration("zu8730_pru0");

const bool zu8730_pru1_registered = [] {
  register_minimal_firmware("zu8730_pru1");
  return true;
}();

}  // namespace

void Zu8730Firmware::start(const FirmwareSite& site) {
  bank_ = site.machine ? site.machine->memory().model<GpioBank>("gpio3") : nullptr;
  since_edge_ns_ = 0;
  level_ = true;
  if (bank_) bank_->setInput(kLine, level_);
}

void Zu8730Firmware::tick(std::uint64_t dt_ns) {
  if (!bank_) return;
  since_edge_ns_ += dt_ns;
  if (since_edge_ns_ < kHalfPeriodNs) return;
  // A late tick that spans several half periods drives one level, the one
  // the line has by now: an even number of edges missed leaves it as it was,
  // so the line stays high in the first half of each second.
  const std::uint64_t edges = since_edge_ns_ / kHalfPeriodNs;
  since_edge_ns_ %= kHalfPeriodNs;
  if (edges % 2 != 0) level_ = !level_;
  bank_->setInput(kLine, level_);
}

std::uint64_t Zu8730Firmware::idleUntilNs(std::uint64_t now_ns) const {
  return now_ns + (since_edge_ns_ < kHalfPeriodNs ? kHalfPeriodNs - since_edge_ns_ : 0);
}

}  // namespace sim
