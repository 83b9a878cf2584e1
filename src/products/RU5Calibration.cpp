/*
 * Queues the steps that calibrate the RU5's analog inputs: one sequence zeroes the field input
 * range by range, and two more take gain points for the field and the temperature input against a
 * sourced voltage. Each handler fills its sequence between beginRun and finishRun, and the tasks
 * it appends change the product only later, when the sequence reaches them. The other operations
 * put the product settings back to their defaults or drop stored zeros and gains.
 */
#include "products/RU5Calibration.h"

#include "core/member.h"
#include "devices/FrontendIO.h"
#include "formats/HTML.h"
#include "products/RU5.h"

namespace {

constexpr std::uint32_t kRu5SettleMs = 500;
// Gain runs use this longer wait after a range or gain change; the offset sequence uses the
// shorter one.
constexpr std::uint32_t kRu5RangeSettleMs = 1000;
constexpr std::uint32_t kRu5ZeroTimeoutMs = 10000;

}  // namespace

RU5Calibration::RU5Calibration(const VTree& tree, RU5& owner)
    : CalibrationManager(tree, owner),
      product(owner),
      voltage_correction(member::tree(this, "voltage_correction").set("value", "true")),
      probe_correction(member::tree(this, "probe_correction").set("value", "true")),
      temperature_correction(member::tree(this, "temperature_correction").set("value", "true")),
      offset_sequence(offsetSequenceTree(this)) {
  // Relays a change of any of the three switches as the node's own event, so a listener needs only
  // one subscription.
  for (DigitalIO* correction : {&voltage_correction, &probe_correction, &temperature_correction})
    correction->value.get(EVENT_VALUE_CHANGED).connect([this] { emit(EVENT_VALUE_CHANGED); });
  get(EVENT_NODE_INITIALIZED).connect([this] { onInitialized(); });
}

RU5Calibration::~RU5Calibration() = default;

// Steps are appended whenever a sequence announces its queueing, so range options and selected
// front ends are looked up at that moment. The temperature input takes the voltage variant, which
// calibrates its selected front end without stepping through ranges.
void RU5Calibration::onInitialized() {
  offset_sequence.get(static_cast<Events>(EVENT_SEQUENCE_QUEUE)).connect([this] { queueOffsetSequence(); });
  product.field.calibrate_input_sequence.get(static_cast<Events>(EVENT_SEQUENCE_QUEUE)).connect([this] {
    queueFieldGainSequence(product.field);
  });
  product.temperature.calibrate_input_sequence.get(static_cast<Events>(EVENT_SEQUENCE_QUEUE)).connect([this] {
    queueVoltageGainSequence(product.temperature);
  });
}

void RU5Calibration::forEachINAFrontend(const std::function<void(INAFrontendIO&)>& function) const {
  for (AnalogInIO* input : {&product.field, &product.temperature})
    input->forEachFrontend([&function](FrontendIO& frontend) {
      if (auto* ina = dynamic_cast<INAFrontendIO*>(&frontend)) function(*ina);
    });
}

bool RU5Calibration::zerosIdle() const {
  // Only the low byte of each state counts: 0x01 is busy, while 0x100 reads as idle.
  return (product.field.frontendZeroState() & 0xFFu) == 0 && (product.temperature.frontendZeroState() & 0xFFu) == 0;
}

// ------------------------------------------------------------- operations

void RU5Calibration::setNominalGain(INAFrontendIO& frontend) {
  const auto& options = product.range.options();
  const std::string name = frontend.getName();
  // The third and fourth range options carry the x10 gain, so front ends named after them get 10.0
  // and others 1.0. The size checks keep the lookup within a shorter option list.
  const bool amplified = (options.size() > 2 && name == options[2]->getName()) ||
                         (options.size() > 3 && name == options[3]->getName());
  frontend.voltage_gain.value.set(amplified ? 10.0 : 1.0);
}

void RU5Calibration::prepareMeasurement() {
  product.adc.offset_correction.clear();
  // Volts replace the field and temperature units for the measurement. The range stays as it is,
  // since the sequences that need a certain one select it in a later step.
  product.probe_field_units.value.set(std::string("v"));
  product.probe_temperature_units.value.set(std::string("v"));
  product.conversion_clock.clock.value.set(std::string("150000"));
  product.adc.sample_frequency.value.set(10.0);
}

void RU5Calibration::resetState() {
  CalibrationManager::resetState();
  product.adc.offset_correction.clear();
  product.range.value.set(std::string("0"));
  product.probe_field_units.value.set(std::string("g"));
  product.probe_temperature_units.value.set(std::string("c"));
  product.conversion_clock.clock.value.set(std::string("150000"));
  product.adc.sample_frequency.value.set(10.0);
}

void RU5Calibration::clearCalibration() {
  CalibrationManager::clearCalibration();
  product.adc.offset_correction.clear();
  product.field.clearFrontendZeros();
  product.temperature.clearFrontendZeros();
  forEachINAFrontend([this](INAFrontendIO& frontend) { setNominalGain(frontend); });
}

HTML& RU5Calibration::renderCalibration(HTML& element) const {
  HTML& section = element.addSection("", "Analog Inputs", "timeline-line-chart");
  offset_sequence.start_button.renderInputHTML(section).addClass("bp5-fill");
  for (const AnalogInIO* input : {&product.field, &product.temperature})
    if (!input->hidden.get()) input->renderFrontends(section);
  return element;
}

// ------------------------------------------------------------- sequences

void RU5Calibration::queueOffsetSequence() {
  SequenceNode& sequence = offset_sequence;
  CalibrationRun& run = beginRun(sequence);
  // Gains and offsets are registered with the run now, while queueing, because the first task
  // below already sets the gains to 1.
  forEachINAFrontend([&run](INAFrontendIO& frontend) {
    run.keep(frontend.voltage_gain.value);
    run.keepCalibrationOf(frontend.voltage_offset);
    run.stopOnEnd(frontend.voltage_offset);
  });
  sequence.emplaceBackTask([this] {
    prepareMeasurement();
    forEachINAFrontend([](INAFrontendIO& frontend) { frontend.voltage_gain.value.set(1.0); });
  });
  sequence.addWait(kRu5SettleMs);
  run.addAwait([this] { return zerosIdle(); }, kRu5ZeroTimeoutMs, kAwaitPeriodMs, "the idle zero measurements");
  sequence.addWait(kRu5SettleMs);
  // Each range is selected, zeroed and awaited before the next one is selected, so a zero is not
  // cut across by a range change.
  for (IOBase* option : product.range.options()) {
    const std::string name = option->getName();
    // The task runs after this loop has ended, so it holds its own copy of the name.
    sequence.emplaceBackTask([this, name] { product.range.value.set(name); });
    sequence.emplaceBackTask([this] { product.field.startFrontendZero(); });
    sequence.addWait(kRu5SettleMs);
    run.addAwait([this] { return zerosIdle(); }, kRu5ZeroTimeoutMs, kAwaitPeriodMs, "the zero of range " + name);
    sequence.addWait(kRu5SettleMs);
  }
  // Only a complete run gets here: a failed one jumps to the restore step.
  sequence.emplaceBackTask([this] { forEachINAFrontend([this](INAFrontendIO& frontend) { setNominalGain(frontend); }); });
  finishRun(sequence);
}

void RU5Calibration::queueFieldGainSequence(AnalogInIO& input) {
  SequenceNode& sequence = input.calibrate_input_sequence;
  CalibrationRun& run = beginRun(sequence);
  std::vector<INAFrontendIO*> frontends;
  input.forEachFrontend([&frontends](FrontendIO& frontend) {
    if (auto* ina = dynamic_cast<INAFrontendIO*>(&frontend)) frontends.push_back(ina);
  });
  for (INAFrontendIO* frontend : frontends) run.keep(frontend->voltage_gain.value);
  sequence.emplaceBackTask([this, &input] {
    prepareMeasurement();
    measured_input.setObservedIO(&input);
  });
  queueKeithleySourceVoltage(sequence);
  for (INAFrontendIO* frontend : frontends) {
    sequence.emplaceBackTask([this, frontend] {
      product.range.value.set(frontend->getName());
      const std::string selected = product.range.value.get();
      // The gain follows the range value as read back: front end "2" selects range "2" and gets
      // 10.0, front end "1" gets 1.0.
      frontend->voltage_gain.value.set(selected == "2" || selected == "3" ? 10.0 : 1.0);
    });
    sequence.addWait(kRu5RangeSettleMs);
    queueFrontendCalibrationPoints(sequence, *frontend);
  }
  finishRun(sequence);
}

void RU5Calibration::queueVoltageGainSequence(AnalogInIO& input) {
  SequenceNode& sequence = input.calibrate_input_sequence;
  CalibrationRun& run = beginRun(sequence);
  sequence.emplaceBackTask([this, &input] {
    prepareMeasurement();
    measured_input.setObservedIO(&input);
  });
  queueKeithleySourceVoltage(sequence);
  // The front end is looked up at queueing time. Without an INA front end selected, the cast is
  // null and the run holds the setup and source steps alone.
  if (auto* frontend = dynamic_cast<INAFrontendIO*>(input.selectedFrontend())) {
    run.keep(frontend->voltage_gain.value);
    sequence.emplaceBackTask([frontend] { frontend->voltage_gain.value.set(1.0); });
    sequence.addWait(kRu5RangeSettleMs);
    queueFrontendCalibrationPoints(sequence, *frontend);
  }
  finishRun(sequence);
}
