#include "sim/FT5X26Chip.h"

#include <utility>

namespace sim {

FT5X26Chip::FT5X26Chip(std::function<std::uint64_t()> clock) : clock_(std::move(clock)) {}

bool FT5X26Chip::write(const std::uint8_t* data, std::size_t length, bool) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (length > 0) pointer_ = data[0];
  return true;
}

bool FT5X26Chip::read(std::uint8_t* data, std::size_t length, bool) {
  std::lock_guard<std::mutex> lock(mutex_);
  const Reading reading = currentLocked();
  for (std::size_t i = 0; i < length; ++i) data[i] = regLocked(pointer_++, reading);
  return true;
}

void FT5X26Chip::setScript(std::vector<Reading> script) {
  std::lock_guard<std::mutex> lock(mutex_);
  script_ = std::move(script);
  script_start_ns_ = clock_();
  held_ = Reading();
}

void FT5X26Chip::setTouch(const Reading& reading) {
  std::lock_guard<std::mutex> lock(mutex_);
  script_.clear();
  held_ = reading;
}

FT5X26Chip::Reading FT5X26Chip::current() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return currentLocked();
}

std::uint8_t FT5X26Chip::reg(std::uint8_t index) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return regLocked(index, currentLocked());
}

FT5X26Chip::Reading FT5X26Chip::currentLocked() const {
  if (script_.empty()) return held_;
  const std::uint64_t elapsed_ms = (clock_() - script_start_ns_) / 1000000u;
  Reading in_force;
  for (const Reading& r : script_) {
    if (r.time_ms > elapsed_ms) break;
    in_force = r;
  }
  return in_force;
}

std::uint8_t FT5X26Chip::regLocked(std::uint8_t index, const Reading& r) const {
  switch (index) {
    case 0x01: return r.gesture;
    case 0x02: return r.points;
    case 0x03: return static_cast<std::uint8_t>(((r.event & 0x03) << 6) | ((r.x >> 8) & 0x0F));
    case 0x04: return static_cast<std::uint8_t>(r.x & 0xFF);
    case 0x05: return static_cast<std::uint8_t>((r.y >> 8) & 0x0F);
    case 0x06: return static_cast<std::uint8_t>(r.y & 0xFF);
    default: return 0;
  }
}

}  // namespace sim
