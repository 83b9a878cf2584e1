/*
 * Builds the VL90 board on top of AM335X by turning small tables and helper functions into the
 * settings trees its members are constructed from. The connector and power lines hang under the
 * GPIO node, while the expanders and the clock hang under the second I2C bus. Pin multiplexing is
 * chosen in the constructor body, once the members exist. Driving a line is a separate step:
 * driveLine ties a GPIO node to its bank channel, and from then on value changes flow to the pin
 * through signal handlers.
 */
#include "products/VL90.h"

#include <cstdint>
#include <string>

#include "core/NodeFactory.h"
#include "core/member.h"

namespace {

NodeFactory::Registration<VL90> VL90_registration("vl90");

// The ADC's words are that firmware's: another image would leave them 0.
VTree vl90_tree(const VTree& tree) {
  VTree copy(tree);
  // Written after the copy is taken, so this name replaces one already present in the caller's
  // tree.
  copy.set("pruss/pru0/install/value", "vl90_pru0");
  return copy;
}

// A line of the board: its pad register and its GPIO number (bank x 32 + line).
struct Vl90Line {
  const char* name;
  std::uint32_t offset;
  int index;
};

constexpr Vl90Line kConnectorLines[] = {
    {"1", 0x44E10820, 22},  {"2", 0x44E1088C, 65},  {"3", 0x44E1082C, 27},  {"4", 0x44E10838, 46},
    {"5", 0x44E1083C, 47},  {"6", 0x44E10828, 26},  {"7", 0x44E10824, 23},  {"8", 0x44E10898, 68},
    {"9", 0x44E108A0, 70},  {"10", 0x44E108A4, 71}, {"11", 0x44E108A8, 72}, {"12", 0x44E108AC, 73},
    {"13", 0x44E108B0, 74}, {"14", 0x44E108B4, 75}, {"15", 0x44E108B8, 76}, {"16", 0x44E108BC, 77},
    {"17", 0x44E108E0, 86}, {"18", 0x44E108E4, 87}, {"19", 0x44E108E8, 88}, {"20", 0x44E108EC, 89},
    {"21", 0x44E108C0, 78}, {"23", 0x44E108C8, 80}, {"24", 0x44E108CC, 81}, {"25", 0x44E108D0, 8},
    {"26", 0x44E108D4, 9},  {"27", 0x44E108D8, 10}, {"28", 0x44E108DC, 11},
};

VTree vl90_line(Vertex* manager, const Vl90Line& line, bool value) {
  // Numbers are stored as decimal text: the pad 0x44E10820 of line "1" becomes "1155598368".
  return member::tree(manager, line.name)
      .set("offset/value", std::to_string(line.offset))
      .set("index/value", std::to_string(line.index))
      .set("value", value ? "true" : "false");
}

VTree vl90_hidden_line(Vertex* manager, const Vl90Line& line, bool value) {
  return vl90_line(manager, line, value).set("hidden", "true");
}

// Each GPIO sits behind a unique_ptr, so growth of the vector moves pointers and leaves the nodes
// at their addresses. The handlers made in driveLine hold references to such nodes and depend on
// that.
std::vector<std::unique_ptr<GPIO>> vl90_connector_lines(Vertex* manager) {
  std::vector<std::unique_ptr<GPIO>> lines;
  for (const Vl90Line& line : kConnectorLines) lines.push_back(std::make_unique<GPIO>(vl90_line(manager, line, false)));
  return lines;
}

VTree vl90_expander(Vertex* bus, const char* name, const char* label, int address) {
  return member::tree(bus, name, label).set("address/value", std::to_string(address));
}

// Pins "1" to "8" as inputs that follow their pins.
VTree vl90_inputs(VTree tree) {
  for (int pin = 1; pin <= 8; ++pin) tree.set(std::to_string(pin) + "/readonly", "true");
  return tree;
}

VTree vl90_transceiver(Vertex* bus) {
  struct Pin {
    const char* label;
    bool value;
  };
  // Ordered by pin: entry 0 belongs to pin "1", hence the pin - 1 below.
  static constexpr Pin kPins[] = {{"r3x1_oe", false}, {"r3x1_dr", false}, {"r3x2_oe", false}, {"r3x2_dr", true},
                                  {"lcd0_oe", false}, {"lcd0_dr", true},  {"gpio_oe", false}, {"gpio_dr", false}};
  VTree tree = vl90_expander(bus, "transceiver", nullptr, 37);
  for (int pin = 1; pin <= 8; ++pin) {
    const std::string name = std::to_string(pin);
    tree.set(name + "/label", kPins[pin - 1].label).set(name + "/value", kPins[pin - 1].value ? "true" : "false");
  }
  return tree;
}

VTree vl90_miscellaneous(Vertex* bus) {
  VTree tree = vl90_expander(bus, "u53", "Miscellaneous", 38)
                   .set("hidden", "true")
                   .set("1/label", "Front LED")
                   .set("2/label", "DAC reset");
  // Pins 1 and 2 carry labels; the other six are hidden individually.
  for (int pin = 3; pin <= 8; ++pin) tree.set(std::to_string(pin) + "/hidden", "true");
  return tree;
}

}  // namespace

VL90::VL90(const VTree& tree)
    : AM335X(vl90_tree(tree)),
      pru_clock(member::tree(&i2c2, "pru_clock", "PRU Clock").set("clock/value", "5000")),
      adc(member::tree(this, "adc", "ADC").set("hidden", "true")),
      dac(member::tree(this, "dac", "DAC").set("hidden", "true")),
      board_power(vl90_hidden_line(&gpio, {"board_power", 0x44E10890, 66}, true)),
      dac_ldac(vl90_hidden_line(&gpio, {"dac_ldac", 0x44E10840, 48}, false)),
      connector_lines(vl90_connector_lines(&gpio)),
      rev_level(vl90_inputs(vl90_expander(&i2c2, "rev_level", nullptr, 32).set("hidden", "true"))),
      din1(vl90_inputs(vl90_expander(&i2c2, "din1", "Digitals in 1", 33))),
      din2(vl90_inputs(vl90_expander(&i2c2, "din2", "Digitals in 2", 34))),
      dout1(vl90_expander(&i2c2, "dout1", "Digitals out 1", 35)),
      dout2(vl90_expander(&i2c2, "dout2", "Digitals out 2", 36)),
      transceiver(vl90_transceiver(&i2c2)),
      u53(vl90_miscellaneous(&i2c2)) {
  pinMuxAnalogBoard();
  pinMuxI2C1();
  pinMuxI2C2();
}

VL90::~VL90() = default;

void VL90::driveLine(GPIO& line) {
  GPIOModule* const banks[] = {&gpio_0, &gpio_1, &gpio_2, &gpio_3};
  const int index = line.index.value.get();
  // Keeps the bank lookup below within its four entries. A line with an index outside them gets no
  // handlers at all.
  if (index < 0 || index >= 4 * static_cast<int>(GPIOModule::kChannels)) return;
  GPIOModule* bank = banks[index / GPIOModule::kChannels];
  GPIOModule::Channel* channel = &(*bank)[index % GPIOModule::kChannels];
  // The comparison acts as an exclusive or: value true with inverted true drives the pin low. An
  // unset line leaves the channel as it is. The handlers keep a reference to the line and a
  // pointer to the channel, so both must outlive the connections.
  auto drive = [&line, channel] {
    if (!line.isUnset()) channel->setOutput(line.value.get() != line.inverted.isTrue());
  };
  line.get(EVENT_VALUE_CHANGED).connect(drive);
  // Repeats the level when the bank reports ready, so a value set earlier is applied again then.
  // The direct call below covers the value the line holds now.
  bank->get(GPIOModule::EVENT_READY).connect(drive);
  drive();
}
