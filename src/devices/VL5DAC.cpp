#include "devices/VL5DAC.h"

#include "core/member.h"

namespace {

constexpr const char* kVL5DACDetail =
    "16-Bit, 8 channel, ultralow glitch voltage, digital to analog converter. Used for the generation of analog "
    "voltages.";

}  // namespace

VL5DAC::VL5DAC(const VTree& tree, const AnalogIO& frequency)
    : ModelDAC(tree, kVL5DACDetail, Layout{432, 428, true, 364, 396}),
      channel(makeChannels<LTC2666, 8>(this, frequency)),
      reset(member::tree(this, "reset", "Reset DAC").set("value", "false")) {
  setChannels(channelList(channel));
}

VL5DAC::~VL5DAC() = default;
