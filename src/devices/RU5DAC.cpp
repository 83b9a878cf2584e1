#include "devices/RU5DAC.h"

RU5DAC::RU5DAC(const VTree& tree, const AnalogIO& frequency)
    : ModelDAC(tree,
               "16-Bit, 1 channel, ultralow glitch voltage, digital to analog converter. Used for the generation of "
               "analog voltages.",
               Layout{276, 272, false, 0, 0}),
      channel_1(channelTree(this, 1, frequency)) {
  channel_1.label.set("Monitor Out");
  setChannels({&channel_1});
}

RU5DAC::~RU5DAC() = default;
