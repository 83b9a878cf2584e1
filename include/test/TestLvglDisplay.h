#pragma once
// A bring-up board ("lvgldisplay"): the AM335x board with the retained-mode
// touch display, whose touch controller sits on the bus "i2c2", and the
// display's power and enable lines driven on.

#include "devices/AM335X.h"
#include "devices/GPIO.h"
#include "graphics/LVGLOpenGLES.h"

class TestLvglDisplay : public AM335X {
 public:
  explicit TestLvglDisplay(const VTree& tree);
  ~TestLvglDisplay() override;

  LVGLOpenGLES lvgl_opengles;
  GPIO power_enable;
  GPIO display_enable;
};
