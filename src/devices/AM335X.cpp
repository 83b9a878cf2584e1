#include "devices/AM335X.h"

#include "core/NodeFactory.h"
#include "devices/BoardEthernet.h"

namespace {

NodeFactory::Registration<AM335X> AM335X_registration("am335x");

VTree am335x_timer(Vertex* board, const char* name, const char* label, const char* base) {
  return VTree(board)
      .set("name", name)
      .set("label", label)
      .set("register_offset/value", base)
      .set("system_clock/value", "24000000")
      .set("hidden", "true");
}

}  // namespace

AM335X::AM335X(const VTree& tree)
    : Device(VTree().set("label", "AM335X").merge(tree)),
      dm0(board_ethernet::dm0(board_ethernet::manager(), kLinkStatusRegister)
              .set("detail", "The primary Ethernet interface on the device."),
          board_ethernet::manager()),
      gpio_1(VTree(this).set("name", "gpio_1").set("label", "GPIO 1").set("register_offset/value", "1208270848")),
      timer_4(am335x_timer(this, "timer_4", "Timer Module 4", "1208238080")),
      timer_5(am335x_timer(this, "timer_5", "Timer Module 5", "1208246272")),
      pruss(VTree(this).set("name", "pruss").set("register_offset/value", "1244659712")) {}

AM335X::~AM335X() = default;
