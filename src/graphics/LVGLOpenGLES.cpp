/*
 * Shows LVGL's frame in a window through OpenGL ES and feeds touches back as pointer input.
 * initDisplay() makes the window, the program and one texture of the frame's size; flush() copies
 * each drawn area into that texture, draws it as a quad and swaps. The GL bindings are made once,
 * so flush() relies on them staying as initDisplay() left them.
 */
#include "graphics/LVGLOpenGLES.h"

#include <GLES2/gl2.h>

#include "core/member.h"
#include "devices/I2CBus.h"
#include "std/platform/window_layer.h"

LVGLOpenGLES::LVGLOpenGLES(const VTree& tree, I2CBus& bus)
    : LVGLComponent(tree),
      touch(member::tree(&bus, "touch").set("address/value", "56").set("hidden", "true")),
      driver(member::tree(this, "driver").set("hidden", "true")),
      opengles(member::tree(this, "opengles").set("hidden", "true")) {}

LVGLOpenGLES::~LVGLOpenGLES() = default;

void LVGLOpenGLES::initDisplay() {
  const int w = width.value.get(), h = height.value.get();
  // The window shows the frame pixel for pixel, so that a touch at a window
  // point lands on the object drawn there.
  driver.width.value.set(w);
  driver.height.value.set(h);
  driver.ensureServer();
  // Returning here skips the base call that registers the display, so start() finds none and
  // builds no screen.
  if (!driver.createContext() || !driver.createWindow()) return;
  opengles.init(driver.window());
  program = opengles.createProgram();
  samplerLocation = program ? glGetUniformLocation(program, "s_texture") : -1;
  texture = opengles.createTexture();
  glClearColor(1, 1, 1, 0);
  glBindTexture(GL_TEXTURE_2D, texture);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  // The null pointer reserves the storage without filling it; flush() writes the pixels later.
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, texture);
  glUseProgram(program);
  glEnableVertexAttribArray(0);
  // A vertex is five floats: three for the position, then two for the texture point, hence the
  // offset of 3 below.
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 5 * sizeof(float), kQuad);
  glEnableVertexAttribArray(1);
  glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 5 * sizeof(float), kQuad + 3);
  if (samplerLocation >= 0) glUniform1i(samplerLocation, 0);
  LVGLComponent::initDisplay();
}

void LVGLOpenGLES::flush(const lv_area_t* area, lv_color_t* pixels) {
  // Area corners are inclusive: x1 = 10 and x2 = 19 make a width of 10.
  glTexSubImage2D(GL_TEXTURE_2D, 0, area->x1, area->y1, area->x2 - area->x1 + 1, area->y2 - area->y1 + 1, GL_RGBA,
                  GL_UNSIGNED_BYTE, pixels);
  if (program) glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, kQuadIndices);
  opengles.swapBuffers();
  lv_disp_flush_ready(display() ? display()->driver : nullptr);
}

void LVGLOpenGLES::readInput(lv_indev_data_t* data) {
  window_layer::process_events(driver.window());
  touch.poll();
  const FT5X26::Touch& report = touch.touch();
  switch (report.event) {
    // A release leaves the point as it is, and an event outside 0 to 2 changes neither point nor
    // state.
    case 1:
      data->state = LV_INDEV_STATE_RELEASED;
      break;
    case 0:
    case 2:
      data->point.x = static_cast<lv_coord_t>(report.x);
      data->point.y = static_cast<lv_coord_t>(report.y);
      data->state = LV_INDEV_STATE_PRESSED;
      break;
    default:
      break;
  }
}

void LVGLOpenGLES::stop3() {
  LVGLComponent::stop3();
  // Locked only after the base call, which takes mutex_ itself and has released it by now.
  std::lock_guard<std::mutex> lock(mutex());
  // The EGL surface lives on the window's connection to the window system:
  // it goes first, or its destruction writes to a closed connection.
  opengles.destroy();
  driver.destroy();
}
