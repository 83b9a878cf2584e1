#include "devices/AM335X.h"

#include <chrono>
#include <string>

#include "core/NodeFactory.h"
#include "core/member.h"
#include "devices/BoardEthernet.h"
#include "std/logging.h"
#include "std/pin.h"
#include "std/platform/registers.h"

namespace {

NodeFactory::Registration<AM335X> AM335X_registration("am335x");

VTree am335x_defaults(const VTree& tree) { return VTree().set("label", "AM335X").merge(tree); }

VTree am335x_module(Vertex* board, const char* name, const char* label, unsigned long long base) {
  return member::tree(board, name, label).set("register_offset/value", std::to_string(base));
}

VTree am335x_led(VTree tree, const char* channel, const char* label) {
  return tree.set(std::string(channel) + "/label", label)
      .set(std::string(channel) + "/output_enable/value", "true")
      .set(std::string(channel) + "/command/value", "false");
}

VTree am335x_gpio_1(Vertex* board) {
  VTree tree = am335x_module(board, "gpio_1", "GPIO 1", 0x4804C000);
  tree = am335x_led(tree, "21", "LED 0");
  tree = am335x_led(tree, "22", "LED 1");
  tree = am335x_led(tree, "23", "LED 2");
  tree = am335x_led(tree, "24", "LED 3");
  tree = am335x_led(tree, "27", "Audio Clock Enable");
  return tree.set("27/detail", "Enable 24.576Mhz audio clock on P9.25.");
}

VTree am335x_bus(Vertex* board, const char* name, const char* label, const char* file, const char* command) {
  return member::tree(board, name, label).set("device_file/value", file).set("driver_command/value", command);
}

VTree am335x_timer(Vertex* board, const char* name, const char* label, unsigned long long base) {
  return am335x_module(board, name, label, base).set("system_clock/value", "24000000").set("hidden", "true");
}

VTree am335x_hidden_module(Vertex* board, const char* name, const char* label, unsigned long long base) {
  return am335x_module(board, name, label, base).set("hidden", "true");
}

// Pad-control words, by their offset in the control module.
struct Am335xPad {
  std::uint32_t offset;
  std::uint32_t value;
};

void am335x_mux(std::initializer_list<Am335xPad> pads) {
  for (const Am335xPad& pad : pads) pin::mux(AM335X::kControlModule + pad.offset, pad.value);
}

}  // namespace

AM335X::AM335X(const VTree& tree)
    : Device(am335x_defaults(tree)),
      dm0(board_ethernet::dm0(board_ethernet::manager(), kLinkStatusRegister)
              .set("detail", "The primary Ethernet interface on the device."),
          board_ethernet::manager()),
      gpio_0(am335x_module(this, "gpio_0", "GPIO 0", 0x44E07000)),
      gpio_1(am335x_gpio_1(this)),
      // The board's own lines bind to no logic until a product uses them.
      led_0(gpio_1.channels[21]),
      led_1(gpio_1.channels[22]),
      led_2(gpio_1.channels[23]),
      led_3(gpio_1.channels[24]),
      audio_clock_enable(gpio_1.channels[27]),
      gpio_2(am335x_module(this, "gpio_2", "GPIO 2", 0x481AC000)),
      gpio_3(am335x_module(this, "gpio_3", "GPIO 3", 0x481AE000)),
      gpio(member::tree(this, "gpio"), 4096, {0x44E07000, 0x4804C000, 0x481AC000, 0x481AE000}),
      i2c0(am335x_bus(this, "i2c0", "I²C 0", "/dev/i2c0", "i2c-omap35xx-j5 -i 70 -p0x44E0B000 --u0")),
      i2c1(am335x_bus(this, "i2c1", "I²C 1", "/dev/i2c1", "i2c-omap35xx-j5 -i 71 -p0x4802A000 --u1")),
      i2c2(am335x_bus(this, "i2c2", "I²C 2", "/dev/i2c2", "i2c-omap35xx-j5 -i 30 -p0x4819C000 --u2")),
      timer_4(am335x_timer(this, "timer_4", "Timer Module 4", 0x48044000)),
      timer_5(am335x_timer(this, "timer_5", "Timer Module 5", 0x48046000)),
      timer_6(am335x_timer(this, "timer_6", "Timer Module 6", 0x48048000)),
      timer_7(am335x_timer(this, "timer_7", "Timer Module 7", 0x4804A000)),
      pwm_0(am335x_hidden_module(this, "pwm_0", "PWM Module 0", 0x48300200)),
      pwm_1(am335x_hidden_module(this, "pwm_1", "PWM Module 1", 0x48302200)),
      pwm_2(am335x_hidden_module(this, "pwm_2", "PWM Module 2", 0x48304200)),
      qep_0(am335x_hidden_module(this, "qep_0", "Encoder Module 0", 0x48300180)),
      qep_1(am335x_hidden_module(this, "qep_1", "Encoder Module 1", 0x48302180)),
      qep_2(am335x_hidden_module(this, "qep_2", "Encoder Module 2", 0x48304180)),
      pll_clock_select_module(am335x_hidden_module(this, "pll_clock_select_module", "CM_DPLL", 0x44E00500)),
      bandgap(member::tree(this, "bandgap", "Bandgap")),
      pruss(member::tree(this, "pruss").set("register_offset/value", std::to_string(0x4A300000))),
      audio(member::tree(this, "audio")) {
  resetPRUAndEnableClocks();
  selectTimer6Clock();
}

AM335X::~AM335X() = default;

void AM335X::resetPRUAndEnableClocks() {
  mio::with_mapping(kPrcmSize, kPrcmBase, [this](mio::Address& prcm) {
    constexpr std::uint32_t RM_PER_RSTCTRL = 0xC00;
    reg::write32(prcm + RM_PER_RSTCTRL, 0x2);
    // A reset bit that never shows would hold the start for ever before any
    // node runs: the wait is bounded, and the start goes on without it.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(kResetWaitMs);
    while (!(reg::read32(prcm + RM_PER_RSTCTRL) & 0x2)) {
      if (std::chrono::steady_clock::now() > limit) {
        LOG("Error: ", getPath(), " PRU-ICSS reset did not show in RM_PER_RSTCTRL");
        break;
      }
    }
    reg::write32(prcm + RM_PER_RSTCTRL, 0x0);
    reg::write32(prcm + 0xC0C, 0x60000600);  // PM_PER_PWRSTCTRL
    reg::write32(prcm + 0xC0C, 0xEE0000EB);
    reg::write32(prcm + 0x0E8, 0x0);  // CM_PER_PRU_ICSS_CLKCTRL: disabled, then enabled
    reg::write32(prcm + 0x0E8, 0x2);
    reg::write32(prcm + 0x140, 0x70);  // CM_PER_PRU_ICSS_CLKSTCTRL
    reg::write32(prcm + 0x010, 0x2);
    // DCAN1, timers 2 to 7, then EPWMSS 1, 0 and 2.
    for (std::uint32_t offset : {0x0C4u, 0x080u, 0x084u, 0x088u, 0x0ECu, 0x0F0u, 0x07Cu, 0x0CCu, 0x0D4u, 0x0D8u})
      reg::write32(prcm + offset, 0x2);
  });
}

void AM335X::selectTimer6Clock() {
  // CLKSEL_TIMER6_CLK: the 24 MHz master oscillator.
  mio::with_mapping(256, kCmDpllBase, [](mio::Address& dpll) { reg::write32(dpll + 0x1C, 1); });
}

HTML& AM335X::renderDigitalModulesHTML(HTML& element) const {
  auto render = [&](const Node* module) {
    if (!module->hidden.get()) module->renderDetailsHTML(element);
  };
  for (const TimerModule* timer : childrenByIndex<TimerModule>()) render(timer);
  for (const PWMModule* pwm : childrenByIndex<PWMModule>()) render(pwm);
  for (const QEPModule* qep : childrenByIndex<QEPModule>()) render(qep);
  return element;
}

void AM335X::pinMuxI2C1() { am335x_mux({{0x958, 0x72}, {0x95C, 0x72}}); }

void AM335X::pinMuxI2C2() { am335x_mux({{0x97C, 0x73}, {0x978, 0x73}}); }

void AM335X::pinMuxLCD() {
  for (std::uint32_t offset = 0x8A0; offset <= 0x8DC; offset += 4) pin::mux(kControlModule + offset, 0x00);
  for (std::uint32_t offset = 0x83C; offset >= 0x820; offset -= 4) pin::mux(kControlModule + offset, 0x01);
  am335x_mux({{0x8E0, 0x10}, {0x8E4, 0x10}, {0x8E8, 0x10}, {0x8EC, 0x08}});
}

void AM335X::pinMuxLCD16() {
  am335x_mux({{0x9B0, 0x03}});
  for (std::uint32_t offset = 0x8A0; offset <= 0x8E8; offset += 4) pin::mux(kControlModule + offset, 0x08);
  am335x_mux({{0x8EC, 0x08}});
}

void AM335X::pinMuxPRU() {
  am335x_mux({{0x984, 0x2E},
              {0x994, 0x05},
              {0x990, 0x05},
              {0x998, 0x2E},
              {0x99C, 0x2E},
              {0x9A0, 0x2E},
              {0x9A8, 0x2E},
              {0x964, 0x28},
              {0x9B4, 0x28},
              {0x9A4, 0x05},
              {0x9AC, 0x0D},
              {0x830, 0x06},
              {0x834, 0x06}});
}

// The analog board's converters are served by the PRU on the PRU's own pads.
void AM335X::pinMuxAnalogBoard() { pinMuxPRU(); }

void AM335X::pinMuxAudio() {
  am335x_mux({{0x990, 0x28}, {0x994, 0x28}, {0x99C, 0x2A}, {0x86C, 0x2F}});
  audio_clock_enable.claimFor(*this);
  audio_clock_enable.setOutput(false);
  get(EVENT_NODE_INITIALIZED).connect([this] { audio.startAudioDriver(); });
  get(EVENT_NODE_STOPPING).connect([this] { audio.stopAudioDriver(); });
}
