#pragma once
// The local touch display of the treatment monitor console (the console's
// hidden child "display_gui"): the retained-mode display on the board's
// screen, with its touch controller on the board's I2C bus 2.

#include "graphics/LVGLOpenGLES.h"

class I2CBus;

class HL340GUI : public LVGLOpenGLES {
 public:
  HL340GUI(const VTree& tree, I2CBus& bus);
  ~HL340GUI() override;
};
