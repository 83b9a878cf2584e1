/*
 * Calibrates the analog inputs of a VZ5 in two kinds of sequence: one finds the zero of the
 * amplifiers together, the other measures the gain of a single channel. Steps are appended when a
 * sequence raises its queue event and run later, so code directly in the append methods acts at
 * queue time and code in the tasks acts during the run. Both kinds open with beginRun, record the
 * amplifier calibration before altering it, and close with finishRun.
 */
#include "products/VZ5Calibration.h"

#include <algorithm>
#include <string>

#include "devices/FrontendIO.h"
#include "formats/HTML.h"
#include "products/VZ5.h"

namespace {

constexpr std::uint32_t kVz5CalSettleMs = 500;
constexpr std::uint32_t kVz5CalRangeSettleMs = 1000;
constexpr std::uint32_t kVz5CalZeroTimeoutMs = 10000;
constexpr double kVz5ConversionHz = 30000.0;
constexpr double kVz5SampleHz = 10.0;

VTree vz5_calibration_defaults(const VTree& tree) { return VTree().set("name", "calibration").merge(tree); }

}  // namespace

VZ5Calibration::VZ5Calibration(const VTree& tree, VZ5& owner)
    : CalibrationManager(vz5_calibration_defaults(tree), owner),
      product(owner),
      offset_sequence(offsetSequenceTree(this)) {
  get(EVENT_NODE_INITIALIZED).connect([this] {
    queueOffsetSequence();
    queueGainSequence();
  });
}

VZ5Calibration::~VZ5Calibration() = default;

// Built afresh on each call, so a task sees the count in force when it runs. The count is clamped
// to the channels that exist.
std::vector<AnalogInIO*> VZ5Calibration::activeChannels() const {
  std::vector<AnalogInIO*> channels;
  const std::size_t active = std::min<std::size_t>(product.adc.active_channels.value.get(), ZEK5ADC::kChannels);
  for (std::size_t i = 0; i < active; ++i) channels.push_back(&product.adc.channels[i]);
  return channels;
}

// Gives null when the selected front-end is of another type or there is none; callers test for it
// before use.
INAFrontendIO* VZ5Calibration::selectedAmplifier(const AnalogInIO& channel) {
  return dynamic_cast<INAFrontendIO*>(channel.selectedFrontend());
}

// ------------------------------------------------------------- operations

void VZ5Calibration::configureAcquisition() {
  // Clears the existing correction, so the readings that follow are not shifted by an earlier
  // zero.
  product.adc.offset_correction.clear();
  product.adc.conversion_frequency.value.set(kVz5ConversionHz);
  product.adc.sample_frequency.value.set(kVz5SampleHz);
}

void VZ5Calibration::resetState() {
  CalibrationManager::resetState();
  product.adc.offset_correction.clear();
  product.adc.conversion_frequency.value.set(kVz5ConversionHz);
  product.adc.sample_frequency.value.set(kVz5SampleHz);
}

void VZ5Calibration::clearCalibration() {
  CalibrationManager::clearCalibration();
  product.adc.offset_correction.clear();
  // Visits every front-end of an active channel, selected or not, and passes over those that are
  // not amplifiers.
  for (AnalogInIO* channel : activeChannels())
    channel->forEachFrontend([](FrontendIO& frontend) {
      if (auto* amplifier = dynamic_cast<INAFrontendIO*>(&frontend)) amplifier->voltage_offset.clear();
    });
}

HTML& VZ5Calibration::renderCalibration(HTML& element) const {
  HTML& section = element.addSection("", "Analog Inputs");
  HTML& row = section.addRow("gaps align-center justify-between");
  offset_sequence.start_button.renderInputHTML(row).addClass("bp5-fill");
  // Hidden channels are left off the page, though they still count as active for the sequences.
  for (AnalogInIO* channel : activeChannels())
    if (!channel->hidden.get()) channel->renderFrontends(section);
  return element;
}

// ------------------------------------------------------------- sequences

void VZ5Calibration::queueOffsetSequence() {
  offset_sequence.get(static_cast<Events>(EVENT_SEQUENCE_QUEUE)).connect([this] { appendOffsetSteps(); });
}

void VZ5Calibration::queueGainSequence() {
  for (AnalogInIO* channel : activeChannels())
    channel->calibrate_input_sequence.get(static_cast<Events>(EVENT_SEQUENCE_QUEUE)).connect([this, channel] {
      appendGainSteps(*channel);
    });
}

void VZ5Calibration::appendOffsetSteps() {
  SequenceNode& sequence = offset_sequence;
  CalibrationRun& run = beginRun(sequence);
  // Runs while the steps are being queued, before any task starts a zero. It covers all channels
  // of the ADC, not just the active ones, so the record is complete even if the count changes
  // before the tasks run.
  for (AnalogInIO& channel : product.adc.channels)
    channel.forEachFrontend([&run](FrontendIO& frontend) {
      if (auto* amplifier = dynamic_cast<INAFrontendIO*>(&frontend)) {
        run.keepCalibrationOf(*amplifier);
        run.stopOnEnd(amplifier->voltage_offset);
      }
    });
  sequence.emplaceBackTask([this] { configureAcquisition(); });
  sequence.addWait(kVz5CalSettleMs);
  sequence.emplaceBackTask([this] {
    // Starts the zeros together rather than channel by channel, so one await below serves them
    // all.
    for (AnalogInIO* channel : activeChannels())
      if (INAFrontendIO* amplifier = selectedAmplifier(*channel)) amplifier->voltage_offset.start();
  });
  sequence.addWait(kVz5CalSettleMs);
  run.addAwait(
      [this] {
        const std::vector<AnalogInIO*> channels = activeChannels();
        // Done when no selected amplifier is still measuring. A channel without one counts as
        // finished, and with no active channel the condition holds at once. The wait is bounded by
        // the 10000 ms limit.
        return std::none_of(channels.begin(), channels.end(), [](const AnalogInIO* channel) {
          const INAFrontendIO* amplifier = selectedAmplifier(*channel);
          return amplifier && amplifier->voltage_offset.isRunning();
        });
      },
      kVz5CalZeroTimeoutMs, kAwaitPeriodMs, "the zeros of the inputs");
  sequence.addWait(kVz5CalSettleMs);
  finishRun(sequence);
}

void VZ5Calibration::appendGainSteps(AnalogInIO& input) {
  SequenceNode& sequence = input.calibrate_input_sequence;
  CalibrationRun& run = beginRun(sequence);
  // Points the measurement at this input before the source voltage and the calibration points are
  // queued, since those steps follow it in the sequence.
  sequence.emplaceBackTask([this, &input] {
    configureAcquisition();
    measured_input.setObservedIO(&input);
  });
  queueKeithleySourceVoltage(sequence);
  input.forEachFrontend([this, &sequence, &run, &input](FrontendIO& frontend) {
    // The levels are those of the uncalibrated gain; the snapshot keeps the
    // gain in force before.
    if (INAFrontendIO* amplifier = selectedAmplifier(input)) {
      run.keepCalibrationOf(*amplifier);
      amplifier->voltage_gain.value.set(1.0);
    }
    // Each front-end gets its own wait of 1000 ms ahead of its points, twice the settling time
    // used in the offset sequence.
    sequence.addWait(kVz5CalRangeSettleMs);
    queueFrontendCalibrationPoints(sequence, frontend);
  });
  finishRun(sequence);
}
