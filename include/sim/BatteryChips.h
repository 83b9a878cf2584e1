#pragma once
// Battery chips on a simulated bus.
//
// `BQ76905Chip`: the battery monitor's direct commands as 16-bit words, low
// byte first, read after a one-byte command write (cell voltages in mV at
// 0x14 to 0x1C, the ADC counts of 0x22 and 0x24, the temperature 0x28, the
// CC1 current 0x3C, the battery status 0x12), set by tests or
// "sim/machine.json"; subcommands arrive as 0x3E (low byte) and 0x3F (high
// byte) and are logged in order.

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "sim/I2CChip.h"

namespace sim {

class BQ76905Chip : public I2CChip {
 public:
  bool write(const std::uint8_t* data, std::size_t length, bool stop) override;
  bool read(std::uint8_t* data, std::size_t length, bool stop) override;

  void setWord(std::uint8_t command, std::uint16_t value);
  std::uint16_t word(std::uint8_t command) const;
  std::vector<std::uint16_t> subcommands() const;
  void clearSubcommands();

 private:
  mutable std::mutex mutex_;
  std::map<std::uint8_t, std::uint8_t> bytes_;
  std::uint8_t pointer_ = 0;
  std::vector<std::uint16_t> subcommands_;
};

}  // namespace sim
