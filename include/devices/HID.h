#pragma once
// Touch input from the HID service: the board's touch panel reports its
// state and raw position; the node maps them to the 800 x 480 screen,
// publishes the last position and touch state, and queues pointer events
// that the local display drains once per refresh cycle. The local display
// makes it its hidden child "hid".
//
// Only one node per process receives input: the one started last.
//
// Threads: reports arrive on the HID service's thread, which sets x, y and
// pressed (their change subscribers run there) and appends to the queue; the
// display takes the queue on its own thread. One lock guards each append and
// each take, which takes the whole queue at once. The destructor disconnects
// first, which waits for a report under way.

#include <cstdint>
#include <deque>
#include <mutex>

#include "core/DigitalIO.h"
#include "core/IO.h"
#include "core/Service.h"

namespace hid_client {
struct Connection;
struct Report;
struct ReportInstance;
}  // namespace hid_client

class HID : public Service {
 public:
  // One pointer event: kind 0 moved, 1 button changed; x and y in the
  // 800 x 480 screen; button 0 (the first); down (false in motion events).
  struct InputEvent {
    int kind = 0;
    int x = 0;
    int y = 0;
    int button = 0;
    bool down = false;
  };

  explicit HID(const VTree& tree);
  ~HID() override;

  // Starts the thread, becomes the node that receives input, connects.
  void init3() override;

  // One report of the panel: state byte, raw x and raw y (16-bit little-endian).
  void handleReport(const std::uint8_t* data, std::size_t length);
  // The screen coordinates of raw values (single precision, truncated).
  static int screenX(std::uint16_t raw);
  static int screenY(std::uint16_t raw);

  void queueEvent(const InputEvent& event);
  // Takes every queued event, in order.
  std::deque<InputEvent> takeEvents();
  std::size_t queuedEvents();

  bool connected() const { return connection_ != nullptr; }
  // The node that receives input now; null when none.
  static HID* served();

  IO<int> x;
  IO<int> y;
  DigitalIO pressed;

 private:
  friend struct HIDCallbacks;
  hid_client::Connection* connection_ = nullptr;
  // The attached input report; set on the service's thread.
  hid_client::ReportInstance* reportInstance_ = nullptr;
  hid_client::Report* report_ = nullptr;
  std::mutex queueMutex_;
  std::deque<InputEvent> queue_;
};
