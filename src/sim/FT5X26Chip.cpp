/*
 * Models a touch controller's registers behind a bus of write() and read(). The touch comes from a
 * timed script, from a reading set directly, or from the window's pointer, and the latest of these
 * replaces the others. windowPointer() reaches the panels through a shared list, which constructor
 * and destructor keep up to date. It locks the list first and then one panel at a time.
 */
#include "sim/FT5X26Chip.h"

#include <algorithm>
#include <utility>

namespace sim {

namespace {

// The panel models the window's pointer reaches.
std::mutex ft5x26_panels_mutex;
std::vector<FT5X26Chip*> ft5x26_panels;

}  // namespace

FT5X26Chip::FT5X26Chip(std::function<std::uint64_t()> clock) : clock_(std::move(clock)) {
  std::lock_guard<std::mutex> lock(ft5x26_panels_mutex);
  ft5x26_panels.push_back(this);
}

FT5X26Chip::~FT5X26Chip() {
  // Waits for a windowPointer() call under way, so that the loop there does not meet a destroyed
  // panel.
  std::lock_guard<std::mutex> lock(ft5x26_panels_mutex);
  std::erase(ft5x26_panels, this);
}

void FT5X26Chip::windowPointer(bool pressed, int x, int y) {
  std::lock_guard<std::mutex> lock(ft5x26_panels_mutex);
  // Positions are held to 12 bits, the width of the register pair: 5000 becomes 4095 and -3
  // becomes 0.
  const auto coord = [](int v) { return static_cast<std::uint16_t>(std::clamp(v, 0, 0x0FFF)); };
  for (FT5X26Chip* panel : ft5x26_panels) {
    std::lock_guard<std::mutex> chip(panel->mutex_);
    // Built from the window alone: a panel's script clock may belong to a
    // board that is gone.
    Reading reading;
    if (pressed) {
      // Event 0 is a new press, 2 a press that continues and 1 the lift, which repeats the last
      // position.
      reading.event = panel->windowPressed_ ? 2 : 0;
      reading.points = 1;
      panel->windowX_ = coord(x);
      panel->windowY_ = coord(y);
    } else if (panel->windowPressed_) {
      reading.event = 1;
      reading.points = 0;
    } else {
      continue;  // a pointer moving without a press touches nothing
    }
    reading.x = panel->windowX_;
    reading.y = panel->windowY_;
    panel->windowPressed_ = pressed;
    panel->script_.clear();
    panel->held_ = reading;
  }
}

bool FT5X26Chip::write(const std::uint8_t* data, std::size_t length, bool) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The first byte selects the register where the next read starts; further bytes are ignored.
  if (length > 0) pointer_ = data[0];
  return true;
}

bool FT5X26Chip::read(std::uint8_t* data, std::size_t length, bool) {
  std::lock_guard<std::mutex> lock(mutex_);
  // One reading serves the whole transfer, so the high and low bytes of a position belong to the
  // same touch.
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

// Finds the last entry whose time has come, so the script must be sorted by time. With entries at
// 0 and 50 ms, 30 ms gives the first and 60 ms the second, which then stays in force. Before the
// first entry the default reading applies.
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
    // The event shares this register with the top four bits of x: event 2 at x = 0x123 reads 0x81
    // here and 0x23 in the next register.
    case 0x03: return static_cast<std::uint8_t>(((r.event & 0x03) << 6) | ((r.x >> 8) & 0x0F));
    case 0x04: return static_cast<std::uint8_t>(r.x & 0xFF);
    case 0x05: return static_cast<std::uint8_t>((r.y >> 8) & 0x0F);
    case 0x06: return static_cast<std::uint8_t>(r.y & 0xFF);
    default: return 0;
  }
}

}  // namespace sim
