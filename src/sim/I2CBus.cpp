#include "sim/I2CBus.h"

#include <cerrno>

namespace sim {

void I2CBus::attach(std::uint32_t address, std::shared_ptr<I2CChip> chip) {
  std::lock_guard<std::mutex> lock(mutex_);
  chips_[address & 0x7F] = std::move(chip);
}

void I2CBus::detach(std::uint32_t address) {
  std::lock_guard<std::mutex> lock(mutex_);
  chips_.erase(address & 0x7F);
}

std::shared_ptr<I2CChip> I2CBus::chip(std::uint32_t address) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = chips_.find(address);
  return it == chips_.end() ? nullptr : it->second;
}

int I2CBus::transfer(I2CTransfer::Kind kind, std::uint32_t address, std::uint8_t* data, std::size_t length,
                     bool stop) {
  // One transfer at a time, as on the wire; the chip runs under the bus lock.
  std::lock_guard<std::mutex> lock(mutex_);
  I2CTransfer record{kind, address, {}, stop, 0, 0};
  if (kind == I2CTransfer::Kind::send) record.data.assign(data, data + length);
  int error = transfer_faults_.take();
  if (error == 0 && (length > kMaxMessage || address > 0x7F)) error = EINVAL;
  if (error == 0) {
    auto it = chips_.find(address);
    bool answered = !dead_ && it != chips_.end();
    if (answered) {
      answered = kind == I2CTransfer::Kind::send ? it->second->write(data, length, stop)
                                                 : it->second->read(data, length, stop);
    }
    if (!answered) error = EIO;
  }
  if (error == 0 && kind == I2CTransfer::Kind::recv) record.data.assign(data, data + length);
  record.error = error;
  log_.push_back(std::move(record));
  return error;
}

int I2CBus::send(std::uint32_t address, const std::uint8_t* data, std::size_t length, bool stop) {
  return transfer(I2CTransfer::Kind::send, address, const_cast<std::uint8_t*>(data), length, stop);
}

int I2CBus::recv(std::uint32_t address, std::uint8_t* data, std::size_t length, bool stop) {
  return transfer(I2CTransfer::Kind::recv, address, data, length, stop);
}

int I2CBus::setSpeed(std::uint32_t hz) {
  std::lock_guard<std::mutex> lock(mutex_);
  int error = speed_faults_.take();
  if (error == 0 && hz == 0) error = EINVAL;
  if (error == 0) speed_ = hz;
  I2CTransfer record{I2CTransfer::Kind::speed, 0, {}, false, hz, error};
  log_.push_back(record);
  return error;
}

int I2CBus::reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  int error = reset_faults_.take();
  if (error == 0) ++resets_;
  log_.push_back(I2CTransfer{I2CTransfer::Kind::reset, 0, {}, false, 0, error});
  return error;
}

std::uint32_t I2CBus::speed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return speed_;
}

int I2CBus::resets() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return resets_;
}

void I2CBus::setNoAnswer(bool dead) {
  std::lock_guard<std::mutex> lock(mutex_);
  dead_ = dead;
}

std::vector<I2CTransfer> I2CBus::transfers() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return log_;
}

void I2CBus::clearTransfers() {
  std::lock_guard<std::mutex> lock(mutex_);
  log_.clear();
}

}  // namespace sim
