#include "devices/PGA11X.h"

#include "core/member.h"

PGA11X::PGA11X(const VTree& tree, GPIOModule::Channel& chip_select, GPIOModule::Channel& clock,
               GPIOModule::Channel& data)
    : Component(tree),
      chip_select_(chip_select),
      clock_(clock),
      data_(data),
      channel(member::tree(this, "channel", "Channel", "The selected channel on the input mux.").set("value", "1")),
      gain(member::tree(this, "gain", "Gain", "The selected gain setting for the PGA.").set("value", "0")) {
  channel.get(EVENT_VALUE_CHANGED).connect([this] { writeSettings(); });
  gain.get(EVENT_VALUE_CHANGED).connect([this] { writeSettings(); });
  get(EVENT_NODE_INITIALIZED).connect([this] { startUp(); });
}

PGA11X::~PGA11X() = default;

std::uint16_t PGA11X::command() const {
  const auto gain_code = static_cast<std::uint8_t>(gain.value.get() << 4);
  const auto channel_code = static_cast<std::uint8_t>(channel.value.get() & 0x0F);
  return static_cast<std::uint16_t>((kWriteCommand << 8) | gain_code | channel_code);
}

void PGA11X::startUp() {
  chip_select_.setOutput(true);
  clock_.setOutput(false);
  data_.setOutput(false);
  writeSettings();
}

void PGA11X::writeSettings() {
  std::lock_guard<std::mutex> lock(write_mutex_);
  // Read under the lock: the last writer sends the values that stand.
  const std::uint16_t word = command();
  data_.command.value.set(false);
  clock_.command.value.set(false);
  chip_select_.command.value.set(false);
  for (int bit = 15; bit >= 0; --bit) {
    data_.command.value.set(((word >> bit) & 1u) != 0);
    clock_.command.value.set(true);
    clock_.command.value.set(false);
  }
  chip_select_.command.value.set(true);
}
