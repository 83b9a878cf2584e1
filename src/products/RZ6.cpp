#include "products/RZ6.h"

#include <string>

#include "core/NodeFactory.h"
#include "core/member.h"

NodeFactory::Registration<RZ6> RZ6_registration("rz6");

namespace {

VTree rz6_defaults(const VTree& tree) {
  return VTree()
      .set("label", "RZ6")
      .set("detail", "RZ6 Product")
      .set("pruss/pru0/install/value", "rz6_pru0")
      .set("pruss/pru1/install/value", "zek5_pru1")
      .set("high_voltage/hidden", "true")
      .set("adc/conversion_frequency/value", "30000")
      .merge(tree);
}

struct Rz6Option {
  const char* name;
  const char* label;
  bool develop;
};
constexpr Rz6Option kRz6RangeOptions[] = {{"0", "28kG", false}, {"1", "7kG", false}, {"2", "2.8kG", false},
                                          {"3", "700G", false}};
constexpr Rz6Option kRz6FieldUnitOptions[] = {
    {"g", "G", false}, {"kg", "kG", false}, {"mt", "mT", false}, {"t", "T", false}, {"v", "V", true}};
constexpr Rz6Option kRz6TemperatureUnitOptions[] = {
    {"f", "\u00b0F", false}, {"c", "\u00b0C", false}, {"k", "K", false}, {"v", "V", true}};

VTree rz6_select(Vertex* owner, const char* name, const char* label, const char* detail, const char* value) {
  return member::tree(owner, name, label, detail)
      .set("store", "config")
      .set("permissions", "protected")
      .set("value", value);
}

VTree rz6_frontend(AnalogInIO& input, const char* name) { return VTree(&input.frontend).set("name", name); }

}  // namespace

RZ6::RZ6(const VTree& tree)
    : ZEK5(rz6_defaults(tree)),
      probe_a_field(adc.channels[4]),
      probe_a_temperature(adc.channels[6]),
      target_a(adc.channels[3]),
      probe_b_field(adc.channels[0]),
      probe_b_temperature(adc.channels[2]),
      target_b(adc.channels[1]),
      spare_1(adc.channels[5]),
      spare_2(adc.channels[7]),
      range(rz6_select(this, "range", "Input Range", "The input range for the magnetic field measurement.", "0")),
      probe_field_units(rz6_select(this, "probe_field_units", "Magnetic Field Units",
                                   "The user selected units for magnetic field measurements.", "g")),
      probe_temperature_units(rz6_select(this, "probe_temperature_units", "Temperature Units",
                                         "The user selected units for temperature measurements.", "c")),
      probe_a_temperature_frontend(rz6_frontend(probe_a_temperature, "0"), probe_a_temperature),
      target_a_frontend(rz6_frontend(target_a, "0"), target_a),
      probe_b_temperature_frontend(rz6_frontend(probe_b_temperature, "0"), probe_b_temperature),
      target_b_frontend(rz6_frontend(target_b, "0"), target_b),
      calibration(member::tree(this, "calibration"), *this),
      motion_controller(member::tree(this, "motion_controller", "Motion Controller"), *admin, control_point_table,
                        target_a, probe_a_field),
      workspace(member::tree(this, "workspace", "Workspace")) {
  auto add_options = [this](SelectIO& select, const auto& options) {
    for (const Rz6Option& option : options) {
      VTree button = VTree(&select).set("name", option.name).set("label", option.label);
      if (option.develop) button.set("permissions", "develop").set("hidden", "true");
      options_.push_back(std::make_unique<ButtonIO>(button));
    }
  };
  add_options(range, kRz6RangeOptions);
  add_options(probe_field_units, kRz6FieldUnitOptions);
  add_options(probe_temperature_units, kRz6TemperatureUnitOptions);
  for (std::size_t i = 0; i < kFieldRanges; ++i) {
    const char* name = kRz6RangeOptions[i].name;
    probe_a_field_frontends[i] = std::make_unique<INAFrontendIO>(rz6_frontend(probe_a_field, name), probe_a_field);
    probe_b_field_frontends[i] = std::make_unique<INAFrontendIO>(rz6_frontend(probe_b_field, name), probe_b_field);
  }
  pruss.get(PRUICSS::EVENT_SHARED_RAM_CLEARED).connect([this] { attachMotionRegisters(); });
  get(EVENT_NODE_INITIALIZED).connect([this] { watchConversionFrequency(); });
  get(EVENT_NODE_INITIALIZED).connect([this] { onInitialized(); });
}

RZ6::~RZ6() = default;

void RZ6::onInitialized() {
  struct Labelled {
    AnalogInIO* input;
    const char* label;
    bool hidden;
  };
  const Labelled labelled[] = {{&probe_a_field, "Probe Field A", false},
                               {&probe_a_temperature, "Probe Temperature A", false},
                               {&target_a, "Target Channel A", false},
                               {&probe_b_field, "Probe Field B", false},
                               {&probe_b_temperature, "Probe Temperature B", false},
                               {&target_b, "Target Channel B", false},
                               {&spare_1, "Unused 1", true},
                               {&spare_2, "Unused 2", true}};
  for (const Labelled& entry : labelled) {
    entry.input->label.set(entry.label);
    if (entry.hidden) entry.input->hidden.set(true);
  }
  range.value.get(EVENT_VALUE_CHANGED).connect([this] { applyRange(); });
  applyRange();
}

void RZ6::attachMotionRegisters() {
  if (!pruss.isSharedRAMMapped()) return;
  motion_controller.attachRegisters(pruss.shared_ram.load(std::memory_order_acquire) + kMotionControllerBlock);
}

void RZ6::watchConversionFrequency() {
  adc.conversion_frequency.value.get(EVENT_VALUE_CHANGED).connect([this] { applyConversionFrequency(); });
  const double microseconds = 1e6 / adc.conversion_frequency.value.get();
  if (motion_controller.delta_time.value.isUnset() || motion_controller.delta_time.value.get() != microseconds)
    motion_controller.delta_time.value.set(microseconds);
}

void RZ6::applyConversionFrequency() {
  const double frequency = adc.conversion_frequency.value.get();
  // The change notifies again and comes back here with 1000.
  if (frequency < 1000.0) {
    adc.conversion_frequency.value.set(1000.0);
    return;
  }
  if (adc.sample_frequency.value.get() > frequency) adc.sample_frequency.value.set(frequency);
  const double microseconds = 1e6 / frequency;
  if (motion_controller.delta_time.value.isUnset() || motion_controller.delta_time.value.get() != microseconds)
    motion_controller.delta_time.value.set(microseconds);
}

void RZ6::applyRange() {
  adc.stop();
  const std::string selected = range.value.get();
  for (AnalogInIO* field : {&probe_a_field, &probe_b_field}) field->frontend.value.set(selected);
  for (AnalogInIO* input : {&probe_a_temperature, &target_a, &probe_b_temperature, &target_b})
    input->frontend.value.set("0");
  adc.reset();
  adc.start();
}
