/*
 * Maps a channel number, counted from 1, to address and multiplexer lines spread over I2C
 * expanders, and switches the Keithley input path. Once the node is initialised the current
 * channel is mapped once, and after that each change of the number maps again. The enable switch
 * acts on its own lines, independently of the channel, and only when it changes.
 */
#include "test/ToolUniversalTest.h"

#include <initializer_list>
#include <string>

#include "core/member.h"
#include "devices/I2CBus.h"
#include "formats/HTML.h"

namespace {

VTree tool_universal_test_defaults(const VTree& tree) {
  return VTree().set("detail", "Map pin UI with UT").merge(tree);
}

// The channel counts from 1, like the keys of the expander's tree. A false initially_high writes
// no start value at all, rather than a low one.
struct Line {
  unsigned channel;
  const char* label;
  bool initially_high;
};

// An expander under the bus whose listed channels carry their labels and,
// where given, a high start level; the others keep the expander's defaults.
VTree expander_tree(I2CBus& bus, const char* name, int address, std::initializer_list<Line> lines) {
  VTree tree = member::tree(&bus, name).set("address/value", std::to_string(address));
  for (const Line& line : lines) {
    const std::string channel = std::to_string(line.channel);
    tree.set(channel + "/label", line.label);
    if (line.initially_high) tree.set(channel + "/value", "true");
  }
  return tree;
}

VTree control_1_tree(I2CBus& bus) {
  return expander_tree(bus, "control_1", 32,
                       {{1, "Address 0", false}, {2, "Address 1", false}, {3, "Address 2", false},
                        {4, "Address 3", false}, {5, "Address 4", false}, {6, "Address 5", false},
                        {7, "Address 6", false}, {8, "Address 7", false}, {11, "In Value 0", false},
                        {12, "In Value 1", false}, {13, "In Value 2", false}, {14, "Mux 129 256 Ena", false},
                        {15, "Mux 1 128 Ena", false}, {16, "I 256 Ena", false}});
}

VTree control_2_tree(I2CBus& bus) {
  return expander_tree(bus, "control_2", 33,
                       {{3, "Out Value 0", false}, {4, "Out Value 1", false}, {5, "Out Value 2", false},
                        {6, "Source Cal Ena", false}, {7, "Source Cal Sel", false}, {9, "Probe Select", false},
                        {10, "VZ5 Source Ena", false}, {11, "VZ5 Dac Sel", false}, {12, "VZ5 Cal Sel", false},
                        {13, "Address 8", false}, {14, "Address 9", false}, {15, "Address 10", false},
                        {16, "Address 11", false}});
}

// The four NZ8 Select lines start high and are not written again by the methods below. Their order
// is reversed: channel 9 selects CH4, channel 12 selects CH1.
VTree control_3_tree(I2CBus& bus) {
  return expander_tree(bus, "control_3", 34,
                       {{1, "Source In Ena", false}, {2, "Internal Sel", false}, {3, "Source Switch", false},
                        {4, "VZ5 Source Sel", false}, {5, "Probe Source Sel", false}, {6, "NZ8 Source Sel", false},
                        {7, "NZ8 Loop Ena", false}, {9, "NZ8 Select CH4", true}, {10, "NZ8 Select CH3", true},
                        {11, "NZ8 Select CH2", true}, {12, "NZ8 Select CH1", true}});
}

// Channel n (from 1) of an expander.
DigitalIO& line(PCF8575& expander, unsigned n) { return expander.channels[n - 1]; }

bool bit(unsigned value, unsigned n) { return ((value >> n) & 1u) != 0; }

}  // namespace

ToolUniversalTest::ToolUniversalTest(const VTree& tree, I2CBus& bus)
    : Component(tool_universal_test_defaults(tree)),
      control_1(control_1_tree(bus)),
      control_2(control_2_tree(bus)),
      control_3(control_3_tree(bus)),
      enable(member::tree(this, "enable", "Keithley Input").set("value", "false")),
      selected_channel(member::tree(this, "selected_channel", "Selected Channel").set("value", "1")) {
  get(EVENT_NODE_INITIALIZED).connect([this] { onInitialised(); });
}

ToolUniversalTest::~ToolUniversalTest() = default;

void ToolUniversalTest::onInitialised() {
  selected_channel.value.get(EVENT_VALUE_CHANGED).connect([this] { onSelectedChannelChanged(); });
  // Changes made before the handler was connected went unheard, so the value present now is mapped
  // explicitly.
  mapChannel(static_cast<unsigned char>(selected_channel.value.get() - 1));
  enable.value.get(EVENT_VALUE_CHANGED).connect([this] { onEnableChanged(); });
}

void ToolUniversalTest::onSelectedChannelChanged() {
  // The mapping works on a number from 0: channel 1 becomes 0 and channel 256 becomes 255, which
  // just fills the unsigned char.
  mapChannel(static_cast<unsigned char>(selected_channel.value.get() - 1));
}

// Bit 7 picks the half, bits 4 to 7 go to shared lines, and bits 0 to 3 go to the lines of the
// chosen half. Channel 201 gives 200, binary 11001000: the upper half is enabled, Address 6 and 7
// are high with 4 and 5 low, and of Address 0 to 3 only 3 is high. Channel 6 gives 5, binary 0101:
// the lower half is enabled, Address 4 to 7 are low, and Address 8 and 10 are high.
void ToolUniversalTest::mapChannel(unsigned char channel) {
  const unsigned a = channel;
  const bool upper_half = bit(a, 7);
  line(control_1, 14).value.set(upper_half);   // "Mux 129 256 Ena"
  line(control_1, 15).value.set(!upper_half);  // "Mux 1 128 Ena"
  for (unsigned n = 0; n < 4; ++n) line(control_1, 5 + n).value.set(bit(a, 4 + n));  // "Address 4" .. "Address 7"
  // Only the chosen half gets new low bits. The lines of the other half keep their last pattern
  // while its multiplexer enable is low.
  if (!upper_half) {
    for (unsigned n = 0; n < 4; ++n) line(control_2, 13 + n).value.set(bit(a, n));  // "Address 8" .. "Address 11"
  } else {
    for (unsigned n = 0; n < 4; ++n) line(control_1, 1 + n).value.set(bit(a, n));  // "Address 0" .. "Address 3"
  }
}

void ToolUniversalTest::onEnableChanged() {
  const bool on = enable.value.get();
  // Driven low whether the input is switched on or off; the three lines after it follow the
  // switch.
  line(control_3, 3).value.set(false);  // "Source Switch"
  line(control_3, 6).value.set(on);     // "NZ8 Source Sel"
  line(control_1, 16).value.set(on);    // "I 256 Ena"
  line(control_3, 1).value.set(on);     // "Source In Ena"
}

HTML& ToolUniversalTest::renderContentHTML(HTML& element) const {
  element.addPreviews(HTML::NodeClasses{{&enable, "bp5-inline bp5-small compact"},
                                        {&selected_channel, "bp5-inline bp5-small compact"}});
  return element;
}
