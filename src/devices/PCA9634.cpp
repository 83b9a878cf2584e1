#include "devices/PCA9634.h"

#include <algorithm>

#include "core/NodeFactory.h"
#include "core/member.h"
#include "formats/HTML.h"

namespace {

NodeFactory::Registration<PCA9634> PCA9634_registration("pca9634");
NodeFactory::Registration<StateRGBLED> StateRGBLED_registration("state_rgb_led");

VTree pca9634_defaults(const VTree& tree) {
  return VTree()
      .set("label", "LED Driver")
      .set("detail",
           "The PCA9634 is an I2C-bus controlled 8-bit LED driver optimized for (RGBA) color mixing applications.")
      .set("icon", "lightbulb")
      .merge(tree);
}

VTree state_rgb_led_defaults(const VTree& tree) {
  return VTree().set("label", "RGB LED").set("detail", "Status RGB LED").merge(tree);
}

}  // namespace

PCA9634::LEDControl::LEDControl(const VTree& tree)
    : Component(tree),
      brightness(member::tree(this, "brightness", "Brightness", "Sets the brightness of the LED as a percentage.")
                     .set("value", 50)
                     .set("units", "%")),
      pwm_control(member::tree(this, "pwm_control", "PWM Control", "Current PWM duty cycle setting for the LED")
                      .set("readonly", "true")
                      .set("hidden", "true")) {}

PCA9634::LEDControl::~LEDControl() = default;

bool PCA9634::LEDControl::writeBrightness(I2CSlave& slave, std::uint8_t reg) {
  // Limited first: above 100 % the low eight bits of the code would wrap.
  const double percent = std::clamp(static_cast<double>(brightness.value.get()), 0.0, 100.0);
  const double product = percent * 2.5500000000000003;
  const double rounded = product > 0 ? product + 0.5 : product - 0.5;
  const auto code = static_cast<unsigned char>(rounded > 0 ? static_cast<std::uint32_t>(rounded) & 0xFF : 0);
  pwm_control.value.set(code);
  return slave.writeRegister(reg, code);
}

HTML& PCA9634::LEDControl::renderPreviewHTML(HTML& element) const {
  HTML& fieldset = element.addFieldset("", getLabel());
  fieldset.setAttribute("style", "max-width: 12rem");
  fieldset.addPreviews(HTML::NodeClasses{{&brightness, "bp5-inline compact"}, {&pwm_control, "bp5-inline compact"}});
  return fieldset;
}

PCA9634::PCA9634(const VTree& tree)
    : I2CSlave(pca9634_defaults(tree)),
      leds(member::tree(this, "led_").set("hidden", "true")),
      read_write_test(member::tree(this, "read_write_test", "Read and Write",
                                   "Reads and writes to the PCA9634 port expander over I2C.")) {
}

PCA9634::~PCA9634() = default;

HTML& PCA9634::renderContentHTML(HTML& element) const {
  HTML& row = element.addRow("gaps wrap");
  for (const LEDControl& led : leds) led.renderPreviewHTML(row);
  return element;
}

StateRGBLED::StateRGBLED(const VTree& tree)
    : PCA9634(state_rgb_led_defaults(tree)),
      red(leds[0]),
      green(leds[1]),
      blue(leds[2]),
      intensity(member::tree(this, "intensity", "Intensity",
                             "The intensity/brightness of the status LED. 0-1 where 1 is most intense, 0 is off.")
                    .set("value", 1)),
      frequency(member::tree(this, "frequency", "Frequency",
                             "The frequency of the blinking or pulsing. 0-1 where 1 is the highest frequency, 0 is half a "
                             "hertz.")
                    .set("value", 0.5)),
      duty_cycle(member::tree(this, "duty_cycle", "Duty Cycle",
                              "The ratio of on vs off time when blinking or pulsing. 1 is almost all on and 0 is almost "
                              "all off.")
                     .set("value", 0.5)) {}

StateRGBLED::~StateRGBLED() = default;

HTML& StateRGBLED::renderContentHTML(HTML& element) const {
  element.addPreviews(
      HTML::NodeClasses{{&intensity, "bp5-inline"}, {&frequency, "bp5-inline"}, {&duty_cycle, "bp5-inline"}});
  return element;
}
