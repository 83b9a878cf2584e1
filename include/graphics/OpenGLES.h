#pragma once
// OpenGL ES 2 for the retained-mode display: the EGL display, a 32-bit colour
// configuration, a GLES 2 context and the window's surface (a pbuffer of the
// window's size when the window is offscreen), the program that draws the
// frame texture, the texture itself, clear and swap. The child "opengles" of
// `LVGLOpenGLES`.
//
// Failures are logged ("Error: ", the call, a blank, the EGL error's text)
// and leave the node without a context: later GL calls then have no effect.
// A shader that does not compile or a program that does not link is logged
// with its log and gives the program 0, so that a failing display draws
// nothing instead of ending the controller.
//
// Threads: the owner's drawing thread (the display's 5 ms routine) only.

#include <cstdint>
#include <vector>

#include "core/Component.h"

namespace window_layer {
struct Window;
}

class OpenGLES : public Component {
 public:
  explicit OpenGLES(const VTree& tree);
  ~OpenGLES() override;

  using Component::init;
  // The EGL set-up on the window; true when a context is current.
  bool init(window_layer::Window* window);
  // The frame program ("a_position" at 0, "a_texCoord" at 1, "s_texture");
  // 0 (logged) when it cannot be built.
  unsigned int createProgram();
  // A 2D texture: clamp to edge, linear filters, mipmaps.
  unsigned int createTexture();
  void clear();
  void swapBuffers();
  // Context, surface, display, in this order.
  void destroy();

  bool hasContext() const { return context_ != nullptr; }

  std::vector<std::int32_t> configAttributes;
  std::vector<std::int32_t> contextAttributes;

 private:
  void* display_ = nullptr;
  void* context_ = nullptr;
  void* surface_ = nullptr;
};
