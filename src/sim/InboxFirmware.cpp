/*
 * Ties firmware to its PRU subsystem's shared RAM; attach() must come before openInbox(), which
 * needs the memory pointer it sets.
 */
#include "sim/InboxFirmware.h"

#include "sim/Machine.h"

namespace sim {

void InboxFirmware::attach(const FirmwareSite& site, std::uint32_t block) {
  machine_ = site.machine;
  shared_ = machine_ ? machine_->memory().host(site.subsystem + pru::kSharedRamOffset, 0x3000) : nullptr;
  block_physical_ = site.subsystem + pru::kSharedRamOffset + block;
  // Drops a writer that points into the earlier site's memory.
  inbox_.reset();
}

void InboxFirmware::openInbox(std::uint32_t control, std::uint16_t packet_words) {
  inbox_ = shared_ ? std::make_unique<InboxWriter>(machine_->memory(), shared_ + control, packet_words) : nullptr;
}

}  // namespace sim
