/*
 * Adds up the samples of a measurement in an atomic running sum and publishes it as the measured
 * value. While a measurement runs, each evaluation of the parent publishes the sum so far, and the
 * finish publishes the total. An integrator that combines others takes its value from
 * updateCombinedValue instead.
 */
#include "core/IntegratorIO.h"

namespace {

VTree integrator_defaults(const VTree& tree) {
  return VTree()
      .set("value", "0")
      .set("format", ".6e")
      .set("readonly", "true")
      .set("label", "Integrator")
      .set("icon", "sort-numerical")
      .set("detail", "Integrates a measured value over time.")
      .set("sequence/icon", "play")
      .set("sequence/detail", "Sequence to integrate the measured value.")
      .set("sequence/start_button/label", "Integrate")
      .set("sequence/start_button/detail", "Starts the integration process.")
      .set("sequence/start_button/icon", "play")
      .merge(tree);
}

}  // namespace

IntegratorIO::IntegratorIO(const VTree& tree) : MeasureIO(integrator_defaults(tree)) {
  get(EVENT_NODE_INITIALIZED).connect([this] {
    // An integrator without a parent listens to its own evaluate event.
    Vertex* source = getParent() ? getParent() : this;
    keepSubscription(source->get(EVENT_COMPONENT_EVALUATE).connect([this] { onEvaluate(); }));
  });
}

IntegratorIO::IntegratorIO(const VTree& tree, IOBase* observed) : IntegratorIO(tree) { setObservedIO(observed); }

IntegratorIO::~IntegratorIO() = default;

void IntegratorIO::onEvaluate() {
  // A combined integrator is skipped, or its own running sum would overwrite the sum of the
  // others.
  if (isRunning() && combined_.empty()) setMeasuredValue(running_sum_.load());
}

void IntegratorIO::clearMeasurement() {
  MeasureIO::clearMeasurement();
  running_sum_.store(0.0);
}

void IntegratorIO::addSample(const double& sample) {
  MeasureIO::addSample(sample);
  running_sum_.fetch_add(sample);
}

void IntegratorIO::finishMeasurement() {
  MeasureIO::finishMeasurement();
  // Published once more, to include samples added since the last evaluation.
  setMeasuredValue(running_sum_.load());
}

// Only ready integrators count: 1.5 and 2.5 give 4, and none gives 0.
void IntegratorIO::updateCombinedValue() {
  double sum = 0.0;
  forEachReadyCombinedIO([&sum](MeasureIO& io) { sum += io.value.get(); });
  setMeasuredValue(sum);
}
