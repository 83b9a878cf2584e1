/*
 * Builds the node of a test board that selects one of 128 channels by address and switches the
 * source and range of a test current. The page changes selected_channel or an entry of
 * command_gpio; handlers connected in the constructor pass the change on to the address outputs,
 * to lines of GPIO bank 0 or, for the secondary enable, to an output on the I2C bus.
 */
#include "products/EV370Test.h"

#include <cstdint>
#include <string>

#include "core/NodeFactory.h"
#include "core/member.h"
#include "devices/ChannelAddress.h"
#include "formats/HTML.h"
#include "std/pin.h"

namespace {

NodeFactory::Registration<EV370Test> EV370Test_registration("ev370_test");

// The board's name and detail are written over the configuration's: a
// configured label would name another board.
VTree ev370_test_tree(const VTree& tree) {
  VTree copy(tree);
  copy.set("label", "EV370-TEST").set("detail", "128-Channel Test Current Rev 2.");
  return copy;
}

VTree address_select_tree(Vertex* bus) {
  VTree tree = member::tree(bus, "address_select").set("address/value", "32");
  // Child names count from 1, so "1" to "8" are opened for writing and can carry the address.
  for (int pin = 1; pin <= 8; ++pin) tree.set(std::to_string(pin) + "/readonly", "false");
  return tree;
}

// The lines of the current-select outputs on bank 0.
constexpr unsigned kPrimaryEnableLine = 8;
constexpr unsigned kKeithleyLine = 9;
constexpr unsigned kRange125uALine = 22;
constexpr unsigned kRange25mALine = 23;

// The pads of the "i2c2" lines, then of the four lines (GPIO, mode 7, pull
// off, receiver on).
constexpr std::uint32_t kPads[][2] = {{0x97C, 0x73}, {0x978, 0x73}, {0x8D0, 0x2F},
                                      {0x8D4, 0x2F}, {0x820, 0x2F}, {0x824, 0x2F}};

}  // namespace

EV370Test::EV370Test(const VTree& tree)
    : AM335X(ev370_test_tree(tree)),
      selected_channel(
          member::tree(this, "selected_channel", "Selected Channel").set("value", "0").set("store", "config")),
      address_select(address_select_tree(&i2c2)),
      current_select(member::tree(&i2c2, "current_select")
                         .set("address/value", "34")
                         .set("4/readonly", "false")
                         .set("4/label", "Secondary_Enable")),
      command_gpio(VTree(this).set("name", "command_gpio").set("store", "config").set("value", "false")),
      secondary_enable_pin(current_select.channels[3]),
      primary_enable_line(gpio_0[kPrimaryEnableLine]),
      keithley_line(gpio_0[kKeithleyLine]),
      range_1_25ua_line(gpio_0[kRange125uALine]),
      range_2_5ma_line(gpio_0[kRange25mALine]) {
  for (const auto& [offset, value] : kPads) pin::mux(kControlModule + offset, value);
  setPinInOutMode();

  selected_channel.value.get(EVENT_VALUE_CHANGED).connect([this] { updateAddress(); });
  // Keithley and the two ranges switch on with a low line.
  const auto follow = [](DigitalIO& command, DigitalIO& output, bool inverted) {
    // Comparing with inverted flips the level when it is true: a command that is on gives true !=
    // true, a low line, and one that is off gives a high line. The handler holds references, so
    // both objects must live as long as the connection.
    command.value.get(EVENT_VALUE_CHANGED).connect(
        [&command, &output, inverted] { output.value.set(command.value.get() != inverted); });
  };
  // renderContentHTML uses the same five command indices, so a renumbering must be made in both
  // places.
  follow(command_gpio[0], primary_enable_line.command, false);
  follow(command_gpio[1], keithley_line.command, true);
  follow(command_gpio[2], range_1_25ua_line.command, true);
  follow(command_gpio[3], range_2_5ma_line.command, true);
  // This output is child "4" of current_select, channels[3] counted from 0, the one made writable
  // in the constructor.
  follow(command_gpio[4], secondary_enable_pin, false);
}

EV370Test::~EV370Test() = default;

void EV370Test::setPinInOutMode() {
  // The constructor only connects this; the enables are set when bank 0 reports its registers
  // mapped, and again on a later report.
  gpio_0.get(RegisterComponent::EVENT_REGISTERS_MAPPED).connect([this] {
    for (GPIOModule::Channel* line : {&primary_enable_line, &keithley_line, &range_1_25ua_line, &range_2_5ma_line})
      line->output_enable.value.set(true);
  });
}

void EV370Test::updateAddress() { channel_address::drive(selected_channel, address_select, kChannels); }

HTML& EV370Test::renderContentHTML(HTML& element) const {
  HTML& row = element.addRow("grow-1 align-between justify-center");
  row.setAttribute("style", "width: 100%; height: 100%;");

  HTML& address = row.addColumn("gaps");
  address.setAttribute("style", "margin: 0.1em");
  address.addRow("gaps justify-center")
      .addFieldset("", "Address Select (1-128)")
      .addPreviews(HTML::NodeClasses{{&selected_channel, "bp5-inline bp5-small compact"}});

  HTML& current = row.addColumn("gaps");
  current.setAttribute("style", "margin: 0.1em");
  // The list order is the order on the page, 0, 4, 2, 3, 1, and is independent of the command
  // indices.
  current.addRow("gaps justify-center")
      .addFieldset("", "Current Select")
      .addFormGroups({{&command_gpio[0], "Primary Enable"},
                      {&command_gpio[4], "Secondary Enable"},
                      {&command_gpio[2], "1.25µA"},
                      {&command_gpio[3], "2.5mA"},
                      {&command_gpio[1], "Keithley"}},
                     "bp5-inline compact");
  return element;
}
