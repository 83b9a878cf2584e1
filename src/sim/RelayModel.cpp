/*
 * Models a relay and a push button in software, each reporting its level through a writer function
 * passed in at construction. A coil change sets a due time, and a later tick moves the contacts
 * and reports them. Both classes guard their state with a mutex and call the writer outside it.
 */
#include "sim/RelayModel.h"

namespace sim {

RelayModel::RelayModel(SenseWriter sense, std::uint64_t delay_ns, bool inverted_sense)
    : sense_(std::move(sense)), delay_ns_(delay_ns), inverted_(inverted_sense) {
  // Open contacts read as the inverted flag itself, so the line has a defined level before the
  // first tick.
  if (sense_) sense_(inverted_);
}

void RelayModel::coil(bool energised, std::uint64_t now_ns) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (energised == energised_) return;
  energised_ = energised;
  // A coil that returns before the delay is over cancels the move: on at 100, off at 105 with
  // delay 10 leaves the contacts alone.
  moving_ = energised_ != closed_;
  due_ns_ = now_ns + delay_ns_;
}

void RelayModel::tick(std::uint64_t now_ns) {
  bool report = false;
  bool level = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!moving_ || welded_ || now_ns < due_ns_) return;
    moving_ = false;
    if (closed_ == energised_) return;
    closed_ = energised_;
    report = true;
    level = closed_ != inverted_;
  }
  // Called after the lock is released, so a writer may call back into this relay.
  if (report && sense_) sense_(level);
}

void RelayModel::setDelay(std::uint64_t delay_ns) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Counts from the next coil change on; a move already under way keeps its due time.
  delay_ns_ = delay_ns;
}

void RelayModel::setWelded(bool welded) {
  std::lock_guard<std::mutex> lock(mutex_);
  welded_ = welded;
  // Freed contacts follow the coil from the next tick on.
  if (!welded_) moving_ = energised_ != closed_;
}

bool RelayModel::welded() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return welded_;
}

bool RelayModel::contactsClosed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return closed_;
}

PushButtonModel::PushButtonModel(LineWriter line, bool active_low) : line_(std::move(line)), active_low_(active_low) {
  if (line_) line_(active_low_);
}

void PushButtonModel::press() { drive(true); }

void PushButtonModel::release() { drive(false); }

bool PushButtonModel::pressed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return pressed_;
}

void PushButtonModel::drive(bool pressed) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (pressed_ == pressed) return;
    pressed_ = pressed;
  }
  // An active-low button reports false when pressed (true != true) and true when released.
  if (line_) line_(pressed != active_low_);
}

}  // namespace sim
