#include "products/NW5Calibration.h"

#include "devices/FrontendIO.h"
#include "formats/HTML.h"
#include "products/NW5.h"

namespace {

constexpr std::uint32_t kNw5CalSettleMs = 500;
constexpr std::uint32_t kNw5CalRangeSettleMs = 1000;
constexpr std::uint32_t kNw5CalZeroTimeoutMs = 10000;
constexpr unsigned int kNw5CalAveraging = 50000;
constexpr unsigned int kNw5NormalAveraging = 10000;

}  // namespace

NW5Calibration::NW5Calibration(const VTree& tree, NW5& owner)
    : CalibrationManager(tree, owner),
      product(owner),
      offset_sequence(offsetSequenceTree(this)) {
  get(EVENT_NODE_INITIALIZED).connect([this] { onInitialized(); });
}

NW5Calibration::~NW5Calibration() = default;

void NW5Calibration::onInitialized() {
  offset_sequence.get(static_cast<Events>(EVENT_SEQUENCE_QUEUE)).connect([this] { queueOffsetSequence(); });
  input().calibrate_input_sequence.get(static_cast<Events>(EVENT_SEQUENCE_QUEUE)).connect([this] {
    queueGainSequence(input());
  });
}

AnalogInIO& NW5Calibration::input() const { return product.adc.channels1; }

std::vector<TIAFrontendIO*> NW5Calibration::tiaFrontends() const {
  std::vector<TIAFrontendIO*> frontends;
  input().forEachFrontend([&frontends](FrontendIO& frontend) {
    if (auto* tia = dynamic_cast<TIAFrontendIO*>(&frontend)) frontends.push_back(tia);
  });
  return frontends;
}

// ------------------------------------------------------------- operations

void NW5Calibration::prepareMeasurement() {
  input().zero_offset.clear();
  product.adc.range.value.set(std::string("0"));
  product.adc.adc_unit.value.set(std::string("v"));
  product.adc.averaging_count.value.set(kNw5CalAveraging);
}

void NW5Calibration::resetState() {
  CalibrationManager::resetState();
  input().zero_offset.clear();
  product.adc.range.value.set(std::string("0"));
  product.adc.adc_unit.value.set(std::string("na"));
  product.adc.averaging_count.value.set(kNw5NormalAveraging);
}

void NW5Calibration::clearCalibration() {
  CalibrationManager::clearCalibration();
  input().zero_offset.clear();
  input().clearFrontendZeros();
}

HTML& NW5Calibration::renderCalibration(HTML& element) const {
  HTML& section = element.addSection("", "Primary Calibration", "prescription");
  HTML& row = section.addRow("gaps align-center justify-between");
  offset_sequence.start_button.renderInputHTML(row).addClass("bp5-fill");
  input().renderFrontends(section);
  return element;
}

// ------------------------------------------------------------- sequences

void NW5Calibration::queueOffsetSequence() {
  SequenceNode& sequence = offset_sequence;
  CalibrationRun& run = beginRun(sequence);
  for (TIAFrontendIO* frontend : tiaFrontends()) {
    run.keepCalibrationOf(frontend->voltage_offset);
    run.stopOnEnd(frontend->voltage_offset);
  }
  sequence.emplaceBackTask([this] { prepareMeasurement(); });
  sequence.addWait(kNw5CalSettleMs);
  for (IOBase* option : product.adc.range.options()) {
    const std::string name = option->getName();
    sequence.emplaceBackTask([this, name] { product.adc.range.value.set(name); });
    sequence.emplaceBackTask([this] { input().startFrontendZero(); });
    sequence.addWait(kNw5CalSettleMs);
    run.addAwait([this] { return (input().frontendZeroState() & 0xFFu) == 0; }, kNw5CalZeroTimeoutMs,
                 kAwaitPeriodMs, "the zero of range " + name);
    sequence.addWait(kNw5CalSettleMs);
  }
  finishRun(sequence);
}

void NW5Calibration::queueGainSequence(AnalogInIO& calibrated) {
  SequenceNode& sequence = calibrated.calibrate_input_sequence;
  beginRun(sequence);
  sequence.emplaceBackTask([this, &calibrated] {
    prepareMeasurement();
    if (keithley.high_capacitance.value.isUnset() || keithley.high_capacitance.value.get())
      keithley.high_capacitance.value.set(false);
    measured_input.setObservedIO(&calibrated);
  });
  queueKeithleySourceCurrent(sequence);
  calibrated.forEachFrontend([this, &sequence](FrontendIO& frontend) {
    const std::string name = frontend.getName();
    sequence.emplaceBackTask([this, name] { product.adc.range.value.set(name); });
    sequence.addWait(kNw5CalRangeSettleMs);
    queueFrontendCalibrationPoints(sequence, frontend);
  });
  finishRun(sequence);
}
