/*
 * Builds the steps of two kinds of calibration sequence: an offset run that zeroes the frontends
 * in each range option, and a gain run that takes calibration points for one channel. Nothing is
 * measured while the steps are appended. A sequence's queue event adds tasks and waits, and the
 * tasks change the product's range, units and ADC settings when the sequence reaches them. Both
 * runs open with beginRun, set up the ADC through configureAcquisition and close with finishRun.
 */
#include "products/NZ8Calibration.h"

#include <algorithm>
#include <string>

#include "devices/FrontendIO.h"
#include "formats/HTML.h"
#include "products/NZ8.h"

namespace {

constexpr std::uint32_t kNz8CalSettleMs = 500;
constexpr std::uint32_t kNz8CalRangeSettleMs = 1000;
constexpr std::uint32_t kNz8CalZeroTimeoutMs = 10000;
constexpr double kNz8ConversionHz = 100000.0;
constexpr double kNz8SampleHz = 10.0;

}  // namespace

NZ8Calibration::NZ8Calibration(const VTree& tree, NZ8& owner)
    : CalibrationManager(tree, owner), product(owner), offset_sequence(offsetSequenceTree(this)) {
  get(EVENT_NODE_INITIALIZED).connect([this] {
    // Both calls just connect handlers; the steps are appended later, when a sequence emits its
    // queue event.
    queueOffsetSequence();
    queueGainSequence();
  });
}

NZ8Calibration::~NZ8Calibration() = default;

std::vector<AnalogInIO*> NZ8Calibration::activeChannels() const {
  std::vector<AnalogInIO*> channels;
  // The configured count is capped at the size of the channel array, so a setting two above
  // kChannels still yields kChannels pointers. They point into the product's ADC and are not owned
  // by the caller.
  const std::size_t active = std::min<std::size_t>(product.adc.active_channels.value.get(), ZEK5ADC::kChannels);
  for (std::size_t i = 0; i < active; ++i) channels.push_back(&product.adc.channels[i]);
  return channels;
}

// ------------------------------------------------------------- operations

void NZ8Calibration::configureAcquisition() {
  product.adc.offset_correction.clear();
  product.adc_unit.value.set(std::string("v"));
  product.adc.conversion_frequency.value.set(kNz8ConversionHz);
  product.adc.sample_frequency.value.set(kNz8SampleHz);
}

// Returns to range "4" and unit "na". The two frequencies are the ones configureAcquisition sets,
// so a run leaves them unchanged.
void NZ8Calibration::resetState() {
  CalibrationManager::resetState();
  product.adc.offset_correction.clear();
  product.range.value.set(std::string("4"));
  product.adc_unit.value.set(std::string("na"));
  product.adc.conversion_frequency.value.set(kNz8ConversionHz);
  product.adc.sample_frequency.value.set(kNz8SampleHz);
}

void NZ8Calibration::clearCalibration() {
  CalibrationManager::clearCalibration();
  product.adc.offset_correction.clear();
  for (AnalogInIO* channel : activeChannels()) channel->clearFrontendZeros();
}

HTML& NZ8Calibration::renderCalibration(HTML& element) const {
  HTML& section = element.addSection("", "Analog Inputs");
  HTML& row = section.addRow("gaps align-center justify-between");
  offset_sequence.start_button.renderInputHTML(row).addClass("bp5-fill");
  for (AnalogInIO* channel : activeChannels()) channel->renderFrontends(section);
  return element;
}

// ------------------------------------------------------------- sequences

void NZ8Calibration::queueOffsetSequence() {
  offset_sequence.get(static_cast<Events>(EVENT_SEQUENCE_QUEUE)).connect([this] { appendOffsetSteps(); });
}

void NZ8Calibration::queueGainSequence() {
  for (AnalogInIO* channel : activeChannels())
    channel->calibrate_input_sequence.get(static_cast<Events>(EVENT_SEQUENCE_QUEUE)).connect([this, channel] {
      appendGainSteps(*channel);
    });
}

void NZ8Calibration::appendOffsetSteps() {
  SequenceNode& sequence = offset_sequence;
  CalibrationRun& run = beginRun(sequence);
  // Every range of every channel the steps may reach, whatever is active when they run.
  for (AnalogInIO& channel : product.adc.channels)
    channel.forEachFrontend([&run](FrontendIO& frontend) {
      run.keepCalibrationOf(frontend);
      // A frontend that is not a TIAFrontendIO gives a null cast and has no voltage_offset to
      // stop; its calibration is still kept by the call before.
      if (auto* tia = dynamic_cast<TIAFrontendIO*>(&frontend)) run.stopOnEnd(tia->voltage_offset);
    });
  sequence.emplaceBackTask([this] { configureAcquisition(); });
  sequence.addWait(kNz8CalSettleMs);
  for (IOBase* option : product.range.options()) {
    // The name is copied into the tasks because they run after this loop has ended.
    const std::string name = option->getName();
    sequence.emplaceBackTask([this, name] { product.range.value.set(name); });
    sequence.emplaceBackTask([this] {
      // The active channels are looked up when the task runs, not when it is queued.
      for (AnalogInIO* channel : activeChannels()) channel->startFrontendZero();
    });
    sequence.addWait(kNz8CalSettleMs);
    // The wait ends once all active channels report state 0. States of 0, 2 and 0 keep it polling
    // until the timeout of 10000 ms, while an empty channel list satisfies none_of at once.
    run.addAwait(
        [this] {
          const std::vector<AnalogInIO*> channels = activeChannels();
          return std::none_of(channels.begin(), channels.end(),
                              [](const AnalogInIO* channel) { return channel->frontendZeroState() != 0; });
        },
        kNz8CalZeroTimeoutMs, kAwaitPeriodMs, "the zeros of range " + name);
    sequence.addWait(kNz8CalSettleMs);
  }
  finishRun(sequence);
}

void NZ8Calibration::appendGainSteps(AnalogInIO& input) {
  SequenceNode& sequence = input.calibrate_input_sequence;
  beginRun(sequence);
  sequence.emplaceBackTask([this, &input] {
    configureAcquisition();
    measured_input.setObservedIO(&input);
  });
  queueKeithleySourceCurrent(sequence);
  input.forEachFrontend([this, &sequence](FrontendIO& frontend) {
    const std::string name = frontend.getName();
    // The range is switched first and given 1000 ms to settle, twice the wait of the offset run,
    // before the points of this frontend are taken.
    sequence.emplaceBackTask([this, name] { product.range.value.set(name); });
    sequence.addWait(kNz8CalRangeSettleMs);
    queueFrontendCalibrationPoints(sequence, frontend);
  });
  finishRun(sequence);
}
