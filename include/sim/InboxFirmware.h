#pragma once
// The common part of the stand-ins that convert the inputs of a product's
// board and stream their packets into a packet inbox of the PRU subsystem:
// the machine they run on, the subsystem's shared RAM, the physical address
// of the product's block in it (where the program hands out its tables) and
// the inbox writer, which exists only while the model runs.
//
// Threads: start, stop and tick as every firmware model.

#include <cstdint>
#include <memory>

#include "sim/Firmware.h"
#include "sim/PruContract.h"

namespace sim {

class InboxFirmware : public FirmwareModel {
 public:
  // The inbox goes with the run.
  void stop() override { inbox_.reset(); }

 protected:
  // Takes the site's machine and shared RAM, with the product's block at
  // `block` bytes into that RAM; the inbox of an earlier run is dropped.
  void attach(const FirmwareSite& site, std::uint32_t block);
  // The inbox whose control block lies `control` bytes into the shared RAM,
  // for packets of `packet_words` words; none without shared RAM.
  void openInbox(std::uint32_t control, std::uint16_t packet_words);

  Machine* machine_ = nullptr;
  std::uint8_t* shared_ = nullptr;
  std::uint64_t block_physical_ = 0;
  std::unique_ptr<InboxWriter> inbox_;
};

}  // namespace sim
