#pragma once
// The retained-mode display on the board's screen, with the touch-panel
// controller as its pointer: the controller is the hidden child "touch" of
// the I2C bus given at construction, at address 56.

#include "devices/FT5X26.h"
#include "graphics/LVGLComponent.h"

class I2CBus;

class LVGLOpenGLES : public LVGLComponent {
 public:
  LVGLOpenGLES(const VTree& tree, I2CBus& bus);
  ~LVGLOpenGLES() override;

  // The frame's upload to the window comes with the GL back end; until then
  // the area is acknowledged without being shown.
  void flush(const lv_area_t* area, lv_color_t* pixels) override;
  // Polls the controller: event flag 1 released, 0 or 2 pressed at the
  // reading's point, 3 (no event) leaves the prepared data; a failed poll
  // keeps the reading before it.
  void readInput(lv_indev_data_t* data) override;

  FT5X26 touch;
};
