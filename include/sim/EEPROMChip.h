#pragma once
// A serial EEPROM of 64 KiB with two-byte memory addresses (high byte first)
// and 32-byte write pages. A write sets the address and stores its data
// bytes inside the page of that address, wrapping at the page's end; a read
// returns bytes from the address on, across pages, wrapping at the end of
// the memory. After a write with data the chip runs its write cycle and
// answers nothing until the cycle ends (within 5 ms, on the steady clock, so
// that the driver's 6 ms pause always outlasts it).
//
// The content lives in memory, or, given a file (`make run`), also in that
// file, so that records survive a restart. Tests damage it: `corrupt` flips a
// range's bytes, `wear` makes a range keep its bytes while writes to it are
// still acknowledged.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "sim/I2CChip.h"

namespace sim {

class EEPROMChip : public I2CChip {
 public:
  static constexpr std::size_t kSize = 0x10000;
  static constexpr std::size_t kPage = 32;
  static constexpr std::chrono::microseconds kWriteCycle{5000};

  // An erased chip (0xFF everywhere); with a host file, its content is read
  // from there (when present) and every write is stored there too.
  explicit EEPROMChip(std::string file = "");

  bool write(const std::uint8_t* data, std::size_t length, bool stop) override;
  bool read(std::uint8_t* data, std::size_t length, bool stop) override;

  // The chip's side.
  std::vector<std::uint8_t> bytes(std::size_t address, std::size_t length) const;
  void setBytes(std::size_t address, const std::vector<std::uint8_t>& values);
  // Inverts every byte of the range.
  void corrupt(std::size_t address, std::size_t length);
  // Cells of the range no longer take writes (until clearWear).
  void wear(std::size_t address, std::size_t length);
  void clearWear();
  // Whether a write cycle is running.
  bool busy() const;

 private:
  void save(std::size_t address, std::size_t length);

  mutable std::mutex mutex_;
  std::vector<std::uint8_t> memory_;
  std::vector<bool> worn_;
  std::size_t pointer_ = 0;
  std::chrono::steady_clock::time_point busy_until_{};
  std::string file_;
};

}  // namespace sim
