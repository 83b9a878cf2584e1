#include "products/VZ5.h"

#include <algorithm>
#include <string>

#include "devices/CurrentInput.h"

namespace {

VTree vz5_defaults(const VTree& tree) {
  return VTree().set("label", "VZ5").merge(tree);
}

}  // namespace

VZ5::VZ5(const VTree& tree) : ZEK5(vz5_defaults(tree)), calibration(VTree(this), *this) {
  for (AnalogInIO& channel : adc.channels)
    frontends_.push_back(std::make_unique<INAFrontendIO>(VTree(&channel.frontend).set("name", "1"), channel));
  get(EVENT_NODE_INITIALIZED).connect([this] { onInitialized(); });
}

VZ5::~VZ5() = default;

void VZ5::onInitialized() {
  const std::size_t active = std::min<std::size_t>(adc.active_channels.value.get(), ZEK5ADC::kChannels);
  for (std::size_t i = 0; i < active; ++i) current_input::set_if_differs(adc.channels[i].frontend, std::string("1"));
}
