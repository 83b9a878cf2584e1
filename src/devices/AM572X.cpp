#include "devices/AM572X.h"

#include <string>

#include "core/NodeFactory.h"
#include "core/member.h"
#include "devices/BoardEthernet.h"
#include "std/pin.h"
#include "std/platform/registers.h"

namespace {

NodeFactory::Registration<AM572X> AM572X_registration("am572x");

VTree am572x_module(Vertex* board, const char* name, const char* label, unsigned long long base) {
  return member::tree(board, name, label).set("register_offset/value", std::to_string(base));
}

VTree am572x_bus(Vertex* board, const char* name, const char* file, const char* command) {
  return member::tree(board, name)
      .set("device_file/value", file)
      .set("driver_command/value", command)
      .set("hidden", "true");
}

VTree am572x_timer(Vertex* board, const char* name, const char* label, unsigned long long base) {
  return am572x_module(board, name, label, base).set("system_clock/value", "20000000").set("hidden", "true");
}

void am572x_write(std::uint64_t physical, std::uint32_t value) {
  mio::with_mapping(sizeof(std::uint32_t), physical, [value](mio::Address& address) { reg::write32(address, value); });
}

}  // namespace

AM572X::AM572X(const VTree& tree)
    : Device(tree),
      dm0(board_ethernet::dm0(board_ethernet::manager(), kLinkStatusRegister), board_ethernet::manager()),
      gpio_1(am572x_module(this, "gpio_1", "GPIO 1", 0x4AE10000)),
      gpio_2(am572x_module(this, "gpio_2", "GPIO 2", 0x48055000)),
      gpio_3(am572x_module(this, "gpio_3", "GPIO 3", 0x48057000)),
      gpio_4(am572x_module(this, "gpio_4", "GPIO 4", 0x48059000)),
      gpio_5(am572x_module(this, "gpio_5", "GPIO 5", 0x4805B000)),
      gpio_6(am572x_module(this, "gpio_6", "GPIO 6", 0x4805D000)),
      gpio_7(am572x_module(this, "gpio_7", "GPIO 7", 0x48051000)),
      gpio_8(am572x_module(this, "gpio_8", "GPIO 8", 0x48053000)),
      pruss_1(am572x_module(this, "pruss_1", "PRU Subsystem 1", 0x4B200000)),
      pruss_2(am572x_module(this, "pruss_2", "PRU Subsystem 2", 0x4B280000)),
      i2c0(am572x_bus(this, "i2c0", "/dev/i2c0", "i2c-omap35xx-omap4 -p 0x48070000 -i 88 -c3 --u0")),
      i2c1(am572x_bus(this, "i2c1", "/dev/i2c1", "i2c-omap35xx-omap4 -p 0x48072000 -i 89 -c3 --u1")),
      i2c2(am572x_bus(this, "i2c2", "/dev/i2c2", "i2c-omap35xx-omap4 -p 0x48060000 -i 93 -c3 --u2")),
      i2c3(am572x_bus(this, "i2c3", "/dev/i2c3", "i2c-omap35xx-omap4 -p 0x4807a000 -i 94 -c3 --u3")),
      i2c4(am572x_bus(this, "i2c4", "/dev/i2c4", "i2c-omap35xx-omap4 -p 0x4807C000 -i 92 -c3 --u4")),
      timer_2(am572x_timer(this, "timer_2", "Timer Module 2", 0x48032000)),
      timer_3(am572x_timer(this, "timer_3", "Timer Module 3", 0x48034000)),
      timer_4(am572x_timer(this, "timer_4", "Timer Module 4", 0x48036000)),
      timer_5(am572x_timer(this, "timer_5", "Timer Module 5", 0x48820000)),
      timer_6(am572x_timer(this, "timer_6", "Timer Module 6", 0x48822000)),
      timer_7(am572x_timer(this, "timer_7", "Timer Module 7", 0x48824000)),
      timer_8(am572x_timer(this, "timer_8", "Timer Module 8", 0x48826000)),
      timer_9(am572x_timer(this, "timer_9", "Timer Module 9", 0x4803E000)),
      timer_10(am572x_timer(this, "timer_10", "Timer Module 10", 0x48086000)) {
  enableClocks();
}

AM572X::~AM572X() = default;

void AM572X::enableClocks() {
  // CM_L4PER_GPIO2..8_CLKCTRL: module on with its debounce clock. Bank 1 is
  // in the always-on domain.
  for (std::uint64_t clkctrl : {0x4A009760ull, 0x4A009768ull, 0x4A009770ull, 0x4A009778ull, 0x4A009780ull,
                                0x4A009810ull, 0x4A009818ull})
    am572x_write(clkctrl, 0x101);
  // Mux mode 8, receiver on, slow slew.
  pin::mux(0x4A0034C0, 0xC0008);
  pin::mux(0x4A0034C4, 0xC0008);
  // CM_L4PER2_PRUSS1_CLKCTRL and PRUSS2.
  am572x_write(0x4A009718, 0x2);
  am572x_write(0x4A009720, 0x2);
}
