/*
 * Calibrates the RZ6's analog inputs through step sequences: one zeroes the voltage inputs and
 * then both probe fields in each range, and every field, temperature and target input has its own
 * gain sequence. Once the node is initialized, the queue methods subscribe to the sequences, and
 * the append methods add the steps each time one is queued. Those steps work by setting product
 * values such as range and units, whose change handlers in RZ6 reconfigure the ADC and front ends.
 */
#include "products/RZ6Calibration.h"

#include <algorithm>
#include <string>

#include "core/member.h"
#include "devices/FrontendIO.h"
#include "formats/HTML.h"
#include "products/RZ6.h"

namespace {

constexpr std::uint32_t kRz6CalSettleMs = 500;
constexpr std::uint32_t kRz6CalRangeSettleMs = 1000;
constexpr std::uint32_t kRz6CalZeroTimeoutMs = 10000;
// Equals the conversion frequency RZ6 sets in its defaults, so resetState returns to that setting.
constexpr double kRz6ConversionHz = 30000.0;
constexpr double kRz6SampleHz = 10.0;

VTree rz6_correction(Vertex* owner, const char* name) { return member::tree(owner, name).set("value", "true"); }

}  // namespace

RZ6Calibration::RZ6Calibration(const VTree& tree, RZ6& owner)
    : CalibrationManager(tree, owner),
      product(owner),
      voltage_correction(rz6_correction(this, "voltage_correction")),
      probe_correction(rz6_correction(this, "probe_correction")),
      temperature_correction(rz6_correction(this, "temperature_correction")),
      offset_sequence(offsetSequenceTree(this)) {
  // One subscription on the node follows all three switches.
  for (DigitalIO* correction : {&voltage_correction, &probe_correction, &temperature_correction})
    correction->value.get(EVENT_VALUE_CHANGED).connect([this] { emit(EVENT_VALUE_CHANGED); });
  get(EVENT_NODE_INITIALIZED).connect([this] {
    // These calls only subscribe; no step exists until a sequence announces that it is being
    // queued.
    queueOffsetSequence();
    queueFieldGainSequence(product.probe_a_field);
    queueFieldGainSequence(product.probe_b_field);
    for (AnalogInIO* input : voltageInputs()) queueVoltageGainSequence(*input);
  });
}

RZ6Calibration::~RZ6Calibration() = default;

std::vector<AnalogInIO*> RZ6Calibration::activeChannels() const {
  std::vector<AnalogInIO*> channels;
  // The cap keeps the index inside the channel array when the setting is larger than kChannels. A
  // setting of 0 gives an empty list.
  const std::size_t active = std::min<std::size_t>(product.adc.active_channels.value.get(), ZEK5ADC::kChannels);
  for (std::size_t i = 0; i < active; ++i) channels.push_back(&product.adc.channels[i]);
  return channels;
}

std::vector<AnalogInIO*> RZ6Calibration::voltageInputs() const {
  // Each of these inputs has one front end, so it can be calibrated without a range change.
  return {&product.probe_a_temperature, &product.target_a, &product.probe_b_temperature, &product.target_b};
}

bool RZ6Calibration::zerosIdle() const {
  const std::vector<AnalogInIO*> channels = activeChannels();
  // Any nonzero state of an active channel counts as busy. Channels past the active count cannot
  // hold up a run, and with no active channel the answer is true at once.
  return std::none_of(channels.begin(), channels.end(),
                      [](const AnalogInIO* channel) { return channel->frontendZeroState() != 0; });
}

// ------------------------------------------------------------- operations

void RZ6Calibration::configureAcquisition() {
  product.adc.offset_correction.clear();
  // Selecting "v" makes RZ6's applyUnits switch units and lookup tables to volts, so readings
  // compare directly with the source voltage.
  product.probe_field_units.value.set(std::string("v"));
  product.probe_temperature_units.value.set(std::string("v"));
  // The conversion frequency goes first because its handler may lower the sample rate; the 10 Hz
  // set afterwards then stands.
  product.adc.conversion_frequency.value.set(kRz6ConversionHz);
  product.adc.sample_frequency.value.set(kRz6SampleHz);
}

void RZ6Calibration::resetState() {
  // After the base reset this undoes what configureAcquisition and the range steps changed: range
  // "0", gauss and degrees Celsius, with the same two rates as during calibration.
  CalibrationManager::resetState();
  product.adc.offset_correction.clear();
  product.range.value.set(std::string("0"));
  product.probe_field_units.value.set(std::string("g"));
  product.probe_temperature_units.value.set(std::string("c"));
  product.adc.conversion_frequency.value.set(kRz6ConversionHz);
  product.adc.sample_frequency.value.set(kRz6SampleHz);
}

void RZ6Calibration::clearCalibration() {
  CalibrationManager::clearCalibration();
  product.adc.offset_correction.clear();
  const std::vector<AnalogInIO*> channels = activeChannels();
  for (AnalogInIO* channel : channels) channel->clearFrontendZeros();
  // A channel whose selected front end is not an INA type gives a null cast and keeps its
  // settings.
  for (AnalogInIO* channel : channels)
    if (auto* amplifier = dynamic_cast<INAFrontendIO*>(channel->selectedFrontend()))
      amplifier->voltage_gain.value.set(1.0);
}

HTML& RZ6Calibration::renderCalibration(HTML& element) const {
  HTML& section = element.addSection("", "Analog Inputs", "timeline-line-chart");
  HTML& row = section.addRow("gaps align-center justify-between");
  offset_sequence.start_button.renderInputHTML(row).addClass("bp5-fill");
  for (AnalogInIO* channel : activeChannels())
    if (!channel->hidden.get()) channel->renderFrontends(section);
  return element;
}

// ------------------------------------------------------------- sequences

void RZ6Calibration::queueOffsetSequence() {
  offset_sequence.get(static_cast<Events>(EVENT_SEQUENCE_QUEUE)).connect([this] { appendOffsetSteps(); });
}

void RZ6Calibration::queueFieldGainSequence(AnalogInIO& input) {
  // The handler refers to the caller's input object, a member of the product, so the product has
  // to outlive this subscription.
  input.calibrate_input_sequence.get(static_cast<Events>(EVENT_SEQUENCE_QUEUE)).connect([this, &input] {
    appendFieldGainSteps(input);
  });
}

void RZ6Calibration::queueVoltageGainSequence(AnalogInIO& input) {
  input.calibrate_input_sequence.get(static_cast<Events>(EVENT_SEQUENCE_QUEUE)).connect([this, &input] {
    appendVoltageGainSteps(input);
  });
}

void RZ6Calibration::appendOffsetSteps() {
  SequenceNode& sequence = offset_sequence;
  CalibrationRun& run = beginRun(sequence);
  // Every zero the steps may reach, whatever is active when they run.
  for (AnalogInIO& channel : product.adc.channels)
    channel.forEachFrontend([&run](FrontendIO& frontend) {
      if (auto* amplifier = dynamic_cast<INAFrontendIO*>(&frontend)) {
        // Registered while queueing, ahead of the first task, so the run knows the earlier
        // calibration before a zero can replace it.
        run.keepCalibrationOf(amplifier->voltage_offset);
        run.stopOnEnd(amplifier->voltage_offset);
      }
    });
  sequence.emplaceBackTask([this] { configureAcquisition(); });
  sequence.addWait(kRz6CalSettleMs);
  // The voltage inputs are zeroed together and only once, because applyRange keeps them on front
  // end "0" in every range.
  sequence.emplaceBackTask([this] {
    for (AnalogInIO* input : voltageInputs()) input->startFrontendZero();
  });
  sequence.addWait(kRz6CalSettleMs);
  run.addAwait([this] { return zerosIdle(); }, kRz6CalZeroTimeoutMs, kAwaitPeriodMs, "the zeros of the voltage inputs");
  sequence.addWait(kRz6CalSettleMs);
  // Setting the range makes applyRange select the matching field front ends, which must happen
  // before the zeros start. Both probes share each pass, so the four ranges take four passes
  // rather than eight. The await ends a pass before the next range is selected.
  for (IOBase* option : product.range.options()) {
    const std::string name = option->getName();
    sequence.emplaceBackTask([this, name] { product.range.value.set(name); });
    sequence.emplaceBackTask([this] {
      product.probe_a_field.startFrontendZero();
      product.probe_b_field.startFrontendZero();
    });
    sequence.addWait(kRz6CalSettleMs);
    run.addAwait([this] { return zerosIdle(); }, kRz6CalZeroTimeoutMs, kAwaitPeriodMs,
                 "the field zeros of range " + name);
    sequence.addWait(kRz6CalSettleMs);
  }
  finishRun(sequence);
}

void RZ6Calibration::appendFieldGainSteps(AnalogInIO& input) {
  SequenceNode& sequence = input.calibrate_input_sequence;
  beginRun(sequence);
  sequence.emplaceBackTask([this, &input] {
    configureAcquisition();
    measured_input.setObservedIO(&input);
  });
  queueKeithleySourceVoltage(sequence);
  // The callback runs during queueing, but the task inside it runs later and so holds the
  // amplifier pointer by value.
  input.forEachFrontend([this, &sequence](FrontendIO& frontend) {
    auto* amplifier = dynamic_cast<INAFrontendIO*>(&frontend);
    if (!amplifier) return;
    // The points keep the gain in force until here, so a failed run puts it back.
    sequence.emplaceBackTask([this, amplifier] {
      // Front ends carry the names of the range options, so front end "2" selects range "2", and
      // its points are taken in the range it serves.
      product.range.value.set(amplifier->getName());
      amplifier->voltage_gain.value.set(1.0);
    });
    // The range change has stopped and restarted the ADC, so the signal gets 1000 ms before the
    // points start.
    sequence.addWait(kRz6CalRangeSettleMs);
    queueFrontendCalibrationPoints(sequence, *amplifier);
  });
  finishRun(sequence);
}

void RZ6Calibration::appendVoltageGainSteps(AnalogInIO& input) {
  SequenceNode& sequence = input.calibrate_input_sequence;
  beginRun(sequence);
  sequence.emplaceBackTask([this, &input] {
    configureAcquisition();
    measured_input.setObservedIO(&input);
  });
  queueKeithleySourceVoltage(sequence);
  // The front end selected when the steps are queued.
  if (auto* amplifier = dynamic_cast<INAFrontendIO*>(input.selectedFrontend())) {
    sequence.emplaceBackTask([amplifier] { amplifier->voltage_gain.value.set(1.0); });
    sequence.addWait(kRz6CalRangeSettleMs);
    queueFrontendCalibrationPoints(sequence, *amplifier);
  }
  // Without an INA front end selected, the run closes with just the setup and source voltage steps
  // and takes no points.
  finishRun(sequence);
}
