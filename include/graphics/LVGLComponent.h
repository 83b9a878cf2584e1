#pragma once
// The base of the retained-mode local displays: drives the retained-mode
// object layer (graphics/lv.h). It feeds the layer's tick from the component
// evaluation, runs the layer's timers and the refresh of bound values on a
// 5 ms routine under its own lock, starts the layer on that routine, creates
// the display with a full-screen frame buffer, registers a pointer input
// device and the file-system driver of drive "A", and builds the screen:
// background, the subclass's page and the on-screen keyboard. A subclass
// supplies the back end: the flush of the frame buffer and the input read.
//
// Drive "A" is the device root: every path on it goes through the one
// confinement rule (std/device.h), and a path with a ".." component is
// refused.
//
// The layer's callbacks are plain functions: they reach the component through
// the pointer to the last one constructed, so a process has one retained-mode
// display.
//
// Threads: every layer call runs on the 5 ms routine under the mutex; other
// threads reach the layer by `post`. The tick runs on the evaluation thread
// and only adds whole milliseconds to the layer's atomic tick counter.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "core/Component.h"
#include "core/IO.h"
#include "graphics/LVO.h"
#include "graphics/LVOKeyboard.h"
#include "graphics/lv.h"

class LVGLComponent : public Component {
 public:
  using Clock = std::chrono::steady_clock;

  explicit LVGLComponent(const VTree& tree);
  ~LVGLComponent() override;

  // The back end's slots, in this order.
  // Frame buffer, draw buffer and the layer's display of "width" x "height".
  virtual void initDisplay();
  // Pushes the area (x1, y1, x2, y2 inclusive) of the frame, whose pixels
  // come packed line by line, to the screen; then lv_disp_flush_ready.
  virtual void flush(const lv_area_t* area, lv_color_t* pixels) = 0;
  // A pointer input device whose read calls readInput.
  virtual void initInput();
  // Fills the pointer data (position, pressed or released). The data comes
  // prepared with the previous reading, released.
  virtual void readInput(lv_indev_data_t* data) = 0;
  // The file-system driver of drive "A".
  virtual void initFileSystem();
  // Builds the page into the screen; the base builds nothing.
  virtual void renderLVO(LVO& screen);

  void stop0() override;
  void stop3() override;

  // Runs the function on the next routine run, under the mutex.
  void post(std::function<void()> function);
  // On the evaluation thread: advances the layer's tick by the whole
  // milliseconds since the last tick. `now` is injectable for tests.
  void tick(Clock::time_point now = Clock::now());
  // The 5 ms routine: queued functions, then, once started, the bound values
  // and the layer's timers.
  void handleRoutine();
  // Brings the layer up, once.
  void start();
  void buildScreen();

  // The time up to which the tick has counted.
  Clock::time_point lastTickTime() const { return lastTick_; }
  bool isStarted() const { return started_.load(); }
  lv_disp_t* display() const { return display_; }
  lv_indev_t* pointer() const { return pointer_; }
  std::mutex& mutex() { return mutex_; }

  // The last one constructed; null once it is gone.
  static LVGLComponent* instance();

  static constexpr std::uint16_t kRoutinePeriod = 5;
  static constexpr int kRoutinePriority = 5;

  IO<int> width;
  IO<int> height;

  // Pixels whose bytes are red, green, blue, alpha in memory.
  std::vector<lv_color_t> frameBuffer;
  lv_disp_draw_buf_t drawBuffer{};
  LVO screen;
  lv_group_t* group = nullptr;
  LVOKeyboard keyboard;

 private:
  struct WorkQueue;
  void onInitialized();

  std::unique_ptr<WorkQueue> work_;
  std::mutex mutex_;
  Clock::time_point lastTick_;
  std::atomic<bool> started_{false};
  bool wired_ = false;
  lv_disp_t* display_ = nullptr;
  lv_indev_t* pointer_ = nullptr;
};
