#include "products/EV6.h"

#include "core/NodeFactory.h"
#include "core/member.h"

namespace {

NodeFactory::Registration<EV6> EV6_registration("ev6");

// The channels' integrator ranges, in the order they are calibrated.
constexpr ddc112::RangeOption kEV6Frontends[] = {{"range_1", "12pF"}, {"range_7", "87pF"}, {"range_0", "1000pF"}};

VTree ev6_defaults(const VTree& tree) {
  return VTree()
      .set("label", "EV6")
      .set("detail", "Dual Channel Charge Integrator")
      .set("pruss/pru0/install/value", "ev6_pru0")
      .set("gpio_0/31/output_enable/value", "true")
      .set("gpio_1/28/output_enable/value", "true")
      .set("gpio_0/30/output_enable/value", "true")
      .merge(tree);
}

}  // namespace

EV6::EV6(const VTree& tree)
    : AM335X(ev6_defaults(tree)),
      adc(member::tree(this, "adc", "Analog_IN")),
      calibration(member::tree(this, "calibration", "Calibration").set("icon", "clean"), *this),
      control_point_table(member::tree(this, "control_point_table", "Control Point Table")),
      ev6_dose_controller(VTree(this), *admin, control_point_table) {
  for (DDC112AnalogInIO& channel : adc.channel_)
    for (const ddc112::RangeOption& option : kEV6Frontends)
      frontends_.push_back(std::make_unique<INTFrontendIO>(
          VTree(&channel.frontend).set("name", option.name).set("label", option.label), channel));
  timer_4.get(TimerModule::EVENT_READY).connect([this] { updateClockTimer(); });
  timer_5.get(TimerModule::EVENT_READY).connect([this] { updateIntegrationTimer(); });
  get(EVENT_NODE_INITIALIZED).connect([this] { writeRangePins(); });
}

EV6::~EV6() = default;

GPIOModule::Channel& EV6::rangeLine(unsigned bit) {
  switch (bit) {
    case 0:
      return gpio_0[31];
    case 1:
      return gpio_1[28];
    default:
      return gpio_0[30];
  }
}

void EV6::updateClockTimer() { timer_4.setFrequency(adc.external_integrators.clock_frequency.value.get()); }

void EV6::updateIntegrationTimer() {
  timer_5.setFrequency(0.5 * adc.external_integrators.integration_frequency.value.get());
}

void EV6::writeRangePins() {
  const unsigned code = adc.external_integrators.selectedRangeIndex();
  for (unsigned bit = 0; bit < 3; ++bit) rangeLine(bit).command.value.set(((code >> bit) & 1) != 0);
}
