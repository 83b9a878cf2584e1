/*
 * Keeps a board's gain and offset in step with the selected integrator front ends, and queues the
 * runs that calibrate them. Changes of the range, of a front end's calibration or of a background
 * offset raise events, whose handlers end in a write of gain or offset to the board. A gain run is
 * built as tasks in the channel's own sequence, while an offset run is followed through its
 * collecting value. Both raise the shared flag calibrating and put gains at 1.0, so that a
 * measurement is not scaled by an earlier result.
 */
#include "products/DDC112Calibration.h"

#include <string>

#include "core/SequenceNode.h"
#include "core/member.h"
#include "devices/DDC112AnalogInIO.h"
#include "devices/EV6ADC.h"
#include "devices/SZ8ADC.h"
#include "formats/HTML.h"

template <typename Board, typename T>
DDC112Calibration<Board, T>::DDC112Calibration(const VTree& tree, Device& product, Board& board, const Model& model)
    : CalibrationManager(tree, product),
      board_(board),
      model_(model),
      integration_frequency_(board.integration_frequency),
      sample_frequency_(board.sample_frequency),
      range_(board.external_integrators.range),
      channels_(board.channel_),
      offset_calibration(VTree(this)
                             .set("name", "offset_calibration")
                             .set("label", "Offset Calibration")
                             .set("frequency_nodes/value", model.frequency_nodes),
                         integration_frequency_, sample_frequency_, range_, channels_),
      calibrating(member::tree(this, "calibrating", nullptr, "If device is in calibration or zero offset")
                      .set("value", "false")
                      .set("readonly", "true")) {
  // The wiring reads the range, the gains and the offsets, so it runs on the initialised event,
  // not here.
  this->get(EVENT_NODE_INITIALIZED).connect([this] { onInitialized(); });
}

template <typename Board, typename T>
DDC112Calibration<Board, T>::~DDC112Calibration() {
  // These handlers capture this but hang on nodes of the board, so they must be cut before this
  // object goes. Handlers on its own members are not in the list.
  for (const Disconnector& disconnect : foreign_) disconnect();
}

template <typename Board, typename T>
std::vector<INTFrontendIO*> DDC112Calibration<Board, T>::integratorFrontends(AnalogInIO& channel) {
  std::vector<INTFrontendIO*> frontends;
  // Options of another type fail the cast and are left out. A channel with no integrator front end
  // gives an empty list, and the loops over it do nothing.
  for (IOBase* option : channel.frontend.options())
    if (auto* frontend = dynamic_cast<INTFrontendIO*>(option)) frontends.push_back(frontend);
  return frontends;
}

template <typename Board, typename T>
void DDC112Calibration<Board, T>::onInitialized() {
  offset_calibration.frequency_maximum.value.set(board_.external_integrators.frequency_maximum.value.get());
  for (std::size_t c = 0; c < kChannels; ++c) {
    offset_calibration.background_offsets[c].value.get(EVENT_VALUE_CHANGED).connect([this, c] {
      applyBackgroundOffset(c);
    });
    // Pushed once by hand, as the handler above answers only to later changes.
    applyBackgroundOffset(c);
  }
  offset_calibration.collecting.value.get(EVENT_VALUE_CHANGED).connect([this] { onCollecting(); });
  foreign_.push_back(range_.value.get(EVENT_VALUE_CHANGED).connect([this] { followRange(); }));
  // Comes before the loop below, which pushes the gain of whichever front end is selected by then.
  if (model_.follows_range)
    for (T& channel : channels_) channel.frontend.value.set(range_.value.get());
  for (std::size_t c = 0; c < kChannels; ++c) {
    for (INTFrontendIO* frontend : integratorFrontends(channels_[c])) {
      if (channels_[c].frontend.isSelected(*frontend)) setBoardGain(c, frontend->gain.value.get());
      // A change on any front end of the channel leads to a fresh look at the selection, so an
      // unselected one never puts its own gain on the board.
      foreign_.push_back(frontend->get(FrontendIO::kCalibrationChanged).connect([this, c] { applyFrontendGain(c); }));
    }
  }
  queueGainSequence();
}

// ------------------------------------------------------------------ front ends

template <typename Board, typename T>
void DDC112Calibration<Board, T>::resetAllFrontendGain() {
  for (T& channel : channels_)
    for (INTFrontendIO* frontend : integratorFrontends(channel)) frontend->gain.value.set(1.0);
}

template <typename Board, typename T>
void DDC112Calibration<Board, T>::setFrontendScale(double scale) {
  for (T& channel : channels_)
    for (INTFrontendIO* frontend : integratorFrontends(channel)) frontend->scale.value.set(scale);
}

template <typename Board, typename T>
void DDC112Calibration<Board, T>::setFrontendMaxCurrent(AnalogInIO& channel) {
  // Steps the range through every front end of the channel and leaves it on the last one. The
  // tasks of queueGainRun set the range again for themselves.
  for (INTFrontendIO* frontend : integratorFrontends(channel)) {
    // The board recomputes its full-scale current while the range changes.
    range_.value.set(std::string(frontend->getName()));
    frontend->max_current.value.set(board_.max_current.value.get());
  }
}

template <typename Board, typename T>
void DDC112Calibration<Board, T>::resetSelectedFrontendGain(AnalogInIO& channel) {
  // With no selection, or one of another type, the cast gives null and nothing is reset.
  if (auto* frontend = dynamic_cast<INTFrontendIO*>(channel.selectedFrontend())) frontend->gain.value.set(1.0);
}

template <typename Board, typename T>
void DDC112Calibration<Board, T>::followRange() {
  // Select first, push second: the other way round the board would get the gain of the previous
  // range's front end.
  if (model_.follows_range)
    for (T& channel : channels_) channel.frontend.value.set(range_.value.get());
  for (std::size_t c = 0; c < kChannels; ++c) applyFrontendGain(c);
}

template <typename Board, typename T>
void DDC112Calibration<Board, T>::applyFrontendGain(std::size_t channel) {
  for (INTFrontendIO* frontend : integratorFrontends(channels_[channel]))
    if (channels_[channel].frontend.isSelected(*frontend)) setBoardGain(channel, frontend->gain.value.get());
}

template <typename Board, typename T>
void DDC112Calibration<Board, T>::applyBackgroundOffset(std::size_t channel) {
  setBoardOffset(channel, offset_calibration.background_offsets[channel].value.get());
}

template <typename Board, typename T>
void DDC112Calibration<Board, T>::onCollecting() {
  const bool collecting = offset_calibration.collecting.isTrue();
  if (collecting) {
    // A failed or stopped offset run puts the gains back with its coefficients.
    if (CalibrationRun* run = offset_calibration.activeRun())
      for (T& channel : channels_)
        for (INTFrontendIO* frontend : integratorFrontends(channel)) run->keep(frontend->gain.value);
    // Before the flag rises: whoever sees the board calibrating, its unit
    // switched to pC, must not see a sample scaled by the old gains.
    resetAllFrontendGain();
  }
  // Also lowers the flag when collecting ends. The gains are not restored here.
  calibrating.value.set(collecting);
}

template <typename Board, typename T>
void DDC112Calibration<Board, T>::clearOffsetCorrection() {
  board_.offset_correction.clear();
}

template <typename Board, typename T>
void DDC112Calibration<Board, T>::clearCalibration() {
  CalibrationManager::clearCalibration();
  clearOffsetCorrection();
  resetAllFrontendGain();
}

// ------------------------------------------------------------------ gain runs

template <typename Board, typename T>
void DDC112Calibration<Board, T>::queueGainSequence() {
  for (T& channel : channels_) {
    SequenceNode& sequence = channel.calibrate_input_sequence;
    // The tasks are built anew each time the sequence raises its queue event, not once at
    // start-up.
    foreign_.push_back(sequence.get(static_cast<Events>(EVENT_SEQUENCE_QUEUE)).connect([this, &channel] {
      queueGainRun(channel);
    }));
  }
}

template <typename Board, typename T>
void DDC112Calibration<Board, T>::prepareGainCalibration() {
  // Before the flag rises: a clear that drops the board's collecting flag
  // lowers it too.
  clearOffsetCorrection();
  calibrating.value.set(true);
  const double maximum = board_.external_integrators.frequency_maximum.value.get();
  integration_frequency_.value.set(maximum);
  // The scale equals the integration frequency just set, and the two have to stay equal for the
  // length of the run.
  setFrontendScale(maximum);
  sample_frequency_.value.set(10.0);
}

template <typename Board, typename T>
void DDC112Calibration<Board, T>::queueGainRun(AnalogInIO& channel) {
  SequenceNode& sequence = channel.calibrate_input_sequence;
  beginRun(sequence);
  // This and the next call act at once, while the queue is being filled. The tasks emplaced below
  // run later, in the order they were added.
  prepareGainCalibration();
  setFrontendMaxCurrent(channel);
  sequence.emplaceBackTask([this, &channel] { measured_input.setObservedIO(&channel); });
  queueKeithleySourceCurrent(sequence);
  for (IOBase* option : channel.frontend.options()) {
    auto* frontend = dynamic_cast<FrontendIO*>(option);
    if (!frontend) continue;
    // The task runs after this loop has moved on, so it carries its own copy of the name.
    const std::string name(frontend->getName());
    sequence.emplaceBackTask([this, &channel, name] {
      // On a model that follows the range, this selects the front end of that name, and the reset
      // then hits it. In reverse order the reset would wipe the gain calibrated just before.
      range_.value.set(name);
      resetSelectedFrontendGain(channel);
    });
    sequence.addWait(model_.settle_ms);
    queueFrontendCalibrationPoints(sequence, *frontend);
  }
  // Lowers the flag that prepareGainCalibration raised.
  finishRun(sequence, [this] { calibrating.value.set(false); });
}

// ------------------------------------------------------------------ page

template <typename Board, typename T>
HTML& DDC112Calibration<Board, T>::renderContentHTML(HTML& element) const {
  offset_calibration.renderDetailsHTML(element);
  keithley.renderDetailsHTML(element);
  HTML& section = element.addSection("", "Gain Calibration");
  for (const T& channel : channels_) channel.renderFrontends(section);
  clear_all_button.renderPreviewHTML(section).addClass("bp5-fill");
  addDownloadLink(element.addRow("gaps align-center justify-between"),
                  "bp5-button bp5-minimal bp5-intent-primary margin-x-auto");
  return element;
}

// The members are defined in this .cpp, so each pair of board and channel type used elsewhere has
// to be instantiated here, or it will not link. The channel type must be an AnalogInIO or derive
// from it, as the helpers take that reference.
template class DDC112Calibration<EV6ADC, DDC112AnalogInIO>;
template class DDC112Calibration<SZ8ADC, AnalogInIO>;
