#include "products/hl340/HL340GUI.h"

HL340GUI::HL340GUI(const VTree& tree, I2CBus& bus) : LVGLOpenGLES(tree, bus) {}

HL340GUI::~HL340GUI() = default;
