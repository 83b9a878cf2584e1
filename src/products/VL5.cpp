#include "products/VL5.h"

#include "core/NodeFactory.h"
#include "core/member.h"

namespace {

NodeFactory::Registration<VL5> VL5_registration("vl5");

VTree vl5_defaults(const VTree& tree) {
  VTree defaults;
  defaults.set("label", "VL5")
      .set("detail", "Simultaneous Sampling ADC")
      .set("pruss/pru1/install/value", "vl5_pru1")
      .set("pruss/pru0/install/value", "vl5_pru0");
  for (unsigned line : {VL5::kRangeLine, VL5::kOverSampleLines[0], VL5::kOverSampleLines[1], VL5::kOverSampleLines[2]})
    defaults.set("gpio_1/" + std::to_string(line) + "/output_enable/value", "true");
  return defaults.merge(tree);
}

VTree vl5_pin(Vertex* product, const char* name, const char* label) {
  return member::tree(product, name, label).set("symbol", name);
}

}  // namespace

VL5::VL5(const VTree& tree)
    : AM335X(vl5_defaults(tree)),
      adc(member::tree(this, "adc", "Analog_IN")),
      dac(member::tree(this, "dac"), adc.conversion_frequency),
      din1(vl5_pin(this, "din1", "Din_1"), gpio_0[7]),
      din2(vl5_pin(this, "din2", "Din_2"), gpio_0[5]),
      din3(vl5_pin(this, "din3", "Din_3"), gpio_0[20]),
      din4(vl5_pin(this, "din4", "Din_4"), gpio_1[12]),
      din5(vl5_pin(this, "din5", "Din_5"), gpio_1[13]),
      din6(vl5_pin(this, "din6", "Din_6"), gpio_1[14]),
      din7(vl5_pin(this, "din7", "Din_7"), gpio_0[30]),
      din8(vl5_pin(this, "din8", "Din_8"), gpio_2[15]),
      dout1(vl5_pin(this, "dout1", "Dout_1"), gpio_0[2]),
      dout2(vl5_pin(this, "dout2", "Dout_2"), gpio_0[3]),
      dout3(vl5_pin(this, "dout3", "Dout_3"), gpio_1[18]),
      dout4(vl5_pin(this, "dout4", "Dout_4"), gpio_1[19]),
      dout5(vl5_pin(this, "dout5", "Dout_5"), gpio_0[22]),
      dout6(vl5_pin(this, "dout6", "Dout_6"), gpio_0[23]),
      dout7(vl5_pin(this, "dout7", "Dout_7"), gpio_0[31]),
      dout8(vl5_pin(this, "dout8", "Dout_8"), gpio_2[5]),
      inputs{&din1, &din2, &din3, &din4, &din5, &din6, &din7, &din8},
      outputs{&dout1, &dout2, &dout3, &dout4, &dout5, &dout6, &dout7, &dout8},
      loopback_test(member::tree(this, "loopback_test", "Fiber Loopback",
                                 "Sends and receives data on this fiber loop, assuming a loopback.")),
      readback_fiber(member::tree(this, "readback_fiber").set("value", "0")),
      loop(member::tree(this, "loop", "Fiber Loop")),
      vl5_fiber(member::tree(&loop, "vl5_fiber", "VL5 Fiber").set("address/value", "1")),
      calibration(member::tree(this, "calibration"), *this) {
  pruss.get(RegisterComponent::EVENT_REGISTERS_MAPPED).connect([this] { setupRings(); });
  get(EVENT_NODE_INITIALIZED).connect([this] {
    addRoutine(kReceivePeriodMs, [this] { loop.receive(); }, kReceivePriority);
  });
}

VL5::~VL5() = default;

GPIOModule::Channel& VL5::addressSwitch(unsigned bit) {
  switch (bit) {
    case 0:
      return gpio_1[15];
    case 1:
      return gpio_2[1];
    case 2:
      return gpio_0[26];
    default:
      return gpio_2[4];
  }
}

int VL5::switchAddress() {
  int address = 0;
  for (unsigned bit = 0; bit < 4; ++bit) {
    const DigitalIO& line = addressSwitch(bit).readback;
    // A closed switch pulls its line low.
    if (line.value.isUnset() || !line.value.get()) address |= 1 << bit;
  }
  return address;
}

void VL5::setupRings() {
  if (!pruss.isSharedRAMMapped()) return;
  loop.attachRings(pruss.shared_ram.load(std::memory_order_acquire) + kRingBlock, 0, 1);
}

void VL5::init1() {
  AM335X::init1();
  vl5_fiber.setDevice(*this);
  loop.addEventTask([this](LowLevelFiberMessage message) { vl5_fiber.handleMessage(loop, message); });
  for (unsigned bit = 0; bit < 4; ++bit)
    addressSwitch(bit).readback.get(EVENT_VALUE_CHANGED).connect([this] {
      vl5_fiber.address.value.set(switchAddress());
    });
  vl5_fiber.address.value.set(switchAddress());
}
