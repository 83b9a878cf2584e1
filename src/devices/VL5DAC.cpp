#include "devices/VL5DAC.h"

#include "core/member.h"
#include "formats/HTML.h"

VL5DAC::VL5DAC(const VTree& tree, const AnalogIO& frequency)
    : ModelDAC(tree, kEightChannelDetail, Layout{432, 428, true, 364, 396}),
      channel(makeChannels<LTC2666, 8>(this, frequency)),
      reset(member::tree(this, "reset", "Reset DAC").set("value", "false")) {
  setChannels(channelList(channel));
}

VL5DAC::~VL5DAC() = default;

HTML& VL5DAC::renderContentHTML(HTML& element) const {
  if (!reset.hidden.get()) reset.renderPreviewHTML(element).addClass("bp5-inline");
  return ModelDAC::renderContentHTML(element);
}
