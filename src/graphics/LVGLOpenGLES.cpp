#include "graphics/LVGLOpenGLES.h"

#include "core/member.h"
#include "devices/I2CBus.h"

LVGLOpenGLES::LVGLOpenGLES(const VTree& tree, I2CBus& bus)
    : LVGLComponent(tree), touch(member::tree(&bus, "touch").set("address/value", "56").set("hidden", "true")) {}

LVGLOpenGLES::~LVGLOpenGLES() = default;

void LVGLOpenGLES::flush(const lv_area_t*, lv_color_t*) { lv_disp_flush_ready(display() ? display()->driver : nullptr); }

void LVGLOpenGLES::readInput(lv_indev_data_t* data) {
  touch.poll();
  const FT5X26::Touch& report = touch.touch();
  switch (report.event) {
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
