/*
 * Turns pulse counts into dose. On the evaluate event poll() reads two filtered counts from shared
 * memory and a position from the encoder, and feeds the counters; their change events then run
 * dose_model for the delivered and unfiltered doses. Sampling begins once start() has run and both
 * the encoder and the timer are set up. Diverging counts, a stalled filtered count and a dose
 * above the threshold set latches that reset() clears. poll() and reset() exclude each other
 * through counting_mutex_.
 */
#include "products/hl340/HL340Dose.h"

#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <limits>
#include <string>

#include "core/member.h"
#include "devices/AM335X.h"
#include "formats/HTML.h"
#include "products/hl340/HL340.h"
#include "std/logging.h"

namespace {

// Written from outside (the treatment control system), or by this model.
VTree hl340_dose_readout(Vertex* owner, const char* name, const char* label, const char* detail = nullptr) {
  return member::tree(owner, name, label, detail).set("readonly", "true");
}

// Unlike the readouts, a model is stored with the configuration and can be edited under the
// develop permission; value is its default formula, such as 0.833x.
VTree hl340_dose_model(Vertex* owner, const char* name, const char* label, const char* value) {
  return member::tree(owner, name, label).set("value", value).set("store", "config").set("permissions", "develop");
}

VTree hl340_dose_integral(Vertex* owner, const char* name, const char* label) {
  return hl340_dose_readout(owner, name, label)
      .set("units", "MU")
      .set("reset_button/hidden", "true")
      .set("format", "0.3f");
}

// The counters take one wrap of the firmware's 32-bit counts.
constexpr double kHighestCount = 2.0 * 4294967295.0;

// The offset must be a multiple of 4, since std::atomic_ref needs an aligned word, and shared must
// not be null: callers test sharedRAM() first.
std::atomic_ref<std::uint32_t> hl340_shared_word(std::uint8_t* shared, std::uint32_t offset) {
  return std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(shared + offset));
}

std::atomic_ref<std::uint8_t> hl340_shared_byte(std::uint8_t* shared, std::uint32_t offset) {
  return std::atomic_ref<std::uint8_t>(shared[offset]);
}

HTML& hl340_add_classes(HTML& element, const char* classes, const char* style = nullptr) {
  element.addClass(classes);
  if (style) element.setAttribute("style", style);
  return element;
}

}  // namespace

// console_ and board_ are both cast from the same parent, and each is null when the parent is not
// of that type, so every use has to test the pointer.
HL340Dose::HL340Dose(const VTree& tree, QEPModule& qep, TimerModule& timer)
    : Component(tree),
      hl340_counters(VTree(this).set("name", "hl340_counters").set("detail", "HL340 Pulse Counter")),
      dose_model(hl340_dose_model(this, "dose_model", "Dose Model", "x")),
      prescription_model(hl340_dose_model(this, "prescription_model", "Prescription Model", "0.833x")),
      delivered_dose(hl340_dose_integral(this, "delivered_dose", "Delivered Dose")
                         .set("rate/label", "Dose Rate")
                         .set("rate/format", "0.3f")),
      unfiltered_dose(hl340_dose_integral(this, "unfiltered_dose", "Unfiltered Dose")),
      prescription_dose(hl340_dose_readout(this, "prescription_dose", "Prescription")
                            .set("format", "0.3f")
                            .set("units", "MU")
                            .set("value", "0")),
      max_threshold(hl340_dose_readout(this, "max_threshold", "Max Threshold",
                                       "If max threshold is exceeded, the overflow relay will be opened.")
                        .set("units", "MU")
                        .set("format", "0.3f")
                        .set("value", "0")),
      audio_threshold_dose(member::tree(this, "audio_threshold_dose", "Prescaling")
                               .set("units", "MU/pulse")
                               .set("permissions", "develop")
                               .set("value", "1")
                               .set("store", "config")),
      progress(member::tree(this, "progress").set("color", "blue").set("value", "0").set("readonly", "true")),
      reset_button(member::tree(this, "reset_button", "Reset", "Resets all the counters currently accumulated.")
                       .set("color", "red")
                       .set("icon", "refresh")
                       .set("confirm/value", "true")),
      count_tolerance(
          hl340_dose_readout(this, "count_tolerance", "Count Tolerance").set("units", "pulses").set("value", "10")),
      pulse_delta(hl340_dose_readout(this, "pulse_delta", "pulse_delta").set("units", "pulses").set("value", "0")),
      spot_number(hl340_dose_readout(this, "spot_number", "Spot Number").set("value", "0")),
      x_position(hl340_dose_readout(this, "x_position", "X Position").set("format", "0.3f").set("value", "0")),
      y_position(hl340_dose_readout(this, "y_position", "Y Position").set("format", "0.3f").set("value", "0")),
      time_elapsed(hl340_dose_readout(this, "time_elapsed", "Time Elapsed", "The total elapsed time over the session.")),
      figure_tooltip(member::tree(this, "figure_tooltip")
                         .set("time_unit/value", "s")
                         .set("value_unit/value", "MU/s")
                         .set("period/value", "None")
                         .set("x_axis_lines_disabled/value", "false")),
      console_(dynamic_cast<HL340*>(getParent())),
      board_(dynamic_cast<AM335X*>(getParent())),
      qep_(qep),
      timer_(timer) {
  hl340_counters[1].label.set("Filter Count 1");
  hl340_counters[2].label.set("Unfilter Count");
  hl340_counters[3].label.set("Filter Count 2");

  get(EVENT_NODE_INITIALIZED).connect([this] {
    readInitialPosition();
    // Before the control loop evaluates the model: from here on only it does.
    reachable_dose_.store(dose_model.evaluate(kHighestCount));
    // A threshold applied before the prescription model compiled gave no
    // number: the prescription follows the threshold from the start.
    updatePrescription();
  });
  get(EVENT_COMPONENT_EVALUATE).connect([this] { poll(); });
  // poll() does not compute doses itself: it changes the counts, and these handlers derive the
  // doses from them.
  firstFilteredCount().count.get(EVENT_VALUE_CHANGED).connect([this] { updateDeliveredDose(); });
  unfilteredCount().count.get(EVENT_VALUE_CHANGED).connect([this] { updateUnfilteredDose(); });
  // These two connections are kept for the destructor because the modules are references handed
  // in, while the handlers capture this.
  qep_ready_ = qep_.get(QEPModule::EVENT_READY).connect([this] { setUpEncoder(); });
  timer_ready_event_ = timer_.get(TimerModule::EVENT_READY).connect([this] { setUpTimer(); });
  // Both values must be in place before guardThreshold() is connected, as it compares against
  // them. Infinity means that no finite threshold is refused as unreachable until the dose model
  // has been evaluated at initialization.
  accepted_threshold_.store(max_threshold.value.get());
  reachable_dose_.store(std::numeric_limits<double>::infinity());
  // Before the prescription step, which then reads the value written back.
  max_threshold.get(EVENT_VALUE_CHANGED).connect([this] { guardThreshold(); });
  max_threshold.get(EVENT_VALUE_CHANGED).connect([this] { updatePrescription(); });
  reset_button.get(EVENT_IO_PRESSED).connect([this] { userReset(); });
}

HL340Dose::~HL340Dose() {
  // The modules may outlive this model (they are the board's).
  qep_ready_();
  timer_ready_event_();
}

// Null without a board, and for as long as the board's pointer is null. Callers fetch it anew on
// each use instead of caching it.
std::uint8_t* HL340Dose::sharedRAM() const {
  return board_ ? board_->pruss.shared_ram.load(std::memory_order_acquire) : nullptr;
}

// Reads the console state once, so the text handed back through state is the one the answer was
// based on. Without a console the answer is false and state is left untouched.
bool HL340Dose::beamMayBeOn(std::string* state) const {
  if (!console_) return false;
  const std::string now = console_->state.value.get();
  if (state) *state = now;
  return now == "IRRADIATING" || now == "IRRADIATION_REQUESTED" || now == "PAUSE_REQUESTED";
}

// started_ goes up after the reset, so that poll() begins sampling with cleared counters.
void HL340Dose::start() {
  reset();
  started_.store(true);
}

// Holds the mutex poll() uses. Otherwise a raw count sampled before the reset could reach a
// counter just after it was cleared: with 500 put back that way, the next raw count of 3 would
// look like a wrap. last_position_ is left alone, because the unfiltered count is built from
// position differences and the encoder itself is not reset here.
void HL340Dose::reset() {
  std::lock_guard<std::recursive_mutex> lock(counting_mutex_);
  if (std::uint8_t* shared = sharedRAM()) {
    // Byte by byte, each read before it is written, as the firmware's
    // memory expects.
    for (std::uint32_t offset = kSecondCount; offset < kNewSample; ++offset) {
      auto byte = hl340_shared_byte(shared, offset);
      static_cast<void>(byte.load());
      byte.store(0);
    }
    hl340_shared_byte(shared, kNewSample).store(0);
  }
  time_elapsed.start();
  delivered_dose.reset();
  delivered_dose.rate.value.set(0.0);
  unfiltered_dose.reset();
  unfiltered_dose.rate.value.set(0.0);
  progress.reset();
  for (HL340Count& counter : hl340_counters) counter.reset();
  // The unfiltered dose was just zeroed: a new session's count that lands on
  // the previous session's last value must still be evaluated.
  last_unfiltered_.store(0.0, std::memory_order_relaxed);
  // A streak of breaches belongs to the session it happened in.
  breaches_.store(0, std::memory_order_relaxed);
  still_filtered_ = 0;
  still_unfiltered_ = 0;
  counter_failure_.store(false);
  threshold_violation_.store(false);
  // Set after the counters are zeroed; the first nonzero filtered count consumes it and restarts
  // the elapsed time.
  reset_pending_.store(true);
}

// Unlike reset(), this is refused while the console says the beam may be on, and the reason is
// logged. The latches are cleared before the console's error is acknowledged. Without a console
// the reset goes ahead.
bool HL340Dose::userReset() {
  std::string why;
  if (console_ && console_->beamMayBeOn(&why)) {
    LOG("Error: ", getPath(), " reset refused: ", why);
    return false;
  }
  reset();
  if (console_) console_->acknowledgeError();
  return true;
}

// True as soon as one of these three values is nonzero. The count at index 3 is not consulted.
bool HL340Dose::hasCounted() const {
  return hl340_counters[1].count.value.get() != 0 || hl340_counters[2].count.value.get() != 0 ||
         delivered_dose.value.get() != 0;
}

// Accepts or reverts a threshold that has just been written. With 100 accepted, a write of -5 is
// logged and 100 is written back; that write runs this handler again, where value equals kept and
// the early return ends the recursion. The accepted value therefore has to stay unchanged on a
// refusal.
void HL340Dose::guardThreshold() {
  const double value = max_threshold.value.get();
  const double kept = accepted_threshold_.load();
  if (value == kept) return;
  std::string why;
  // NaN differs from every number, so it gets past the equality test above and is caught here,
  // along with infinities, zero and negatives.
  if (!std::isfinite(value) || !(value > 0)) {
    why = "not a finite number above 0";
  } else if (value > reachable_dose_.load()) {
    why = "above the dose of the largest count the counters hold, which never exceeds it";
  } else if (console_ && console_->isBeamRequestedOrOn()) {
    // Only a beam that runs holds the threshold: a console in ERROR before
    // its link came up (the control system writes its threshold as it
    // connects) takes it.
    why = "no change while the beam is requested or on";
  }
  if (why.empty()) {
    accepted_threshold_.store(value);
    return;
  }
  LOG("Error: ", max_threshold.getPath(), " refused ", value, ": ", why, "; kept ", kept);
  // Runs this check again, with the accepted value.
  max_threshold.value.set(kept);
}

// Takes the encoder's present position as the baseline, so that pulses from before initialization
// do not enter the first difference in accumulateEncoderCount(). A failed read keeps the baseline
// already stored.
void HL340Dose::readInitialPosition() {
  std::int32_t position = 0;
  if (qep_.readPosition(position)) last_position_.store(static_cast<std::uint32_t>(position));
}

void HL340Dose::setUpEncoder() {
  qep_.input_mode.value.set(2);
  qep_.resolution.value.set(1);
  qep_.reset_mode.value.set(1);
  qep_.max_counter.value.set(4294967295u);
  qep_.prescaler.value.set(2);
  qep_.capture_enable.value.set(true);
  // Raised last: poll() must not take positions before the mode, range and prescaler above have
  // been set.
  encoder_ready_.store(true);
}

void HL340Dose::setUpTimer() {
  timer_.stop();
  timer_.setCounter(0);
  // The timer is stopped and zeroed first; both poll() and updateDeliveredDose() wait for this
  // flag.
  timer_ready_.store(true);
}

// One control loop pass. The counts are sampled only when the session has started, both modules
// are ready and the shared memory is there; the elapsed time and the reachable dose are refreshed
// even without a sample.
void HL340Dose::poll() {
  std::lock_guard<std::recursive_mutex> lock(counting_mutex_);
  std::uint8_t* shared = started_.load() && encoder_ready_.load() && timer_ready_.load() ? sharedRAM() : nullptr;
  if (shared) {
    const std::uint32_t second = hl340_shared_word(shared, kSecondCount).load();
    const std::uint32_t first = hl340_shared_word(shared, kFirstCount).load();
    auto new_sample = hl340_shared_byte(shared, kNewSample);
    if (new_sample.load() != 0) {
      // The unsigned difference is read as signed, so the sign tells which count leads: first 5
      // and second 8 give -3. It is set before the counters are updated because
      // updateDeliveredDose() judges the new count by this delta.
      pulse_delta.value.set(static_cast<std::int32_t>(first - second));
      new_sample.store(0);
    }
    std::int32_t position = 0;
    const std::uint32_t unfiltered = qep_.readPosition(position) ? static_cast<std::uint32_t>(position) : 0u;
    firstFilteredCount().update(first);
    secondFilteredCount().update(second);
    accumulateEncoderCount(unfiltered);
    // Must follow the counter updates, since it compares the totals they have just produced.
    checkCounting();
  }
  if (beamMayBeOn()) time_elapsed.update();
  // Evaluated on every pass so that guardThreshold() follows an edit of the dose model. With the
  // default model x the limit is 8589934590.
  reachable_dose_.store(dose_model.evaluate(kHighestCount));
}

// Detects a filtered count that stands still while the unfiltered one goes on. The reference pair
// moves along whenever the beam is off or the filtered count changes. With a reference of 500 and
// 1000 and a tolerance of 10, an unfiltered count of 1010 still passes and 1011 sets the failure,
// provided the filtered count is still 500.
void HL340Dose::checkCounting() {
  const std::uint64_t filtered = firstFilteredCount().count.value.get();
  const std::uint64_t unfiltered = unfilteredCount().count.value.get();
  const bool beam = console_ && console_->isBeamRequestedOrOn();
  // The last condition also protects the unsigned subtraction below, which would turn a lower
  // unfiltered count into a huge movement.
  if (!beam || filtered != still_filtered_ || unfiltered < still_unfiltered_) {
    still_filtered_ = filtered;
    still_unfiltered_ = unfiltered;
    return;
  }
  if (unfiltered - still_unfiltered_ <= count_tolerance.value.get()) return;
  // The exchange makes the message appear once per latched failure and not on every pass.
  if (!counter_failure_.exchange(true))
    LOG("Error: ", getPath(), " the filtered count stands at ", filtered, " while the unfiltered count moved by ",
        unfiltered - still_unfiltered_, " pulses: the counting firmware has stopped");
}

// Adds the movement since the last position to the unfiltered total. With last at 4294967290 and
// position at 10, moved is 16.
void HL340Dose::accumulateEncoderCount(std::uint32_t position) {
  const std::uint32_t last = last_position_.exchange(position);
  // Unsigned 32-bit difference: across a wrap of the position counter it is
  // (2^32 - last) + position, every pulse counted.
  const std::uint32_t moved = position - last;
  // Written directly and not through HL340Count::update(): the difference already accounts for the
  // wrap, and the total is kept in 64 bits. The wrap count and last_count take no part here.
  CounterIO& count = unfilteredCount().count;
  count.value.setAlways(count.value.get() + moved);
}

// Runs on each change of the first filtered count: checks the two filtered counts against each
// other, evaluates the dose, then updates the latches and the progress. A count of 0, as written
// by a reset, returns at once and so leaves reset_pending_ for the first real pulse.
void HL340Dose::updateDeliveredDose() {
  const std::uint64_t count = firstFilteredCount().count.value.get();
  if (count == 0) return;
  if (reset_pending_.exchange(false)) time_elapsed.start();
  if (!started_.load() || !timer_ready_.load()) return;
  const std::int64_t delta = pulse_delta.value.get();
  // A delta equal to the tolerance passes: with 10, a delta of -10 is accepted and -11 is a
  // breach.
  if (std::llabs(delta) > static_cast<std::int64_t>(count_tolerance.value.get())) {
    std::uint8_t breaches = breaches_.load(std::memory_order_relaxed);
    // Stops at 255, because a wrap to 0 would make a long streak look new. The failure is set at
    // the third breach in a row; a delta within tolerance clears the streak but not the failure.
    if (breaches < 255) breaches_.store(++breaches, std::memory_order_relaxed);
    if (breaches > 2) counter_failure_.store(true);
  } else {
    breaches_.store(0, std::memory_order_relaxed);
  }
  const double dose = dose_model.evaluate(static_cast<double>(count));
  // The violation is latched, so a later, lower dose does not withdraw it; reset() does.
  if (dose > threshold()) threshold_violation_.store(true);
  delivered_dose.value.set(dose);
  time_elapsed.update();
  // Only a prescription above 0 gives a progress: 0 would make it infinite
  // or not a number.
  const double prescription = prescription_dose.value.get();
  if (prescription > 0) progress.value.set(dose / prescription);
}

// Same path as the delivered dose but without the tolerance and threshold checks, and without
// touching progress or the elapsed time.
void HL340Dose::updateUnfilteredDose() {
  const std::uint64_t count = unfilteredCount().count.value.get();
  if (count == 0) return;
  if (!started_.load() || !encoder_ready_.load()) return;
  const double x = static_cast<double>(count);
  // Skips the model when the count equals the one last evaluated, since whole counts that differ
  // are at least 1 apart. reset() zeroes the remembered value.
  if (std::fabs(x - last_unfiltered_.load(std::memory_order_relaxed)) < 1.0) return;
  last_unfiltered_.store(x, std::memory_order_relaxed);
  unfiltered_dose.value.set(dose_model.evaluate(x));
}

// Derives the prescription from the threshold: with the default model 0.833x, a threshold of 120
// gives 99.96, and a dose of 49.98 is then a progress of 0.5. A negative or NaN threshold fails
// the comparison and gives -1, which updateDeliveredDose() does not use for progress.
void HL340Dose::updatePrescription() {
  const double threshold = max_threshold.value.get();
  if (threshold >= 0) {
    prescription_dose.value.set(prescription_model.evaluate(threshold));
  } else {
    prescription_dose.value.set(-1.0);
  }
}

HTML& HL340Dose::renderValueHTML(HTML& element) const {
  progress.renderPreviewHTML(element);
  HTML& times = element.addRow("gaps align-center justify-between");
  hl340_add_classes(progress.time_remaining_string.renderPreviewHTML(times), "bp5-inline compact grow-1");
  hl340_add_classes(time_elapsed.string_formatted.renderPreviewHTML(times), "bp5-inline compact", "width: 14rem;");
  HTML& limits = element.addRow("gaps align-center justify-between");
  hl340_add_classes(prescription_dose.renderPreviewHTML(limits), "bp5-inline compact grow-1");
  hl340_add_classes(max_threshold.renderPreviewHTML(limits), "bp5-inline compact", "width: 14rem;");
  // Each dose shares a row with its own rate, so both integrals go through the same layout.
  for (const IntegralIO* dose : {&delivered_dose, &unfiltered_dose}) {
    HTML& row = element.addRow("gaps align-center justify-between");
    hl340_add_classes(dose->renderPreviewHTML(row), "bp5-inline grow-1");
    hl340_add_classes(dose->rate.renderInputHTML(row), "bp5-inline compact");
  }
  return element;
}

// Lays out the dose rate chart beside a column with the dose and count panels. It returns the new
// column, not the element passed in, so whatever the caller appends lands inside that column.
HTML& HL340Dose::renderContentHTML(HTML& element) const {
  HTML& column = element.addColumn("padding-05 grow-1").setAttribute("style", "overflow: auto;");
  HTML& row = column.addRow("grow-1 gaps");
  HTML& chart = row.addColumn("gaps").setAttribute("style", "flex-grow: 1;");
  HTML& figure = chart.addChild("figure");
  figure.setAttribute("class", "column grow-1")
      .setAttribute("style", "min-height: 22rem; width: inherit; height: 100%;")
      .setAttribute("x-axis-domain-max", "0")
      .setAttribute("y-axis-format", "0.3f");
  delivered_dose.rate.renderDataSourceHTML(figure, true).setAttribute("color", "blue");
  HTML& side = row.addColumn("gaps").setAttribute("style", "flex-grow: 1; max-width: 30%");
  auto panel = [&side](const char* title) -> HTML& {
    HTML& header = side.addColumn("gaps justify-end").setAttribute("style", "padding-bottom: 0.5rem;");
    header.addLabel("", title);
    return header;
  };
  HTML& dose = panel("Dose");
  // The list type is spelled out because the entries point to different classes, from which a
  // braced list could not deduce a common type.
  for (const Node* node : std::initializer_list<const Node*>{
           &progress, &unfiltered_dose, &delivered_dose, &delivered_dose.rate, &time_elapsed.string_formatted,
           &progress.time_remaining_string, &prescription_dose, &max_threshold, &dose_model, &prescription_model,
           &spot_number, &x_position, &y_position, &reset_button})
    node->renderPreviewHTML(dose).addClass("bp5-inline");
  HTML& counts = panel("Counts");
  for (const Node* node : std::initializer_list<const Node*>{&count_tolerance, &pulse_delta, &hl340_counters[2].count,
                                                             &hl340_counters[1].count, &hl340_counters[3].count})
    node->renderPreviewHTML(counts).addClass("bp5-inline");
  return column;
}

// Returns the figure itself, so a caller can set further attributes on the chart. The tooltip
// settings are passed by path: the figure refers to figure_tooltip, whose units and period are set
// in the constructor.
HTML& HL340Dose::renderDoseRateChartHTML(HTML& element) const {
  HTML& figure = element.addChild("figure");
  figure.setAttribute("class", "column grow-1")
      .setAttribute("style", "width: inherit; height: 100%;")
      .setAttribute("line-settings-area", "false")
      .setAttribute("bottom-axis-label-visible", "true")
      .setAttribute("bottom-axis-mode", "fixed_soft")
      .setAttribute("bottom-axis-rounded", "true")
      .setAttribute("bottom-axis-domain-min", "0")
      .setAttribute("bottom-axis-domain-max", "10")
      .setAttribute("right-axis-label-visible", "true")
      .setAttribute("right-axis-label-text", "Dose Rate")
      .setAttribute("right-axis-format", ".4g")
      .setAttribute("right-axis-mode", "fixed_soft")
      .setAttribute("right-axis-padding", "80")
      .setAttribute("right-axis-domain-min", "-1")
      .setAttribute("right-axis-domain-max", "1")
      .setAttribute("grid-visible-x", "true")
      .setAttribute("grid-visible-y", "true")
      .setAttribute("tooltip-data-path", figure_tooltip.getPath());
  delivered_dose.rate.renderDataSourceHTML(figure, true);
  return figure;
}

// The models and the spot data are shown in every mode; the raw counts and their tolerance appear
// only in develop mode.
HTML& HL340Dose::renderModelingHTML(HTML& element) const {
  reset_button.renderInputHTML(element);
  HTML& modeling = element.addSection("", "Dosimetry Modeling and Configuration", "lab-test");
  for (const IOBase* io : {static_cast<const IOBase*>(&dose_model), static_cast<const IOBase*>(&prescription_model)})
    io->renderPreviewHTML(modeling).addClass("bp5-inline");
  HTML& control_points = element.addSection("", "Control Point Data", "layout-skew-grid");
  for (const IOBase* io : {static_cast<const IOBase*>(&spot_number), static_cast<const IOBase*>(&x_position),
                           static_cast<const IOBase*>(&y_position)})
    io->renderPreviewHTML(control_points).addClass("bp5-inline");
  if (isDevelopMode()) {
    HTML& counters = element.addSection("", "Pulse Counters", "sort-numerical");
    for (const IOBase* io : {static_cast<const IOBase*>(&count_tolerance), static_cast<const IOBase*>(&pulse_delta),
                             static_cast<const IOBase*>(&hl340_counters[1].count),
                             static_cast<const IOBase*>(&hl340_counters[2].count),
                             static_cast<const IOBase*>(&hl340_counters[3].count)})
      io->renderPreviewHTML(counters).addClass("bp5-inline");
  }
  return element;
}
