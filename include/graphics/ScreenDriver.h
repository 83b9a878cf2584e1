#pragma once
// The native window on which the local display draws: makes sure the screen
// server is up, creates a context and one window of the configured size with
// two buffers for OpenGL ES 2, and destroys them again. The child "driver"
// of the display; its owner calls it on its drawing thread, in the order
// ensureServer, createContext, createWindow, and destroy at the end.
//
// The screen server is the window layer of this build (std/platform/
// window_layer.h): its start line is recorded, never run through a shell,
// because "config_file" is an IO that a live-data session can write. The wait
// for "/dev/screen" is bounded, so that a server that never comes up leaves
// the display down instead of blocking its thread for good.
//
// Threads: the owner's drawing thread only; no lock.

#include <chrono>

#include "core/Component.h"
#include "core/IO.h"
#include "core/StringIO.h"

namespace window_layer {
struct Context;
struct Window;
}  // namespace window_layer

class ScreenDriver : public Component {
 public:
  explicit ScreenDriver(const VTree& tree);
  ~ScreenDriver() override;

  // True when "/dev/screen" exists, starting the server and waiting for it
  // (every 200 ms, at most serverWait) when it does not.
  bool ensureServer();
  bool createContext();
  // The window, its five properties in order (a failing one is logged and
  // skipped) and its buffers.
  bool createWindow();
  bool setWindowProperty(int property, const int* values);
  // The window, then the context; either may be absent.
  void destroy();

  window_layer::Window* window() const { return window_; }
  window_layer::Context* context() const { return context_; }

  static constexpr std::chrono::milliseconds kServerPoll{200};
  // How long ensureServer waits for "/dev/screen".
  std::chrono::milliseconds serverWait{10000};

  StringIO config_file;
  IO<int> width;
  IO<int> height;

  int usage = 32;
  int format = 9;
  int swap_interval = 1;
  int buffer_count = 2;
  int size[2] = {0, 0};
  int position[2] = {0, 0};

 private:
  window_layer::Context* context_ = nullptr;
  window_layer::Window* window_ = nullptr;
};
