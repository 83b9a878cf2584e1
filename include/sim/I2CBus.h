#pragma once
// One simulated I2C bus, the stand-in for a bus's resource manager
// ("/dev/i2c<n>"): chips by 7-bit address, the bus speed, resets, fault
// switches and a log of the latest transfers.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/FaultSwitch.h"
#include "sim/I2CChip.h"

namespace sim {

struct I2CTransfer {
  enum class Kind { send, recv, speed, reset };
  Kind kind;
  std::uint32_t address = 0;        // slave address (send, recv)
  std::vector<std::uint8_t> data;   // bytes sent, or received on success
  bool stop = false;
  std::uint32_t speed = 0;          // speed requests
  int error = 0;                    // 0 on success
};

class I2CBus {
 public:
  static constexpr std::size_t kMaxMessage = 64;

  explicit I2CBus(std::string path) : path_(std::move(path)) {}
  const std::string& path() const { return path_; }

  void attach(std::uint32_t address, std::shared_ptr<I2CChip> chip);
  void detach(std::uint32_t address);
  std::shared_ptr<I2CChip> chip(std::uint32_t address) const;

  // The driver's side. Each returns 0 or the error number the driver reports:
  // EIO when no chip answers (missing address, NACK, dead bus), EINVAL for a
  // message the driver cannot carry.
  int send(std::uint32_t address, const std::uint8_t* data, std::size_t length, bool stop);
  int recv(std::uint32_t address, std::uint8_t* data, std::size_t length, bool stop);
  int setSpeed(std::uint32_t hz);
  int reset();

  std::uint32_t speed() const;
  int resets() const;

  // A dead bus: no chip answers, resets and speed changes still work.
  void setNoAnswer(bool dead);
  // Fails the next transfers (send and receive) whatever the chips say.
  FaultSwitch& transferFaults() { return transfer_faults_; }
  FaultSwitch& resetFaults() { return reset_faults_; }
  FaultSwitch& speedFaults() { return speed_faults_; }

  // The latest transfers (at least the last kKeptTransfers), oldest first.
  // Chips polled every bus step would otherwise grow the log for ever.
  static constexpr std::size_t kKeptTransfers = 10000;
  std::vector<I2CTransfer> transfers() const;
  void clearTransfers();

 private:
  int transfer(I2CTransfer::Kind kind, std::uint32_t address, std::uint8_t* data, std::size_t length, bool stop);

  std::string path_;
  mutable std::mutex mutex_;
  std::map<std::uint32_t, std::shared_ptr<I2CChip>> chips_;
  std::uint32_t speed_ = 100000;
  int resets_ = 0;
  bool dead_ = false;
  void record(I2CTransfer transfer);

  std::deque<I2CTransfer> log_;
  FaultSwitch transfer_faults_, reset_faults_, speed_faults_;
};

}  // namespace sim
