#include "products/VL5Calibration.h"

#include <string>

#include "core/SequenceNode.h"
#include "devices/FrontendIO.h"
#include "formats/HTML.h"
#include "products/VL5.h"

namespace {

constexpr std::uint32_t kVl5CalRangeSettleMs = 1000;
constexpr unsigned int kVl5CalAveraging = 10;
// The ±10 V range and the 64-times oversampling, by their place among the options.
constexpr std::size_t kVl5CalRangeOption = 1;
constexpr std::size_t kVl5NormalOverSampleOption = 6;

std::string vl5_option_name(const SelectIO& select, std::size_t index) {
  const auto& options = select.options();
  return index < options.size() ? std::string(options[index]->getName()) : std::string();
}

}  // namespace

VL5Calibration::VL5Calibration(const VTree& tree, VL5& owner) : CalibrationManager(tree, owner), product(owner) {
  get(EVENT_NODE_INITIALIZED).connect([this] { queueGainSequence(); });
}

VL5Calibration::~VL5Calibration() = default;

// ------------------------------------------------------------- operations

void VL5Calibration::configureAcquisition() {
  product.adc.offset_correction.clear();
  product.adc.range.value.set(vl5_option_name(product.adc.range, kVl5CalRangeOption));
  product.adc.averaging_count.value.set(kVl5CalAveraging);
}

void VL5Calibration::resetState() {
  CalibrationManager::resetState();
  product.adc.offset_correction.clear();
  product.adc.range.value.set(vl5_option_name(product.adc.range, kVl5CalRangeOption));
  product.adc.over_sample.value.set(vl5_option_name(product.adc.over_sample, kVl5NormalOverSampleOption));
  product.adc.averaging_count.value.set(kVl5CalAveraging);
}

void VL5Calibration::clearCalibration() {
  CalibrationManager::clearCalibration();
  for (AnalogInIO& input : product.adc.channel_)
    input.forEachFrontend([](FrontendIO& frontend) {
      if (auto* amplifier = dynamic_cast<INAFrontendIO*>(&frontend)) amplifier->voltage_gain.value.set(1.0);
    });
}

HTML& VL5Calibration::renderCalibration(HTML& element) const {
  HTML& section = element.addSection("", "Analog Inputs", "timeline-line-chart");
  for (const AnalogInIO& input : product.adc.channel_)
    if (!input.hidden.get()) input.renderFrontends(section);
  return element;
}

// ------------------------------------------------------------- sequences

void VL5Calibration::queueGainSequence() {
  for (AnalogInIO& input : product.adc.channel_)
    input.calibrate_input_sequence.get(static_cast<Events>(EVENT_SEQUENCE_QUEUE)).connect([this, &input] {
      appendGainSteps(input);
    });
}

void VL5Calibration::appendGainSteps(AnalogInIO& input) {
  SequenceNode& sequence = input.calibrate_input_sequence;
  CalibrationRun& run = beginRun(sequence);
  // The levels are those of the uncalibrated gain; the snapshot keeps the
  // gains in force before.
  input.forEachFrontend([&run](FrontendIO& frontend) {
    if (auto* amplifier = dynamic_cast<INAFrontendIO*>(&frontend)) {
      run.keepCalibrationOf(*amplifier);
      amplifier->voltage_gain.value.set(1.0);
    }
  });
  sequence.emplaceBackTask([this, &input] {
    configureAcquisition();
    measured_input.setObservedIO(&input);
  });
  queueKeithleySourceVoltage(sequence);
  input.forEachFrontend([this, &sequence](FrontendIO& frontend) {
    const std::string name = frontend.getName();
    sequence.emplaceBackTask([this, name] { product.adc.over_sample.value.set(name); });
    sequence.addWait(kVl5CalRangeSettleMs);
    queueFrontendCalibrationPoints(sequence, frontend);
  });
  finishRun(sequence);
}
