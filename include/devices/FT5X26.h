#pragma once
// The capacitive touch-panel controller: the first touch point, its event
// flag and the gesture code, read on demand by the retained-mode display's
// input read (`poll`), kept in a small record, and fired as node events on
// presses (36), releases (37) and gestures (38 to 43).
//
// A failed read leaves the record as it was, so a press seen before a bus
// fault stays pressed for the display; `connected` shows the fault.
//
// Threads: the record and the events belong to the thread that polls (the
// display's input read); there is no lock.

#include <cstdint>
#include <string>

#include "devices/I2CSlave.h"

class FT5X26 : public I2CSlave {
 public:
  struct Touch {
    std::uint8_t gesture = 0;
    std::uint8_t points = 0;
    // 0 press down, 1 lift up, 2 contact, 3 no event.
    std::uint8_t event = 3;
    std::int16_t x = 0;
    std::int16_t y = 0;
  };

  static constexpr Events EVENT_TOUCH_PRESSED = Events(36);
  static constexpr Events EVENT_TOUCH_RELEASED = Events(37);
  static constexpr Events EVENT_MOVE_UP = Events(38);
  static constexpr Events EVENT_MOVE_RIGHT = Events(39);
  static constexpr Events EVENT_MOVE_DOWN = Events(40);
  static constexpr Events EVENT_MOVE_LEFT = Events(41);
  static constexpr Events EVENT_ZOOM_OUT = Events(42);
  static constexpr Events EVENT_ZOOM_IN = Events(43);

  explicit FT5X26(const VTree& tree);
  ~FT5X26() override;

  // One read of registers 0x01 to 0x06; false (record untouched) when a
  // transfer failed.
  bool poll();
  const Touch& touch() const { return touch_; }
  // Stores a record that differs from the one held and fires its events.
  void update(const Touch& next);

  static std::string gestureText(std::uint8_t gesture);
  static std::string eventText(std::uint8_t event);
  static std::int16_t joinBytes(std::uint8_t low, std::uint8_t high);

 private:
  Touch touch_;
};
