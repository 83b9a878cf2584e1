/*
 * Builds the eight analog outputs, then registers them with the base class, which is constructed
 * before they exist.
 */
#include "devices/ZEK5DAC.h"

ZEK5DAC::ZEK5DAC(const VTree& tree, const AnalogIO& frequency)
    : ModelDAC(tree, kEightChannelDetail, Layout{448, 444, true, 248, 280}),
      channel(makeChannels<AnalogOutIO, 8>(this, frequency)) {
  setChannels(channelList(channel));
}

ZEK5DAC::~ZEK5DAC() = default;
