#include "core/ZeroIO.h"

#include <cmath>
#include <vector>

#include "core/member.h"
#include "std/logging.h"

namespace {

VTree zero_defaults(const VTree& tree) {
  return VTree()
      .set("value", "0")
      .set("label", "Zero")
      .set("icon", "alignment-horizontal-center")
      .set("detail", "Applies a configurable offset to the measured value.")
      .set("sequence/icon", "locate")
      .set("sequence/detail", "Sequence to zero the measured value.")
      .set("sequence/start_button/icon", "locate")
      .set("sequence/start_button/label", "Zero")
      .set("sequence/start_button/detail", "Sets the zero value to the current average value.")
      .merge(tree);
}

}  // namespace

ZeroIO::ZeroIO(const VTree& tree)
    : MeasureIO(zero_defaults(tree)),
      value_array(member::tree(this, "value_array", "Value Array", "All values")
                      .set("store", "config")
                      .set("hidden", "true")) {
  // The own value is always the zero of the selected range.
  value_array.value.get(EVENT_VALUE_CHANGED).connect([this] { value.set(value_array.value.get()); });
  // After the measured IO's own stop handling, which has published the
  // average of the samples so far.
  get(EVENT_NODE_INITIALIZED).connect([this] {
    sequence.get(static_cast<Events>(EVENT_SEQUENCE_STOPPED)).connect([this] { onStopped(); });
  });
}

ZeroIO::ZeroIO(const VTree& tree, IOBase* observed) : ZeroIO(tree) { setObservedIO(observed); }

ZeroIO::~ZeroIO() = default;

void ZeroIO::setRangeCount(unsigned n) {
  range_mode_.store(true);
  std::vector<double> zeros = value_array.value_array.value.get();
  zeros.resize(n, 0.0);
  // The set rule stores nothing when the array is set and equal.
  value_array.value_array.value.set(zeros);
}

void ZeroIO::onStopped() {
  const double previous = previous_zero_.load();
  if (previous != 0.0) setMeasuredValue(previous);
}

void ZeroIO::clearMeasurement() {
  previous_zero_.store(value.get());
  MeasureIO::clearMeasurement();
  running_sum_.store(0.0);
}

void ZeroIO::queuePreMeasurementTasks() {
  sequence.emplaceBackTask([this] { clearMeasurement(); });
  sequence.addWait(settle_ms.load());
}

void ZeroIO::addSample(const double& sample) {
  MeasureIO::addSample(sample);
  running_sum_.fetch_add(sample);
}

void ZeroIO::finishMeasurement() {
  MeasureIO::finishMeasurement();
  const std::uint32_t count = sample_count_.load();
  setMeasuredValue(count > 0 ? running_sum_.load() / count : previous_zero_.load());
}

void ZeroIO::setMeasuredValue(const double& measured) {
  if (!isRangeMode()) {
    MeasureIO::setMeasuredValue(measured);
    return;
  }
  std::vector<double> zeros = value_array.value_array.value.get();
  const std::uint32_t range = value_array.index();
  // Refused rather than thrown: the caller may be a sequence task or a
  // remote write, and neither should end over a range the owner never sized.
  if (range >= zeros.size()) {
    LOG("Error: ", getPath(), ": range ", range, " outside the ", zeros.size(), " zeros");
    return;
  }
  zeros[range] = measured;
  value_array.value_array.value.set(zeros);
}

void ZeroIO::updateCombinedValue() {
  double sum = 0.0;
  forEachReadyCombinedIO([&sum](MeasureIO& io) { sum += std::fabs(io.value.get()); });
  setMeasuredValue(sum);
}
