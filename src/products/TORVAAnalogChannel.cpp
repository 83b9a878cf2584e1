#include "products/TORVAAnalogChannel.h"

#include "core/member.h"

namespace {

VTree torva_analog_channel_defaults(const VTree& tree) {
  return VTree().set("label", "Analog Out Channel").merge(tree);
}

}  // namespace

TORVAAnalogChannel::TORVAAnalogChannel(const VTree& tree)
    : AnalogIO(torva_analog_channel_defaults(tree)),
      binary(member::tree(this, "binary").set("value", 0).set("units", "bits")),
      gain_register(member::tree(this, "gain_register", "Gain Register",
                                 "M register value write to DAC chip for calibration-gain")
                        .set("value", 65535)
                        .set("store", "config")),
      offset_register(member::tree(this, "offset_register", "Offset Register",
                                   "C register value write to DAC chip for calibration-offset")
                          .set("value", 32768)
                          .set("store", "config")),
      offset(member::tree(this, "offset", nullptr, "Offset apply on binary")
                 .set("value", 0)
                 .set("units", "bits")
                 .set("store", "config")),
      gain(member::tree(this, "gain", nullptr, "Gain apply on binary").set("value", 1).set("store", "config")) {
  offset.get(EVENT_VALUE_CHANGED).connect([this] { onOffset(); });
}

TORVAAnalogChannel::~TORVAAnalogChannel() = default;

void TORVAAnalogChannel::onOffset() {
  // The chip's offset register counts from 32768 for no correction; the sum
  // wraps as the 16-bit register would.
  const auto code = static_cast<std::uint16_t>(static_cast<std::uint32_t>(offset.value.get()) + 32768u);
  offset_register.value.set(code);
}
