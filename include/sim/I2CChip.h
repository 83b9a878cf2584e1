#pragma once
// Chips on a simulated I2C bus. A chip answers a transfer addressed to it;
// returning false is a NACK, which fails the transfer as on a real bus.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "sim/FaultSwitch.h"

namespace sim {

class I2CChip {
 public:
  virtual ~I2CChip() = default;
  // The master writes `length` bytes; `stop` ends the transfer, otherwise a
  // repeated start follows (typically the read of a register just addressed).
  virtual bool write(const std::uint8_t* data, std::size_t length, bool stop) = 0;
  virtual bool read(std::uint8_t* data, std::size_t length, bool stop) = 0;

  // A bus switch hands a transfer that no chip of its own bus is addressed
  // by to the buses behind it: the transfer's error (0 on success) when a
  // chip there is addressed, -1 when none is. Other chips forward nothing.
  virtual int forward(bool send, std::uint32_t address, std::uint8_t* data, std::size_t length, bool stop) {
    (void)send, (void)address, (void)data, (void)length, (void)stop;
    return -1;
  }

  // Fault switches of this chip, checked by its bus before the chip sees a
  // transfer: a chip that stops answering (unplugged, browned out) and one
  // that fails its next transfers (NACK, then answers again).
  void setNoAnswer(bool silent) { silent_.store(silent); }
  bool noAnswer() const { return silent_.load(); }
  FaultSwitch& faults() { return faults_; }

 private:
  std::atomic<bool> silent_{false};
  FaultSwitch faults_;
};

// The common shape of EEPROMs, I/O expanders and converters: a register
// pointer set by the first byte(s) of a write, then data bytes written or read
// at the pointer, which advances and wraps at the end of the register file.
class I2CRegisterChip : public I2CChip {
 public:
  // address_bytes: 1 for register files, 2 for larger EEPROMs (high byte first).
  explicit I2CRegisterChip(std::size_t size, unsigned address_bytes = 1);

  bool write(const std::uint8_t* data, std::size_t length, bool stop) override;
  bool read(std::uint8_t* data, std::size_t length, bool stop) override;

  // The chip's side, for tests and wiring.
  std::uint8_t get(std::size_t reg) const;
  void set(std::size_t reg, std::uint8_t value);
  void setBytes(std::size_t reg, const std::vector<std::uint8_t>& bytes);
  std::vector<std::uint8_t> contents() const;
  std::size_t pointer() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::uint8_t> registers_;
  unsigned address_bytes_;
  std::size_t pointer_ = 0;
};

}  // namespace sim
