#include "products/NR31.h"

#include "core/NodeFactory.h"

namespace {

NodeFactory::Registration<NR31> NR31_registration("nr31");

VTree nr31_defaults(const VTree& tree) {
  return VTree().set("label", "NR31").set("detail", "Fast beam stop controller.").merge(tree);
}

struct Nr31Line {
  const char* label;
  const char* detail;
};

// Digital inputs 1 to 5.
constexpr Nr31Line kNr31Inputs[] = {
    {"Homed Status", "A high level indicates the home reference has been set."},
    {"Motion Complete", "A high level indicates the motion is complete."},
    {"Motor Enabled", "A high level indicates the motor is enabled."},
    {"Opened Position", "A high level indicates the beam stop is open and will allow beam through."},
    {"Closed Position", "A high level indicates the beam stop is closed and will block beam."}};

// Digital outputs 2 to 4; output 1 keeps its detail.
constexpr Nr31Line kNr31Triggers[] = {
    {"Trigger Open Command", "A rising edge on this pin will trigger the open command."},
    {"Trigger Home Command", "A rising edge on this pin will trigger the home command."},
    {"Trigger Close Command", "A rising edge on this pin will trigger the close command."}};

}  // namespace

NR31::NR31(const VTree& tree) : VZ5(nr31_defaults(tree)) {
  get(EVENT_NODE_INITIALIZED).connect([this] { onInitialized(); });
}

NR31::~NR31() = default;

void NR31::resetPinModes() {
  VZ5::resetPinModes();
  for (std::size_t n = 0; n < std::size(kNr31Inputs); ++n) {
    digital_inputs[n]->label.set(kNr31Inputs[n].label);
    digital_inputs[n]->detail.set(kNr31Inputs[n].detail);
  }
  for (std::size_t n = std::size(kNr31Inputs); n < kDigitalLines; ++n) digital_inputs[n]->hidden.set(true);
  digital_outputs[0]->label.set("Motor Drive Enable");
  for (std::size_t n = 0; n < std::size(kNr31Triggers); ++n) {
    digital_outputs[n + 1]->label.set(kNr31Triggers[n].label);
    digital_outputs[n + 1]->detail.set(kNr31Triggers[n].detail);
  }
  for (std::size_t n = 1 + std::size(kNr31Triggers); n < kDigitalLines; ++n) digital_outputs[n]->hidden.set(true);
}

void NR31::onInitialized() {
  analog_inputs[0]->label.set("Motor Velocity");
  analog_inputs[0]->detail.set("The velocity of the motor in 1000deg/s per volt.");
  for (std::size_t i = 1; i < analog_inputs.size(); ++i) analog_inputs[i]->hidden.set(true);
}
