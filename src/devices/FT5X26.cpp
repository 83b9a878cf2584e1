#include "devices/FT5X26.h"

#include "core/NodeFactory.h"

namespace {

NodeFactory::Registration<FT5X26> FT5X26_registration("ft5x26");

VTree ft5x26_defaults(const VTree& tree) {
  return VTree().set("detail", "I2C capacitive touch panel controller.").merge(tree);
}

bool ft5x26_same(const FT5X26::Touch& a, const FT5X26::Touch& b) {
  return a.gesture == b.gesture && a.points == b.points && a.event == b.event && a.x == b.x && a.y == b.y;
}

}  // namespace

FT5X26::FT5X26(const VTree& tree) : I2CSlave(ft5x26_defaults(tree)) {}

FT5X26::~FT5X26() = default;

bool FT5X26::poll() {
  Touch next = touch_;
  std::uint8_t xh = 0, xl = 0, yh = 0, yl = 0;
  if (!readRegister(0x01, next.gesture) || !readRegister(0x02, next.points) || !readRegister(0x03, xh) ||
      !readRegister(0x04, xl))
    return false;
  next.event = static_cast<std::uint8_t>(xh >> 6);
  if (!readRegister(0x05, yh) || !readRegister(0x06, yl)) return false;
  // Without a touch point the chip's coordinates mean nothing: a lift-up is
  // reported where the finger was last seen.
  if (next.points != 0) {
    next.x = static_cast<std::int16_t>(((xh & 0x0F) << 8) | xl);
    next.y = static_cast<std::int16_t>(((yh & 0x0F) << 8) | yl);
  }
  update(next);
  return true;
}

void FT5X26::update(const Touch& next) {
  if (ft5x26_same(next, touch_)) return;
  touch_ = next;
  if (next.x < 1 || next.x > 1024 || next.y < 1 || next.y > 600) return;
  if (next.event == 1)
    get(EVENT_TOUCH_RELEASED).emit();
  else if (next.event == 0 || next.event == 2)
    get(EVENT_TOUCH_PRESSED).emit();
  switch (next.gesture) {
    case 0x10: get(EVENT_MOVE_UP).emit(); break;
    case 0x14: get(EVENT_MOVE_RIGHT).emit(); break;
    case 0x18: get(EVENT_MOVE_DOWN).emit(); break;
    case 0x1C: get(EVENT_MOVE_LEFT).emit(); break;
    case 0x49: get(EVENT_ZOOM_OUT).emit(); break;
    case 0x48: get(EVENT_ZOOM_IN).emit(); break;
    default: break;
  }
}

std::string FT5X26::gestureText(std::uint8_t gesture) {
  switch (gesture) {
    case 0x10: return "MOVE UP";
    case 0x14: return "MOVE RIGHT";
    case 0x18: return "MOVE DOWN";
    case 0x1C: return "MOVE LEFT";
    case 0x48: return "ZOOM IN";
    case 0x49: return "ZOOM OUT";
    default: return "NO GESTURE";
  }
}

std::string FT5X26::eventText(std::uint8_t event) {
  switch (event) {
    case 0: return "PRESS DOWN";
    case 1: return "LIFT UP";
    case 2: return "CONTACT";
    default: return "NO EVENT";
  }
}

std::int16_t FT5X26::joinBytes(std::uint8_t low, std::uint8_t high) {
  return static_cast<std::int16_t>(low | (high << 8));
}
