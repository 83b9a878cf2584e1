#pragma once
// The local display of the immediate-mode GUI: the screen window ("driver"),
// EGL and GL ("opengl"), the renderer ("nk", a child of "opengl"), the touch
// input ("hid") and the periodic service "refresh" whose thread does all the
// drawing. Each cycle drains the touch input into the renderer and draws a
// frame when input arrived or a redraw is due; an idle display is redrawn
// about three times a second. What the screen shows is the root's main
// device's page.
//
// While the window is shown on a display server, each cycle also hands the
// window's pending events to the window layer, whose pointer reaches "hid"
// as touches of the panel.
//
// Threads: bring-up, frames and tear-down run on the refresh thread; "hid"
// queues its events on the HID service's thread.

#include <atomic>
#include <chrono>

#include "core/Component.h"
#include "core/DigitalIO.h"
#include "core/Service.h"
#include "devices/HID.h"
#include "graphics/NKComponent.h"
#include "graphics/OpenGL.h"
#include "graphics/ScreenDriver.h"

class Display : public Component {
 public:
  using Clock = std::chrono::steady_clock;

  explicit Display(const VTree& tree);
  ~Display() override;

  // On the refresh thread when it starts: server, context, window, GL and
  // renderer; the display is up when all of them came up.
  void startRendering();
  // One cycle: input, then a frame when due. `now` is injectable for tests.
  void refreshFrame(Clock::time_point now = Clock::now());
  // GL, window and renderer down, in this order.
  void stopRendering();

  bool isUp() const { return up_; }
  bool isRunning() const { return running_; }
  // The time step of the last frame drawn, and the frames drawn.
  double lastTimeStep() const { return lastTimeStep_; }
  unsigned framesDrawn() const { return frames_; }

  // The most time one frame's step may cover.
  static constexpr double kMaxTimeStep = 0.05;

  ScreenDriver driver;
  OpenGL opengl;
  NKComponent nk;
  HID hid;
  Service refresh;
  DigitalIO enable_audio;

 private:
  Clock::time_point lastCycle_;
  // Written on the refresh thread, read by anyone.
  std::atomic<bool> running_{false};
  std::atomic<bool> up_{false};
  std::atomic<double> lastTimeStep_{0};
  std::atomic<unsigned> frames_{0};
};
