#include "products/ZEK5.h"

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

}  // namespace

ZEK5::ZEK5(const VTree& tree)
    : AM335X(zek5_product_defaults(tree)),
      adc(member::tree(this, "adc"), *this),
      relay_a(zek5_relay(this, "relay_a", "Relay A", "Dual redundant solid state relay A."),
              gpio_1[kRelayALine].command),
      relay_b(zek5_relay(this, "relay_b", "Relay B", "Dual redundant solid state relay B."),
              gpio_1[kRelayBLine].command) {}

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
