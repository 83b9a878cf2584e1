#include "core/PeriodCounterIO.h"

#include "core/member.h"
#include "formats/HTML.h"

namespace {

VTree period_setting(Vertex* owner, const char* name, const char* label, const char* value, const char* detail) {
  return member::tree(owner, name, label, detail).set("value", value).set("store", "config");
}

VTree period_count(Vertex* owner, const char* name, const char* label, const char* detail = nullptr) {
  return member::tree(owner, name, label, detail).set("value", "0").set("readonly", "true");
}

VTree period_button(Vertex* owner, const char* name, const char* label, const char* icon, const char* detail) {
  return member::tree(owner, name, label, detail).set("icon", icon);
}

// A count of the page set to 0 only when it is unset or not 0.
void period_zero(IO<unsigned int>& io) {
  if (io.value.isUnset() || io.value.get() != 0) io.value.set(0u);
}

}  // namespace

PeriodCounterIO::PeriodCounterIO(const VTree& tree, AnalogInIO& input)
    : IO<unsigned int>(tree),
      input_(input),
      period_samples(period_setting(this, "period_samples", "Period Samples", "100", "Number of samples per period")
                         .set("units", "samples")),
      tolerance_samples(period_setting(this, "tolerance_samples", "Tolerance Samples", "1",
                                       "Number of deviation samples compared to period_samples to be considered as "
                                       "correct period")
                            .set("units", "samples")),
      high_level_threshold(period_setting(this, "high_level_threshold", "High Level Threshold", "50",
                                          "The threshold value for high signal.")),
      sample_count(period_count(this, "sample_count", "Sample Count", "Number of Samples from start")),
      error_high_count(period_count(this, "error_high_count", "Error High Count",
                                    "Number of High Level Samples in the lastest error-period")),
      error_low_count(period_count(this, "error_low_count", "Error Low Count",
                                   "Number of Low Level Samples in the lastest error-period")),
      error_period_index(period_count(this, "error_period_index", "Error Period Index")),
      error_period_count(period_count(this, "error_period_count", "Error Period Count")),
      start_button(period_button(this, "start_button", "Start", "play", "Starts the counter.")),
      stop_button(period_button(this, "stop_button", "Stop", "stop", "Stops the counter.")),
      clear_button(period_button(this, "clear_button", "Clear", "stop", "Clear the counter.")) {
  start_button.get(EVENT_IO_PRESSED).connect([this] { startCounter(); });
  stop_button.get(EVENT_IO_PRESSED).connect([this] { stopCounter(); });
  clear_button.get(EVENT_IO_PRESSED).connect([this] { clearCounter(); });
  get(EVENT_NODE_INITIALIZED).connect([this] {
    for (Event<>* changed : {&period_samples.value.get(EVENT_VALUE_CHANGED), &tolerance_samples.value.get(EVENT_VALUE_CHANGED),
                             &high_level_threshold.value.get(EVENT_VALUE_CHANGED), &input_.units.get(EVENT_VALUE_CHANGED)})
      changed->connect([this] { updateLimits(); });
    updateLimits();
  });
}

PeriodCounterIO::~PeriodCounterIO() {
  std::lock_guard<std::mutex> lock(counter_mutex_);
  stopLocked();
}

void PeriodCounterIO::updateLimits() {
  {
    std::lock_guard<std::mutex> lock(counter_mutex_);
    const std::uint32_t period = period_samples.value.get();
    const std::uint32_t tolerance = tolerance_samples.value.get();
    upper_ = period + tolerance;
    lower_ = period - tolerance;
    threshold_ = high_level_threshold.value.get();
  }
  high_level_threshold.units.set(input_.units.get());
}

void PeriodCounterIO::startCounter() {
  std::lock_guard<std::mutex> lock(counter_mutex_);
  // A second start would otherwise leave the first subscription in place
  // and count every sample twice.
  stopLocked();
  clearLocked();
  disconnect_ = input_.value.get(EVENT_VALUE_CHANGED).connect([this] { onSample(); });
  previous_ = input_.value.get();
}

void PeriodCounterIO::stopCounter() {
  std::lock_guard<std::mutex> lock(counter_mutex_);
  stopLocked();
}

void PeriodCounterIO::stopLocked() {
  disconnect_();
  disconnect_ = Disconnector();
}

bool PeriodCounterIO::isCounting() const {
  std::lock_guard<std::mutex> lock(counter_mutex_);
  return disconnect_.id() != 0;
}

void PeriodCounterIO::clearCounter() {
  std::lock_guard<std::mutex> lock(counter_mutex_);
  clearLocked();
}

void PeriodCounterIO::clearLocked() {
  high_count_ = 0;
  low_count_ = 0;
  for (IO<unsigned int>* io : {&error_period_count, &error_low_count, &error_high_count, &sample_count, &error_period_index})
    period_zero(*io);
  edges_ = 0;
  period_zero(*this);
}

void PeriodCounterIO::onSample() {
  std::lock_guard<std::mutex> lock(counter_mutex_);
  // A sample delivered while a stop was taking the subscription away.
  if (disconnect_.id() == 0) return;
  current_ = input_.value.get();
  sample_count.value.setAlways(sample_count.value.get() + 1);
  if (!(current_ < threshold_)) {
    ++high_count_;
  } else if (!(previous_ >= threshold_)) {
    // Low after low, or after a previous value that is not a number.
    ++low_count_;
  } else {
    const std::uint32_t length = high_count_ + low_count_;
    if (edges_ > 1 && (length > upper_ || length < lower_)) {
      error_period_count.value.set(error_period_count.value.get() + 1);
      error_low_count.value.set(low_count_);
      error_high_count.value.set(high_count_);
      error_period_index.value.set(edges_);
    }
    ++edges_;
    high_count_ = 0;
    low_count_ = 1;
    value.set(edges_);
  }
  previous_ = current_;
}

HTML& PeriodCounterIO::renderConfigHTML(HTML& element) const {
  for (const IOBase* io : {static_cast<const IOBase*>(&period_samples), static_cast<const IOBase*>(&tolerance_samples),
                           static_cast<const IOBase*>(&high_level_threshold)})
    io->renderPreviewHTML(element).addClass("bp5-inline");
  return element;
}

HTML& PeriodCounterIO::renderErrorHTML(HTML& element) const {
  for (const IOBase* io : {&error_period_count, &error_low_count, &error_high_count, &error_period_index})
    io->renderPreviewHTML(element).addClass("bp5-inline");
  return element;
}

HTML& PeriodCounterIO::renderContentHTML(HTML& element) const {
  renderConfigHTML(element.addSection("", "Config"));
  renderErrorHTML(element.addSection("", "Error"));
  return element;
}
