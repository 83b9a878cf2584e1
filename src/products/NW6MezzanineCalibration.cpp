#include "products/NW6MezzanineCalibration.h"

#include <string>

#include "devices/FrontendIO.h"
#include "devices/NW6Mezzanine.h"
#include "formats/HTML.h"
#include "products/ZEK6.h"

namespace {

constexpr std::uint32_t kNw6CalSettleMs = 500;
constexpr std::uint32_t kNw6CalRangeSettleMs = 1000;
constexpr std::uint32_t kNw6CalZeroTimeoutMs = 10000;
constexpr unsigned int kNw6CalAveraging = 10000;
constexpr unsigned int kNw6NormalAveraging = 1000;

VTree nw6_calibration_defaults(const VTree& tree) {
  return VTree().set("label", "NW6 Mezzanine Calibration").merge(tree);
}

}  // namespace

NW6MezzanineCalibration::NW6MezzanineCalibration(const VTree& tree, NW6Mezzanine& owner)
    : CalibrationManager(nw6_calibration_defaults(tree), owner.board),
      mezzanine(owner),
      offset_sequence(offsetSequenceTree(this)) {
  get(EVENT_NODE_INITIALIZED).connect([this] {
    queueOffsetSequence();
    queueGainSequence();
  });
}

NW6MezzanineCalibration::~NW6MezzanineCalibration() = default;

// ------------------------------------------------------------- operations

void NW6MezzanineCalibration::configureAcquisition() {
  mezzanine.offset_correction.clear();
  mezzanine.range_1.value.set(std::string("0"));
  mezzanine.range_2.value.set(std::string("0"));
  mezzanine.adc_unit.value.set(std::string("v"));
  mezzanine.averaging_count.value.set(kNw6CalAveraging);
}

void NW6MezzanineCalibration::resetState() {
  CalibrationManager::resetState();
  mezzanine.offset_correction.clear();
  mezzanine.range_1.value.set(std::string("1"));
  mezzanine.range_2.value.set(std::string("1"));
  mezzanine.adc_unit.value.set(std::string("na"));
  mezzanine.averaging_count.value.set(kNw6NormalAveraging);
}

void NW6MezzanineCalibration::clearCalibration() {
  CalibrationManager::clearCalibration();
  mezzanine.offset_correction.clear();
  for (AnalogInIO& input : mezzanine.channels) input.clearFrontendZeros();
}

HTML& NW6MezzanineCalibration::renderCalibration(HTML& element) const {
  HTML& section = element.addSection("", "Primary & Secondary Calibration", "prescription");
  HTML& row = section.addRow("gaps align-center justify-between");
  offset_sequence.start_button.renderInputHTML(row).addClass("bp5-fill");
  mezzanine.channel_1.renderFrontends(section);
  mezzanine.channel_2.renderFrontends(section);
  return element;
}

// ------------------------------------------------------------- sequences

void NW6MezzanineCalibration::queueOffsetSequence() {
  offset_sequence.get(static_cast<Events>(EVENT_SEQUENCE_QUEUE)).connect([this] { appendOffsetSteps(); });
}

void NW6MezzanineCalibration::queueGainSequence() {
  for (AnalogInIO& input : mezzanine.channels)
    input.calibrate_input_sequence.get(static_cast<Events>(EVENT_SEQUENCE_QUEUE)).connect([this, &input] {
      appendGainSteps(input);
    });
}

void NW6MezzanineCalibration::appendOffsetSteps() {
  SequenceNode& sequence = offset_sequence;
  CalibrationRun& run = beginRun(sequence);
  for (AnalogInIO& input : mezzanine.channels)
    input.forEachFrontend([&run](FrontendIO& frontend) {
      run.keepCalibrationOf(frontend);
      if (auto* tia = dynamic_cast<TIAFrontendIO*>(&frontend)) run.stopOnEnd(tia->voltage_offset);
    });
  sequence.emplaceBackTask([this] { configureAcquisition(); });
  sequence.addWait(kNw6CalSettleMs);
  for (IOBase* option : mezzanine.range_1.options()) {
    const std::string name = option->getName();
    sequence.emplaceBackTask([this, name] {
      mezzanine.range_1.value.set(name);
      mezzanine.range_2.value.set(name);
    });
    sequence.emplaceBackTask([this] {
      for (AnalogInIO& input : mezzanine.channels) input.startFrontendZero();
    });
    sequence.addWait(kNw6CalSettleMs);
    run.addAwait(
        [this] { return mezzanine.channel_1.frontendZeroState() == 0 && mezzanine.channel_2.frontendZeroState() == 0; },
        kNw6CalZeroTimeoutMs, kAwaitPeriodMs, "the zeros of range " + name);
    sequence.addWait(kNw6CalSettleMs);
  }
  finishRun(sequence);
}

void NW6MezzanineCalibration::appendGainSteps(AnalogInIO& input) {
  SequenceNode& sequence = input.calibrate_input_sequence;
  beginRun(sequence);
  sequence.emplaceBackTask([this, &input] {
    configureAcquisition();
    keithley.high_capacitance.value.set(true);
    measured_input.setObservedIO(&input);
  });
  queueKeithleySourceCurrent(sequence);
  input.forEachFrontend([this, &sequence](FrontendIO& frontend) {
    const std::string name = frontend.getName();
    sequence.emplaceBackTask([this, name] {
      mezzanine.range_1.value.set(name);
      mezzanine.range_2.value.set(name);
    });
    sequence.addWait(kNw6CalRangeSettleMs);
    queueFrontendCalibrationPoints(sequence, frontend);
  });
  finishRun(sequence);
}
