/*
 * Models an I2C bus as a map from 7-bit addresses to chips, with faults that can be injected and a
 * bounded log of what was done. send() and recv() both go through transfer(), which finds the
 * chip, or a switch that forwards to it, and logs the outcome. Results are 0 or an errno value.
 * One mutex covers the chips, the settings and the log, and it stays held while a chip runs, so a
 * chip must not call back into its own bus.
 */
#include "sim/I2CBus.h"

#include <cerrno>

namespace sim {

// Keeps the low seven bits, so 0xC8 lands on 0x48, and replaces a chip already there. Lookups do
// not mask the address.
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

// An injected bus fault wins over everything else, then come the argument checks, then the chip.
// Failed transfers are logged too.
int I2CBus::transfer(I2CTransfer::Kind kind, std::uint32_t address, std::uint8_t* data, std::size_t length,
                     bool stop) {
  // One transfer at a time, as on the wire; the chip runs under the bus lock.
  std::lock_guard<std::mutex> lock(mutex_);
  I2CTransfer entry{kind, address, {}, stop, 0, 0};
  if (kind == I2CTransfer::Kind::send) entry.data.assign(data, data + length);
  int error = transfer_faults_.take();
  bool handled = false;
  if (error == 0 && (length > kMaxMessage || address > 0x7F)) error = EINVAL;
  if (error == 0 && !dead_ && chips_.find(address) == chips_.end()) {
    // Not one of this bus's own chips: a switch may have it behind a port.
    for (auto& [own, chip] : chips_) {
      if (chip->noAnswer()) continue;
      // A negative result means that this chip has nothing to forward to, so the search goes on.
      // Zero or more is the final result, including an error from behind the switch.
      int forwarded = chip->forward(kind == I2CTransfer::Kind::send, address, data, length, stop);
      if (forwarded >= 0) {
        error = forwarded;
        handled = true;
        break;
      }
    }
  }
  if (error == 0 && !handled) {
    auto it = chips_.find(address);
    bool answered = !dead_ && it != chips_.end() && !it->second->noAnswer();
    // A chip's own faults are used up only when it would have answered; a dead bus or a silent
    // chip leaves them waiting.
    if (answered) error = it->second->faults().take();
    if (answered && error == 0) {
      answered = kind == I2CTransfer::Kind::send ? it->second->write(data, length, stop)
                                                 : it->second->read(data, length, stop);
    }
    // No chip, a silent chip and a chip that refuses the message all end as EIO.
    if (!answered && error == 0) error = EIO;
  }
  // Received bytes are logged only after success, since the buffer is not known to be filled
  // otherwise.
  if (error == 0 && kind == I2CTransfer::Kind::recv) entry.data.assign(data, data + length);
  entry.error = error;
  record(std::move(entry));
  return error;
}

int I2CBus::send(std::uint32_t address, const std::uint8_t* data, std::size_t length, bool stop) {
  return transfer(I2CTransfer::Kind::send, address, const_cast<std::uint8_t*>(data), length, stop);
}

int I2CBus::recv(std::uint32_t address, std::uint8_t* data, std::size_t length, bool stop) {
  return transfer(I2CTransfer::Kind::recv, address, data, length, stop);
}

// A refused speed leaves the old one in force, but the attempt is still logged with its error.
int I2CBus::setSpeed(std::uint32_t hz) {
  std::lock_guard<std::mutex> lock(mutex_);
  int error = speed_faults_.take();
  if (error == 0 && hz == 0) error = EINVAL;
  if (error == 0) speed_ = hz;
  I2CTransfer entry{I2CTransfer::Kind::speed, 0, {}, false, hz, error};
  record(entry);
  return error;
}

int I2CBus::reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  int error = reset_faults_.take();
  if (error == 0) ++resets_;
  record(I2CTransfer{I2CTransfer::Kind::reset, 0, {}, false, 0, error});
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

// The caller holds mutex_. The oldest entry goes once kKeptTransfers are kept, so the log cannot
// grow without bound.
void I2CBus::record(I2CTransfer transfer) {
  if (log_.size() >= kKeptTransfers) log_.pop_front();
  log_.push_back(std::move(transfer));
}

std::vector<I2CTransfer> I2CBus::transfers() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return {log_.begin(), log_.end()};
}

void I2CBus::clearTransfers() {
  std::lock_guard<std::mutex> lock(mutex_);
  log_.clear();
}

}  // namespace sim
