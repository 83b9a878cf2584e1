#include "products/SW63.h"

#include <string>

#include "core/member.h"
#include "pru/PRUICSS.h"

namespace {

VTree sw63_product_tree(const VTree& tree) {
  return VTree(tree).set("label", "SW63").set("detail", "Dual channel charge measuring device");
}

// A board line: its pad register, its GPIO number (bank x 32 + bit) and its
// initial output level.
VTree sw63_line(Vertex* manager, const char* name, const char* label, std::uint32_t pad, int index) {
  return member::tree(manager, name, label)
      .set("offset/value", std::to_string(pad))
      .set("index/value", std::to_string(index))
      .set("value", "false");
}

VTree sw63_dac(Vertex* bus) {
  return member::tree(bus, "dac", "DAC")
      .set("hidden", "true")
      .set("address/value", "12")
      .set("1/label", "HV power supply A")
      .set("2/label", "HV power supply B")
      .set("3/label", "Heater")
      .set("4/label", "Pulse count discriminator");
}

VTree sw63_channel(Vertex* owner, const char* name, const char* label, const char* color) {
  const std::string prefix(label);
  return member::tree(owner, name, label)
      .set("color", color)
      .set("hidden", "true")
      .set("1/label", prefix + "1")
      .set("2/label", prefix + "2");
}

}  // namespace

SW63::SW63(const VTree& tree)
    : AM335X(sw63_product_tree(tree)),
      dac(sw63_dac(&i2c2)),
      hv_enable_ab(sw63_line(&gpio, "hv_enable_ab", nullptr, 0x44E10840, 48)),
      hv_enable_cd(sw63_line(&gpio, "hv_enable_cd", nullptr, 0x44E1084C, 51)),
      sig_ab(sw63_line(&gpio, "sig_ab", "Signal off A", 0x44E10874, 31)),
      cal_ab(sw63_line(&gpio, "cal_ab", "Calibration current A", 0x44E10954, 3)),
      cap_ab(sw63_line(&gpio, "cap_ab", "Capacitor A", 0x44E10870, 30)),
      sig_cd(sw63_line(&gpio, "sig_cd", "Signal off B", 0x44E10844, 49)),
      cal_cd(sw63_line(&gpio, "cal_cd", "Calibration current B", 0x44E10950, 2)),
      cap_cd(sw63_line(&gpio, "cap_cd", "Capacitor B", 0x44E10878, 60)),
      a(sw63_channel(this, "a", "A", "blue"), cap_ab, sig_ab, cal_ab, hv_enable_ab, dac.channels[0], temperature),
      b(sw63_channel(this, "b", "B", "red"), cap_cd, sig_cd, cal_cd, hv_enable_cd, dac.channels[1], temperature),
      halt(member::tree(this, "halt").set("hidden", "true").set("value", "false")),
      temperature(member::tree(this, "temperature")
                      .set("hidden", "true")
                      .set("units", "°C")
                      .set("format", ".2f")
                      .set("readonly", "true")),
      hv_supply_a(dac.channels[0]),
      hv_supply_b(dac.channels[1]),
      channels{&a, &b} {}

SW63::~SW63() = default;

void SW63::bindSharedMemory() {
  std::uint8_t* ram = pruss.shared_ram.load(std::memory_order_acquire);
  if (!ram) return;
  a.bind(ram + kChannelABlock);
  b.bind(ram + kChannelBBlock);
}
