#pragma once
// The four-port I2C switch on a simulated bus: a control register whose set
// bits 0 to 3 connect the port buses behind it. A transfer on the upstream
// bus to an address that none of that bus's own chips has goes on to every
// connected port bus; the chips behind the switch are attached there, and
// each port bus logs what reaches it. Power-on: no port connected.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "sim/I2CBus.h"
#include "sim/I2CChip.h"

namespace sim {

class PCA9545Chip : public I2CChip {
 public:
  PCA9545Chip();

  bool write(const std::uint8_t* data, std::size_t length, bool stop) override;
  bool read(std::uint8_t* data, std::size_t length, bool stop) override;
  int forward(bool send, std::uint32_t address, std::uint8_t* data, std::size_t length, bool stop) override;

  I2CBus& port(unsigned index) { return *ports_.at(index); }
  std::uint8_t control() const { return control_.load(); }

 private:
  std::atomic<std::uint8_t> control_{0};
  std::array<std::unique_ptr<I2CBus>, 4> ports_;
};

}  // namespace sim
