/*
 * Ties a channel number and a few switches to two I2C expanders and four lines of a GPIO bank. A
 * new channel number goes straight to the address expander, from construction on. The switches
 * take effect only once the node is initialised: enabling stores the output enables of the four
 * lines, turns them all on and writes the commands, and disabling puts the stored enables back.
 * Three switches are shown inverted, so their lines carry the opposite level.
 */
#include "test/Tool128Channels.h"

#include <string>

#include "core/member.h"
#include "devices/ChannelAddress.h"
#include "devices/I2CBus.h"
#include "formats/HTML.h"

namespace {

VTree tool_128_channels_defaults(const VTree& tree) {
  return VTree().set("detail", "Map pin UI with hawdware 128 channels").merge(tree);
}

VTree address_select_tree(I2CBus& bus) {
  VTree tree = member::tree(&bus, "address_select").set("address/value", "32");
  for (int channel = 1; channel <= 8; ++channel) tree.set(std::to_string(channel) + "/readonly", "false");
  return tree;
}

// The tree counts channels from 1 and the channels container from 0: key "4" here is the pin that
// the constructor binds as channels[3].
VTree current_select_tree(I2CBus& bus) {
  return member::tree(&bus, "current_select")
      .set("address/value", "34")
      .set("4/readonly", "false")
      .set("4/label", "Secondary_Enable");
}

constexpr unsigned kPrimaryEnableLine = 8;
constexpr unsigned kKeithleyLine = 9;
constexpr unsigned kCurrent1u25Line = 22;
constexpr unsigned kCurrent2m5Line = 23;

}  // namespace

// The GPIO lines are references into the caller's bank, which must outlive this object. The
// secondary enable is taken out of current_select, so that expander has to be constructed first.
Tool128Channels::Tool128Channels(const VTree& tree, GPIOModule& bank, I2CBus& bus)
    : Component(tool_128_channels_defaults(tree)),
      enabled(member::tree(this, "enabled", "Enabled").set("value", "false")),
      selected_channel(member::tree(this, "selected_channel", "Selected Channel").set("value", "0")),
      address_select(address_select_tree(bus)),
      current_select(current_select_tree(bus)),
      inverted_keithley_enable(member::tree(this, "inverted_keithley_enable", "Keithley Enable").set("value", "true")),
      inverted_current_1u25_enable(
          member::tree(this, "inverted_current_1u25_enable", "1u25 Enable").set("value", "false")),
      inverted_current_2m5_enable(member::tree(this, "inverted_current_2m5_enable", "2m5 Enable").set("value", "false")),
      primary_enable_line(bank[kPrimaryEnableLine]),
      keithley_line(bank[kKeithleyLine]),
      current_1u25_line(bank[kCurrent1u25Line]),
      current_2m5_line(bank[kCurrent2m5Line]),
      secondary_enable(current_select.channels[3]) {
  // From construction on: the value the start passes give already drives
  // the address lines.
  selected_channel.value.get(EVENT_VALUE_CHANGED).connect([this] { onSelectedChannelChanged(); });
  get(EVENT_NODE_INITIALIZED).connect([this] { onInitialised(); });
}

Tool128Channels::~Tool128Channels() = default;

// The position in this array is also the index into saved_output_enables_. Saving and restoring
// both go through it, so a new order applies to both, while a new line needs both array sizes
// raised.
std::array<GPIOModule::Channel*, 4> Tool128Channels::lines() const {
  return {&primary_enable_line, &keithley_line, &current_1u25_line, &current_2m5_line};
}

void Tool128Channels::onInitialised() {
  // Stored before the handlers are connected, so that a disable arriving before any enable
  // restores the state found at start.
  saveOutputEnables();
  enabled.value.get(EVENT_VALUE_CHANGED).connect([this] { onEnabledChanged(); });
  // One handler serves all three switches: it rewrites every inverted line, so it need not know
  // which switch changed.
  for (DigitalIO* inverted : {&inverted_current_1u25_enable, &inverted_current_2m5_enable, &inverted_keithley_enable})
    inverted->value.get(EVENT_VALUE_CHANGED).connect([this] { applyInvertedEnables(); });
}

void Tool128Channels::saveOutputEnables() {
  const auto bank_lines = lines();
  for (std::size_t i = 0; i < bank_lines.size(); ++i) saved_output_enables_[i] = bank_lines[i]->output_enable.value.get();
}

// Does not look at enabled: the address follows the selection even while the four GPIO lines are
// released.
void Tool128Channels::onSelectedChannelChanged() { channel_address::drive(selected_channel, address_select, kChannels); }

void Tool128Channels::onEnabledChanged() {
  const auto bank_lines = lines();
  if (enabled.value.get()) {
    // Must come before the loop below, which would otherwise leave only true to be saved. With
    // enables of false, true, false, false, enabling makes all four true and disabling brings back
    // exactly that pattern; the commands stay as last written.
    saveOutputEnables();
    for (GPIOModule::Channel* line : bank_lines) line->output_enable.value.set(true);
    applyInvertedEnables();
  } else {
    for (std::size_t i = 0; i < bank_lines.size(); ++i)
      bank_lines[i]->output_enable.value.set(saved_output_enables_[i]);
  }
}

// With the starting values, Keithley Enable true gives command false, and 1u25 Enable false gives
// command true. This also runs on a switch change while disabled; it then sets the commands
// without touching the output enables.
void Tool128Channels::applyInvertedEnables() {
  current_1u25_line.command.value.set(!inverted_current_1u25_enable.value.get());
  current_2m5_line.command.value.set(!inverted_current_2m5_enable.value.get());
  keithley_line.command.value.set(!inverted_keithley_enable.value.get());
  // The expander writes its whole port on a change of any output: announcing
  // the pin again, unchanged, makes it send the port once more. A pin never
  // set stays released: storing its zero value would pull it low.
  if (secondary_enable.value.isUnset())
    secondary_enable.value.get(EVENT_VALUE_CHANGED).emit();
  else
    secondary_enable.value.setAlways(secondary_enable.value.get());
}

HTML& Tool128Channels::renderContentHTML(HTML& element) const {
  HTML& row = element.addRow("grow-1 align-between justify-center");
  row.setAttribute("style", "width: 100%; height: 100%;");

  HTML& address = row.addColumn("gaps");
  address.setAttribute("style", "margin: 0.1em");
  address.addRow("gaps justify-center")
      .addFieldset("", "Address Select (1-128)")
      .addPreviews(HTML::NodeClasses{{&enabled, "bp5-inline bp5-small compact"},
                                     {&selected_channel, "bp5-inline bp5-small compact"}});

  HTML& current = row.addColumn("gaps");
  current.setAttribute("style", "margin: 0.1em");
  // Primary Enable shows the raw command of its line and Secondary Enable the expander pin; the
  // last three entries are the inverted switches, not the line levels.
  current.addRow("gaps justify-center")
      .addFieldset("", "Current Select")
      .addFormGroups({{&primary_enable_line.command, "Primary Enable"},
                      {&secondary_enable, "Secondary Enable"},
                      {&inverted_current_1u25_enable, "1.25µA"},
                      {&inverted_current_2m5_enable, "2.5mA"},
                      {&inverted_keithley_enable, "Keithley Enable"}},
                     "bp5-inline compact");
  return element;
}
