#pragma once
// OpenGL ES 2 on the immediate-mode display's window: opens the EGL display
// of the window layer, picks one 32-bit colour configuration, creates a GLES 2
// context and the window's surface (a pbuffer of the window's size when the
// window is offscreen), and offers the GL services of the renderer: clear,
// swap, texture upload and its minimal 2D shader program. The child "opengl"
// of the display and the parent of the renderer "nk".
//
// Failures are logged ("Error: ", the call, a blank, the EGL error's text) and
// leave the node without a context: later GL calls then have no effect. A
// shader that does not compile or a program that does not link is logged
// with its log and gives the program 0, so that a failing display draws
// nothing instead of ending the controller.
//
// Threads: every EGL and GL call belongs to the drawing thread on which the
// context is current. A change of "clear_color" made on another thread is
// taken over by that thread before its next frame (`clear`).
//
// EGL and GL headers stay in the source; the handles are kept as pointers.

#include <atomic>
#include <cstdint>
#include <vector>

#include "core/Component.h"
#include "core/DigitalIO.h"
#include "core/VectorIO.h"
#include "std/StringView.h"

namespace window_layer {
struct Window;
}

class OpenGL : public Component {
 public:
  explicit OpenGL(const VTree& tree);
  ~OpenGL() override;

  // The text of an EGL error code (0x3000 to 0x300E); empty outside the table.
  static StringView eglErrorText(int code);
  // The window's EGL display, initialised, and the configuration that
  // `attributes` choose, with room for one, for the surface the window takes:
  // a pbuffer when it is offscreen, else a window (the list's own surface type
  // is replaced, or one is added before its end). A failing call is logged
  // with its error and leaves `chosen` false; `display` is set once there is
  // one, `count` (0 when nothing matches) once the choice was made. Shared by
  // both EGL displays, which each judge the count by their own rule.
  struct ConfigChoice {
    void* display = nullptr;
    void* config = nullptr;
    int count = 0;
    bool chosen = false;
  };
  static ConfigChoice chooseConfig(window_layer::Window* window, const std::vector<std::int32_t>& attributes);
  // Creates the window's surface for `context` (a pbuffer of width x height
  // when the window is offscreen) and makes both current. On a failure it
  // logs the call with its error, destroys the context and what it made, and
  // returns null. Shared by both EGL displays.
  static void* makeSurfaceCurrent(void* display, void* config, void* context, window_layer::Window* window,
                                  int width, int height);

  // The node's start passes; the EGL set-up below shares the name.
  using Component::init;
  // The EGL set-up on the window (null: offscreen of no size).
  void init(window_layer::Window* window);
  // glClearColor with the first four values of "clear_color" (when it holds
  // at least four).
  void applyClearColor();
  // Takes over a pending "clear_color", then clears the colour buffer.
  void clear();
  void swapBuffers();
  // A 2D RGBA texture with linear filtering; its name.
  unsigned int createTexture(int width, int height, const void* pixels);
  // The program of the renderer; 0 (logged) when it cannot be built.
  unsigned int createMinimal2DProgram();
  // Context, surface, display, in this order.
  void destroy();

  // Whether a context was made and is current.
  bool hasContext() const { return context_ != nullptr; }
  // The surface size (the window's).
  int surfaceWidth() const { return surfaceWidth_; }
  int surfaceHeight() const { return surfaceHeight_; }

  // The configuration and context attribute lists, in their order.
  std::vector<std::int32_t> configAttributes;
  std::vector<std::int32_t> contextAttributes;
  int configCount = 0;

  AnalogVectorIO clear_color;
  DigitalIO red_blue_swap;

 private:
  unsigned int compileShader(unsigned int type, const char* source);

  void* display_ = nullptr;
  void* config_ = nullptr;
  void* context_ = nullptr;
  void* surface_ = nullptr;
  int surfaceWidth_ = 0;
  int surfaceHeight_ = 0;
  std::atomic<bool> clearColorChanged_{false};
};
