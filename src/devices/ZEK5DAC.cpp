#include "devices/ZEK5DAC.h"

namespace {

constexpr const char* kZEK5DACDetail =
    "16-Bit, 8 channel, ultralow glitch voltage, digital to analog converter. Used for the generation of analog "
    "voltages.";

}  // namespace

ZEK5DAC::ZEK5DAC(const VTree& tree, const AnalogIO& frequency)
    : ModelDAC(tree, kZEK5DACDetail, Layout{448, 444, true, 248, 280}),
      channel(makeChannels<AnalogOutIO, 8>(this, frequency)) {
  setChannels(channelList(channel));
}

ZEK5DAC::~ZEK5DAC() = default;
