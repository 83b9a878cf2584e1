#include "products/SZ8.h"

#include "core/NodeFactory.h"
#include "core/member.h"

namespace {

NodeFactory::Registration<SZ8> SZ8_registration("sz8");

VTree sz8_defaults(const VTree& tree) {
  return VTree()
      .set("label", "SZ8")
      .set("detail", "SZ8 Demonstration")
      .set("pruss/pru0/install/value", "sz8_pru0")
      .set("gpio_1/12/output_enable/value", "true")
      .set("gpio_0/26/output_enable/value", "true")
      .set("gpio_0/27/output_enable/value", "true")
      .merge(tree);
}

}  // namespace

SZ8::SZ8(const VTree& tree)
    : ZEK6(sz8_defaults(tree)),
      sz8_adc(member::tree(this, "sz8_adc", "Analog_IN")),
      calibration(member::tree(this, "calibration", "Calibration").set("icon", "clean"), *this),
      sz8_data_acquisition(member::tree(this, "sz8_data_acquisition", "SZ8 Acquisition")
                               .set("config/row_capacity/value", "10000")
                               .set("hidden", "true")) {
  for (AnalogInIO& channel : sz8_adc.channel_)
    for (const ddc112::RangeOption& option : ddc112::kOptionOrder)
      frontends_.push_back(std::make_unique<INTFrontendIO>(
          VTree(&channel.frontend).set("name", option.name).set("label", option.label), channel));
  for (AnalogInIO& channel : sz8_adc.channel_) sz8_data_acquisition.addChannel(channel);

  timer_6.get(TimerModule::EVENT_READY).connect([this] { updateClockTimer(); });
  timer_7.get(TimerModule::EVENT_READY).connect([this] { updateIntegrationTimer(); });
  sz8_adc.channel_[SZ8ADC::kChannels - 1].value.get(EVENT_VALUE_CHANGED).connect([this] {
    sz8_data_acquisition.poll();
  });
  updateRangePins();
  // The lines take a command only once their bank is mapped, which the
  // start passes do after construction.
  get(EVENT_NODE_INITIALIZED).connect([this] { updateRangePins(); });
}

SZ8::~SZ8() = default;

GPIOModule::Channel& SZ8::rangeLine(unsigned bit) {
  switch (bit) {
    case 0:
      return gpio_1[12];
    case 1:
      return gpio_0[26];
    default:
      return gpio_0[27];
  }
}

void SZ8::resetOutputs() {
  ZEK6::resetOutputs();
  for (unsigned bit = 0; bit < 3; ++bit) rangeLine(bit).output_enable.value.set(true);
}

void SZ8::updateClockTimer() { timer_6.setFrequency(sz8_adc.external_integrators.clock_frequency.value.get()); }

void SZ8::updateIntegrationTimer() {
  timer_7.setFrequency(sz8_adc.external_integrators.integration_frequency.value.get());
}

void SZ8::updateRangePins() {
  const unsigned index = sz8_adc.external_integrators.selectedRangeIndex();
  for (unsigned bit = 0; bit < 3; ++bit) rangeLine(bit).command.value.set(((index >> bit) & 1) != 0);
}
