#include "core/MeasureIO.h"

#include <chrono>
#include <cmath>
#include <string>

#include "core/FieldBuffered.h"
#include "core/SampleClocked.h"
#include "core/member.h"
#include "formats/HTML.h"
#include "std/unit_table.h"
#include "std/x2x.h"
#include "std/xtime.h"

// One reader of the observed value's ring. Being a reader keeps the ring
// recording; the last reader to go stops it and frees its samples.
template <typename T>
struct MeasureIO::RingReader {
  explicit RingReader(FieldHistory<T>& history) : ring(history), read(history.addReader(ring_request)) {}
  ~RingReader() { ring.removeReader(); }
  RingReader(const RingReader&) = delete;
  RingReader& operator=(const RingReader&) = delete;

  FieldHistory<T>& ring;
  // Only the sequence's strand reads and advances it.
  std::uint64_t read;
  std::vector<typename FieldHistory<T>::Sample> chunk;
};

namespace {

std::uint32_t measure_timeout_ms(double base_ms, double duration_s) {
  const double ms = base_ms + 1000.0 * duration_s;
  return ms > 0 ? static_cast<std::uint32_t>(ms) : 0;
}

}  // namespace

MeasureIO::MeasureIO(const VTree& tree)
    : AnalogIO(tree),
      sequence(member::tree(this, "sequence", "Sequence", "Sequence to measured the observed IO.")
                   .set("hidden", "true")
                   .set("start_button/label", "Measure")),
      clear_button(member::tree(this, "clear_button", "Clear", "Clears the measured value.").set("icon", "cross")),
      sample_period(member::tree(this, "sample_period", "Sample Period",
                                 "The time between each sample, used for integrating and deriving.")
                        .set("value", "1.0")
                        .set("units", "s")
                        .set("hidden", "true")),
      measurement_duration(member::tree(this, "measurement_duration", "Measurement Duration",
                                        "The duration of the measurement in seconds.")
                               .set("value", "5.0")
                               .set("units", "s")),
      sample_count(member::tree(this, "sample_count", "Sample Count", "Number of samples to calculate measurement.")),
      measured_samples(
          member::tree(this, "measured_samples", "Measured Samples", "Number of samples measured.").set("readonly", "true")),
      collecting(member::tree(this, "collecting", "Collecting", "True if the measurement is in progress.")
                     .set("value", "false")
                     .set("readonly", "true")
                     .set("hidden", "true")) {
  clear_button.get(EVENT_IO_PRESSED).connect([this] { clearMeasurement(); });
  sample_period.value.get(EVENT_VALUE_CHANGED).connect([this] {
    for (MeasureIO* io : combined_) io->sample_period.value.set(sample_period.value.get());
  });
  sample_count.value.get(EVENT_VALUE_CHANGED).connect([this] {
    for (MeasureIO* io : combined_) io->sample_count.value.set(sample_count.value.get());
  });
  measurement_duration.value.get(EVENT_VALUE_CHANGED).connect([this] {
    const double duration = measurement_duration.value.get();
    // The write of 0 comes back through this handler and is passed on there.
    if (duration < 0) {
      measurement_duration.value.set(0.0);
      return;
    }
    for (MeasureIO* io : combined_) io->measurement_duration.value.set(duration);
  });
  get(EVENT_NODE_INITIALIZED).connect([this] { onInitialized(); });
}

MeasureIO::MeasureIO(const VTree& tree, IOBase* observed) : MeasureIO(tree) { setObservedIO(observed); }

MeasureIO::~MeasureIO() {
  for (const Disconnector& disconnect : foreign_) disconnect();
  // Handlers still queued on the strand find the sequence gone; the readers
  // must leave the observed ring now, while it surely exists.
  sequence.Sequence::stop();
  dropReaders();
}

void MeasureIO::onInitialized() {
  // A negative duration given by the configuration came before the clamp's subscription.
  if (measurement_duration.value.get() < 0) measurement_duration.value.set(0.0);
  hookSequence();
  sequence.state.value.get(EVENT_VALUE_CHANGED).connect([this] { clear_button.readonly.set(sequence.isRunning()); });
  clear_button.readonly.set(sequence.isRunning());
  permissions.get(EVENT_VALUE_CHANGED).connect([this] { copyPermissions(); });
  copyPermissions();
  if (IOBase* observed = observedIO())
    keepSubscription(observed->units.get(EVENT_VALUE_CHANGED).connect([this] { updateScaleFactor(); }));
  units.get(EVENT_VALUE_CHANGED).connect([this] { updateScaleFactor(); });
  updateScaleFactor();
}

void MeasureIO::hookSequence() {
  sequence.get(static_cast<Events>(EVENT_SEQUENCE_QUEUE)).connect([this] { queueTasks(); });
  sequence.get(static_cast<Events>(EVENT_SEQUENCE_BEGIN)).connect([this] { collecting.value.set(true); });
  sequence.get(static_cast<Events>(EVENT_SEQUENCE_STOPPED)).connect([this] {
    for (MeasureIO* io : combined_) io->sequence.stop();
    finishSequence();
  });
  sequence.get(static_cast<Events>(EVENT_SEQUENCE_COMPLETE)).connect([this] { finishSequence(); });
}

void MeasureIO::queueTasks() {
  const double duration = measurement_duration.value.get();
  // The span of the measurement before is gone before anything can read it.
  first_time_.store(0);
  newest_time_.store(0);
  if (!combined_.empty()) {
    sequence.emplaceBackTask([this] { forEachReadyCombinedIO([](MeasureIO& io) { io.startMeasurement(); }); });
    sequence.addWait(1000);
    sequence.addAwait([this] { return !collecting.value.get(); }, measure_timeout_ms(2000, duration), 50);
    return;
  }
  if (!isReady()) return;
  queuePreMeasurementTasks();
  // When the ring was attached, on the steady clock (its ticks).
  auto attached = std::make_shared<std::atomic<std::int64_t>>(0);
  sequence.emplaceBackTask([this, attached] {
    updateScaleFactor();
    updateSampleLimit();
    attachObservedBuffer();
    // After the attach: a sample converted from here on is then surely recorded.
    // A source without a sample clock stamps its values with the program's
    // cached clock as they are set; a value set later with an earlier stamp
    // is no sample of this measurement either.
    const auto* clocked = dynamic_cast<const SampleClocked*>(observedIO());
    const std::uint64_t start = clocked ? clocked->nextSampleTime() : xtime::cached_ns.load(std::memory_order_relaxed);
    first_time_.store(start);
    start_time_.store(start);
    attached->store(std::chrono::steady_clock::now().time_since_epoch().count());
  });
  // A source with a sample clock of its own is given its second beyond the
  // duration on that clock, which moves only as its samples arrive, so that a
  // machine that drains it late makes the measurement slower, not shorter;
  // the program's clock then bounds only a source that delivers nothing. The
  // clock is asked once, by the attach above: one that cannot tell then (0)
  // leaves the measurement on the program's clock, as a source without one.
  if (dynamic_cast<const SampleClocked*>(observedIO()) != nullptr) {
    const std::uint32_t allowance_ms = measure_timeout_ms(1000, duration);
    sequence.addAwait(
        [this, allowance_ms, attached] {
          if (collectSamples()) return true;
          if (start_time_.load() != 0) return sampledSpanNs() >= std::uint64_t(allowance_ms) * 1000000u;
          const std::chrono::steady_clock::duration since(std::chrono::steady_clock::now().time_since_epoch().count() -
                                                          attached->load());
          return since >= std::chrono::milliseconds(allowance_ms);
        },
        measure_timeout_ms(kStallMs, duration), 5);
    return;
  }
  sequence.addAwait([this] { return collectSamples(); }, measure_timeout_ms(1000, duration), 5);
}

bool MeasureIO::isReady() const {
  if (!observedIO() || hidden.get()) return false;
  const auto* parent = dynamic_cast<const IOBase*>(getParent());
  return !parent || !parent->hidden.get();
}

void MeasureIO::startMeasurement() { sequence.start(); }

void MeasureIO::stopMeasurement() {
  if (sequence.isRunning()) sequence.stop();
  collecting.value.set(false);
}

void MeasureIO::clearMeasurement() {
  if (!sequence.state.value.isUnset() && !sequence.isRunning()) sequence.clear();
  sample_count_.store(0);
  setMeasuredValue(0.0);
  forEachReadyCombinedIO([](MeasureIO& io) { io.clearMeasurement(); });
}

void MeasureIO::copyPermissions() {
  const std::string text = permissions.get();
  for (ButtonIO* button : {&sequence.start_button, &sequence.stop_button, &sequence.reset_button,
                           &sequence.universal_button, &clear_button})
    if (button->permissions.get() != text) button->permissions.set(text);
}

bool MeasureIO::isComplete() const {
  const std::uint32_t limit = sample_limit_.load();
  return limit != 0 && sample_count_.load() >= limit;
}

void MeasureIO::addSample(const double&) { sample_count_.fetch_add(1); }

void MeasureIO::finishMeasurement() { measured_samples.value.set(sample_count_.load()); }

void MeasureIO::setMeasuredValue(const double& measured) { value.set(measured); }

void MeasureIO::forEachReadyCombinedIO(const std::function<void(MeasureIO&)>& function) const {
  for (MeasureIO* io : combined_)
    if (io->isReady()) function(*io);
}

void MeasureIO::setupCombinedIO() {
  if (combined_.empty()) return;
  MeasureIO* first = combined_.front();
  auto follow_units = [this, first] {
    if (units.isUnset() != first->units.isUnset() || units.get() != first->units.get()) units.set(first->units.get());
  };
  keepSubscription(first->units.get(EVENT_VALUE_CHANGED).connect(follow_units));
  if (!first->units.isUnset()) follow_units();
  for (MeasureIO* io : combined_) {
    keepSubscription(io->value.get(EVENT_VALUE_CHANGED).connect([this] { updateCombinedValue(); }));
    keepSubscription(io->collecting.value.get(EVENT_VALUE_CHANGED).connect([this] { updateCollecting(); }));
    if (!io->combined_.empty()) continue;
    io->get(EVENT_NODE_INITIALIZED).connect([io] {
      auto* parent = dynamic_cast<Node*>(io->getParent());
      if (!parent || parent->label.isUnset()) return;
      const std::string own = io->getLabel();
      io->label.set(parent->label.get() + " " + own);
      io->keepSubscription(parent->label.get(EVENT_VALUE_CHANGED).connect(
          [io, parent, own] { io->label.set(parent->label.get() + " " + own); }));
    });
  }
}

void MeasureIO::updateCollecting() {
  bool any = false;
  for (const MeasureIO* io : combined_)
    if (!io->collecting.value.isUnset() && io->collecting.value.get()) any = true;
  collecting.value.set(any);
}

void MeasureIO::updateScaleFactor() {
  IOBase* observed = observedIO();
  if (!observed) {
    scale_factor_.store(1.0);
    return;
  }
  const std::string from = observed->units.get();
  const std::string to = units.get();
  const std::string from_base = observed->units.baseUnit();
  const std::string to_base = units.baseUnit();
  if (from_base == to_base) {
    scale_factor_.store(unit_table::convert_between_units(from, to, 1.0));
    return;
  }
  const double period = sample_period.value.get();
  // A current integrated into a charge multiplies by the period; every other
  // change of dimension is taken as a derivative.
  const double x = (from_base == "A" && to_base == "C") ? period : 1.0 / period;
  const double into_base = unit_table::convert_between_units(from, from_base, 1.0);
  scale_factor_.store(unit_table::convert_between_units(to_base, to, x * into_base));
}

void MeasureIO::updateSampleLimit() {
  const double period = sample_period.value.get();
  const double duration = measurement_duration.value.get();
  std::uint32_t limit = 0;
  if (!sample_count.value.isUnset() && sample_count.value.get() != 0)
    limit = sample_count.value.get();
  else if (!sample_period.value.isUnset() && !measurement_duration.value.isUnset() && period != 0 && duration != 0)
    limit = static_cast<std::uint32_t>(std::ceil(duration / period));
  sample_limit_.store(limit);
  sample_count_.store(0);
}

void MeasureIO::attachObservedBuffer() {
  IOBase* observed = observedIO();
  FieldBase* field = observed ? observed->valueField() : nullptr;
  std::lock_guard<std::mutex> lock(readers_mutex_);
  if (auto* doubles = dynamic_cast<FieldBuffered<double>*>(field))
    double_reader_ = std::make_shared<RingReader<double>>(doubles->history());
  else if (auto* floats = dynamic_cast<FieldBuffered<float>*>(field))
    float_reader_ = std::make_shared<RingReader<float>>(floats->history());
}

void MeasureIO::dropReaders() {
  std::shared_ptr<RingReader<double>> doubles;
  std::shared_ptr<RingReader<float>> floats;
  {
    std::lock_guard<std::mutex> lock(readers_mutex_);
    doubles.swap(double_reader_);
    floats.swap(float_reader_);
  }
  // Released outside the lock: a read in progress on the strand keeps its
  // reader, and the ring is left when that read ends.
}

template <typename T>
bool MeasureIO::readRing(RingReader<T>& reader) {
  FieldHistory<T>& ring = reader.ring;
  const std::uint64_t written = ring.writeCount();
  const std::uint64_t length = ring.length();
  // Samples overwritten since the last read are lost; read from the oldest held.
  if (length != 0 && written - reader.read > length) reader.read = written - length;
  reader.chunk.clear();
  ring.copy(reader.read, written, reader.chunk);
  // copy skips what was overwritten meanwhile: the samples it gives are the newest.
  std::uint64_t next = written - reader.chunk.size();
  const double factor = scale_factor_.load();
  const std::uint64_t start = start_time_.load();
  for (const auto& sample : reader.chunk) {
    ++next;
    if (sample.time < start) continue;
    if (first_time_.load() == 0) first_time_.store(sample.time);
    newest_time_.store(sample.time);
    addSample(static_cast<double>(sample.value) * factor);
    if (isComplete()) break;
  }
  reader.read = reader.chunk.empty() ? written : next;
  ring.finishUpdate();
  return isComplete();
}

std::uint64_t MeasureIO::sampledSpanNs() const {
  const std::uint64_t first = first_time_.load();
  const std::uint64_t newest = newest_time_.load();
  return first != 0 && newest > first ? newest - first : 0;
}

bool MeasureIO::collectSamples() {
  std::shared_ptr<RingReader<double>> doubles;
  std::shared_ptr<RingReader<float>> floats;
  {
    std::lock_guard<std::mutex> lock(readers_mutex_);
    doubles = double_reader_;
    floats = float_reader_;
  }
  if (doubles) return readRing(*doubles);
  if (floats) return readRing(*floats);
  return isComplete();
}

void MeasureIO::finishSequence() {
  dropReaders();
  if (!combined_.empty())
    updateCombinedValue();
  else
    finishMeasurement();
  if (collecting.value.isUnset() || collecting.value.get()) collecting.value.set(false);
}

HTML& MeasureIO::renderContentHTML(HTML& element) const {
  if (!combined_.empty()) {
    HTML& column = element.addColumn("gaps");
    if (combined_.size() > 8) {
      column.addClass("scroll");
      column.setAttribute("style", "max-height: 17rem;");
    }
    forEachReadyCombinedIO([&column](MeasureIO& io) {
      if (!io.combined_.empty())
        io.renderDetailsHTML(column);
      else
        io.renderPreviewHTML(column).addClass("bp5-inline");
    });
  }
  measurement_duration.renderPreviewHTML(element).addClass("bp5-inline compact");
  if (!sample_count.isUnset()) sample_count.renderPreviewHTML(element).addClass("bp5-inline compact");
  if (isDevelopMode() && combined_.empty()) measured_samples.renderPreviewHTML(element).addClass("bp5-inline compact");
  return element;
}

HTML& MeasureIO::renderSummaryHTML(HTML& element, StringView label) const {
  HTML& summary = Node::renderSummaryHTML(element, label);
  summary.addDiv("grow-1");
  renderInputHTML(summary);
  return summary;
}

HTML& MeasureIO::renderInputHTML(HTML& element) const {
  HTML& group = element.addDiv("bp5-control-group");
  IOBase::renderInputHTML(group, readonly.get());
  if (!sequence.universal_button.hidden.get()) sequence.universalButtonOptions(group).setAttribute("minimal", "true");
  if (!clear_button.hidden.get()) clear_button.renderInlineHTML(group);
  return group;
}
