#include "products/ZEK5.h"

#include <string>

#include "core/NodeFactory.h"
#include "core/member.h"

namespace {

NodeFactory::Registration<ZEK5> ZEK5_registration("zek5");

VTree zek5_product_defaults(const VTree& tree) {
  return VTree()
      .set("label", "ZEK5")
      .set("detail", "ZEK5 base board")
      .set("pruss/pru0/install/value", "zek5_pru0")
      .set("pruss/pru1/install/value", "zek5_pru1")
      .merge(tree);
}

VTree zek5_relay(Vertex* board, const char* name, const char* label, const char* detail) {
  return member::tree(board, name, label, detail)
      .set("permit/inverted_output/value", "true")
      .set("automatically_close/permissions", "protected")
      .set("automatically_close/store", "config");
}

VTree zek5_fibre(Vertex* board, const char* name, const char* label, const char* detail) {
  return member::tree(board, name, label, detail).set("symbol", name);
}

// The expansion pins' PRU bits and the peripheral modes the board shows, with its labels.
VTree zek5_expansion(Vertex* board) {
  VTree tree = member::tree(board, "digital_expansion");
  const char* pins[] = {"d1", "d2", "d3", "d4"};
  for (int n = 0; n < 4; ++n) tree.set(std::string(pins[n]) + "/pru_gpio_index/value", std::to_string(4 + n));
  struct Shown {
    const char* key;
    const char* label;
  };
  const Shown shown[] = {{"d1/mode/pwm", "PWM 2 A Output"},
                         {"d1/mode/encoder", "Encoder 0 A Input"},
                         {"d1/mode/capture", nullptr},
                         {"d1/mode/uart_rx", nullptr},
                         {"d1/mode/can_tx", nullptr},
                         {"d2/mode/pwm", "PWM 2 B Output"},
                         {"d2/mode/encoder", "Encoder 0 B Input"},
                         {"d2/mode/uart_tx", nullptr},
                         {"d2/mode/can_rx", nullptr},
                         {"d3/mode/pwm", "PWM 1 A Output"},
                         {"d3/mode/timer", "Timer 7 I/O"},
                         {"d3/mode/encoder", "Encoder 0 Index Input"},
                         {"d3/mode/uart_rx", nullptr},
                         {"d4/mode/pwm", "PWM 1 B Output"},
                         {"d4/mode/uart_tx", nullptr}};
  for (const Shown& option : shown) {
    tree.set(std::string(option.key) + "/hidden", "false");
    if (option.label) tree.set(std::string(option.key) + "/label", option.label);
  }
  return tree;
}

}  // namespace

ZEK5::ZEK5(const VTree& tree)
    : AM335X(zek5_product_defaults(tree)),
      adc(member::tree(this, "adc"), *this),
      dac(member::tree(this, "dac"), adc.conversion_frequency),
      relay_a(zek5_relay(this, "relay_a", "Relay A", "Dual redundant solid state relay A."),
              gpio_1[kRelayALine].command),
      relay_b(zek5_relay(this, "relay_b", "Relay B", "Dual redundant solid state relay B."),
              gpio_1[kRelayBLine].command),
      ft1(zek5_fibre(this, "ft1", "FT1", "Fiber optic transmitter 1.")
              .set("mode/uart_tx/hidden", "false")
              .set("mode/pru_output/hidden", "true"),
          gpio_0[5]),
      fr1(zek5_fibre(this, "fr1", "FR1", "Fiber optic receiver 1.")
              .set("mode/uart_rx/hidden", "false")
              .set("mode/pru_input/hidden", "true"),
          gpio_0[4]),
      ft2(zek5_fibre(this, "ft2", "FT2", "Fiber optic transmitter 2.")
              .set("pru_gpio_index/value", "0")
              .set("mode/pwm/hidden", "false")
              .set("mode/pwm/label", "PWM 0 A Output")
              .set("mode/uart_tx/hidden", "false"),
          gpio_0[3]),
      fr2(zek5_fibre(this, "fr2", "FR2", "Fiber optic receiver 2.")
              .set("pru_gpio_index/value", "2")
              .set("mode/uart_rx/hidden", "false"),
          gpio_0[2]),
      ft3(zek5_fibre(this, "ft3", "FT3", "Fiber optic transmitter 3.")
              .set("pru_gpio_index/value", "1")
              .set("mode/pwm/hidden", "false")
              .set("mode/pwm/label", "PWM 0 B Output")
              .set("mode/uart_tx/hidden", "false"),
          gpio_0[31]),
      fr3(zek5_fibre(this, "fr3", "FR3", "Fiber optic receiver 3.")
              .set("pru_gpio_index/value", "3")
              .set("mode/capture/hidden", "false")
              .set("mode/uart_rx/hidden", "false"),
          gpio_0[30]),
      digital_expansion(zek5_expansion(this), gpio_0[22], gpio_0[23], gpio_1[18], gpio_1[19], i2c2),
      high_voltage(member::tree(this, "high_voltage", "High Voltage"), i2c2) {}

ZEK5::~ZEK5() = default;

void ZEK5::init1() {
  AM335X::init1();
  enableOutputs();
}

void ZEK5::enableOutputs() {
  gpio_0[27].output_enable.value.set(true);
  gpio_1[28].output_enable.value.set(true);
  gpio_0[26].output_enable.value.set(false);
  for (GPIOModule::Channel* channel : {&gpio_1[17], &gpio_2[1], &gpio_1[6], &gpio_1[7], &gpio_1[2], &gpio_1[3],
                                       &gpio_3[18], &gpio_3[20]})
    channel->output_enable.value.set(true);
}
