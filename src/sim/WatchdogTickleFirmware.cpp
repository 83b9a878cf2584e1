/*
 * Inverts one output line of a GPIO bank once kToggleNs of tick time has built up, and reports
 * when the next inversion is due; with no bank found, ticks do nothing.
 */
#include "sim/WatchdogTickleFirmware.h"

#include "sim/GpioBank.h"
#include "sim/Machine.h"

namespace sim {

namespace {

FirmwareRegistration<WatchdogTickleFirmware> sw910_watchdog_registration("sw910_watchdog");

}  // namespace

void WatchdogTickleFirmware::start(const FirmwareSite& site) {
  bank_ = site.machine ? site.machine->memory().model<GpioBank>("gpio4") : nullptr;
  since_toggle_ns_ = 0;
  // Starting from the line's present level makes the first toggle a real edge.
  if (bank_) level_ = bank_->dataOut() & (1u << kTickleLine);
}

void WatchdogTickleFirmware::tick(std::uint64_t dt_ns) {
  if (!bank_) return;
  since_toggle_ns_ += dt_ns;
  if (since_toggle_ns_ < kToggleNs) return;
  // A late tick toggles once: the watchdog counts the edges it sees.
  since_toggle_ns_ %= kToggleNs;
  level_ = !level_;
  bank_->driveDataOut(kTickleLine, level_);
}

std::uint64_t WatchdogTickleFirmware::idleUntilNs(std::uint64_t now_ns) const {
  return now_ns + (since_toggle_ns_ < kToggleNs ? kToggleNs - since_toggle_ns_ : 0);
}

}  // namespace sim
