/*
 * Specialises ZEK5 into a data acquisition module with one amplifier front-end per analog channel
 * and two groups of digital lines. The constructor lays out the views over the inherited ADC and
 * lines, and the work that needs live values waits for the initialized event. From then on a
 * handler on the last active channel polls the data acquisition, and it is moved whenever the
 * number of active channels changes.
 */
#include "products/VZ5.h"

#include <algorithm>
#include <string>

#include "core/NodeFactory.h"
#include "devices/CurrentInput.h"

namespace {

NodeFactory::Registration<VZ5> VZ5_registration("vz5");

// The caller's tree is merged last, over these defaults.
VTree vz5_defaults(const VTree& tree) {
  return VTree()
      .set("label", "VZ5")
      .set("detail", "Data acquisition and control module.")
      .set("pruss/pru0/install/value", "vz5_pru0")
      .set("pruss/pru1/install/value", "zek5_pru1")
      .set("high_voltage/hidden", "true")
      .set("adc/conversion_frequency/value", "30000")
      .merge(tree);
}

// One instrumentation amplifier per channel, the option "1" of its front-end select.
std::vector<std::unique_ptr<INAFrontendIO>> vz5_frontends(ZEK5ADC& adc) {
  std::vector<std::unique_ptr<INAFrontendIO>> frontends;
  for (AnalogInIO& channel : adc.channels)
    frontends.push_back(std::make_unique<INAFrontendIO>(VTree(&channel.frontend).set("name", "1"), channel));
  return frontends;
}

// The pointers refer to channels held by the ADC, so they are valid only as long as it is.
std::array<AnalogInIO*, ZEK5ADC::kChannels> vz5_channels(ZEK5ADC& adc) {
  std::array<AnalogInIO*, ZEK5ADC::kChannels> channels{};
  for (std::size_t i = 0; i < channels.size(); ++i) channels[i] = &adc.channels[i];
  return channels;
}

}  // namespace

VZ5::VZ5(const VTree& tree)
    : ZEK5(vz5_defaults(tree)),
      analog_inputs(vz5_channels(adc)),
      digital_inputs{&gp_line_1, &gp_line_2, &gp_line_3, &gp_line_4,
                     &gp_line_9, &gp_line_10, &gp_line_11, &gp_line_12},
      digital_outputs{&gp_line_5, &gp_line_6, &gp_line_7, &gp_line_8,
                      &gp_line_13, &gp_line_14, &gp_line_15, &gp_line_16},
      frontends_(vz5_frontends(adc)),
      calibration(VTree(this), *this) {
  // The tree's setting reaches the supply only when it is applied at init0.
  high_voltage.hidden.set(true);
  get(EVENT_NODE_INITIALIZED).connect([this] { onInitialized(); });
}

VZ5::~VZ5() {
  // Ended first, so that a change of the channel count cannot install a new step handler after the
  // one below is dropped.
  active_channels_changed_();
  std::lock_guard<std::mutex> lock(step_mutex_);
  step_();
}

void VZ5::resetPinModes() {
  ZEK5::resetPinModes();
  // Labels follow the position in the group, not the line number: n = 4 names gp_line_9 "Digital
  // Input 5" and gp_line_13 "Digital Output 5".
  for (std::size_t n = 0; n < kDigitalLines; ++n) {
    digital_inputs[n]->label.set("Digital Input " + std::to_string(n + 1));
    digital_outputs[n]->label.set("Digital Output " + std::to_string(n + 1));
  }
  for (GPIOModule::Channel* input : digital_inputs) {
    input->output_enable.value.set(false);
    input->hidden.set(false);
  }
  for (GPIOModule::Channel* output : digital_outputs) {
    output->output_enable.value.set(true);
    output->hidden.set(false);
  }
}

void VZ5::onInitialized() {
  const std::size_t active = std::min<std::size_t>(adc.active_channels.value.get(), ZEK5ADC::kChannels);
  for (std::size_t i = 0; i < active; ++i) adc.channels[i].frontend.value.set(std::string("1"));
  // Called once by hand because the subscription below reports later changes, not the present
  // count.
  followActiveChannels();
  active_channels_changed_ =
      adc.active_channels.value.get(EVENT_VALUE_CHANGED).connect([this] { followActiveChannels(); });
}

void VZ5::followActiveChannels() {
  const std::size_t active = std::min<std::size_t>(adc.active_channels.value.get(), ZEK5ADC::kChannels);
  // Held across the whole swap, so two count changes cannot interleave and leave a handler that
  // step_ no longer refers to.
  std::lock_guard<std::mutex> lock(step_mutex_);
  step_();
  step_ = {};
  // With no active channel the index active - 1 would wrap around. With 4 active the handler goes
  // on channels[3], giving one poll per change of the last channel instead of one per channel.
  if (active == 0) return;
  step_ = adc.channels[active - 1].value.get(EVENT_VALUE_CHANGED).connect([this] { adc.data_acquisition.poll(); });
}
