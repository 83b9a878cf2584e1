#pragma once
// The retained-mode display on the board's screen: the frame buffer shown on
// the screen driver's window through OpenGL ES 2, as one texture drawn on a
// full-screen quad, and the touch-panel controller as its pointer. The
// controller is the hidden child "touch" of the I2C bus given at
// construction, at address 56; the window's driver "driver" and the GL node
// "opengles" are hidden children of this node.
//
// The window, EGL and the texture come into being when the layer starts on
// the first routine run and go away in stop3. When the window cannot be made
// the layer runs without a display: its timers go on, nothing is drawn. Only
// the flushed area is uploaded; the quad is drawn and swapped after each
// flush.
//
// Threads: all of it on the 5 ms routine under the component's mutex.

#include "devices/FT5X26.h"
#include "graphics/LVGLComponent.h"
#include "graphics/OpenGLES.h"
#include "graphics/ScreenDriver.h"

class I2CBus;

class LVGLOpenGLES : public LVGLComponent {
 public:
  LVGLOpenGLES(const VTree& tree, I2CBus& bus);
  ~LVGLOpenGLES() override;

  // Window, EGL, program, texture of "width" x "height", the quad's
  // attributes; then the layer's display. Nothing when the window fails.
  void initDisplay() override;
  // Uploads the area into the texture, draws the quad, swaps, flush done.
  void flush(const lv_area_t* area, lv_color_t* pixels) override;
  // Polls the controller: event flag 1 released, 0 or 2 pressed at the
  // reading's point, 3 (no event) leaves the prepared data; a failed poll
  // keeps the reading before it. An on-screen window's pointer reaches the
  // controller's model first.
  void readInput(lv_indev_data_t* data) override;
  // The layer's screen goes, then the window, then EGL.
  void stop3() override;

  // The full-screen quad: x, y, z, u, v per vertex; texture row 0 at the top.
  static constexpr float kQuad[20] = {1, -1, 0, 1, 1, 1, 1, 0, 1, 0, -1, 1, 0, 0, 0, -1, -1, 0, 0, 1};
  static constexpr unsigned short kQuadIndices[6] = {2, 1, 0, 3, 2, 0};

  FT5X26 touch;
  ScreenDriver driver;
  OpenGLES opengles;

  unsigned int program = 0;
  int samplerLocation = -1;
  unsigned int texture = 0;
};
