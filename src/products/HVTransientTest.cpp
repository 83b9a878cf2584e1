/*
 * Measures the capacitance of connected detectors by stepping a high voltage supply and
 * integrating the charge that flows. queueSequence lines up the steps: output off, condition at
 * the starting voltage, start the integrators, step to the ending voltage, wait for collection to
 * end, evaluate, and restore the former command. Each result object moves from untested through
 * collected to pass or fail, or to an error state if its integrator is not in the expected phase.
 * One kind of result handles a single integrator, the other a whole channel array. The sequence
 * works on a mutex-guarded list of enabled results, rebuilt when an enabled flag changes.
 */
#include "products/HVTransientTest.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "core/member.h"
#include "formats/HTML.h"

namespace {

constexpr const char* kTransientUntested = "untested";
constexpr const char* kTransientCollected = "collected";
constexpr const char* kTransientNotCollecting = "error-not-collecting";
constexpr const char* kTransientStillCollecting = "error-collecting";
constexpr const char* kTransientPass = "pass";
constexpr const char* kTransientFail = "fail";
constexpr const char* kTransientInline = "bp5-inline compact";

VTree transient_test_defaults(const VTree& tree) {
  return VTree()
      .set("label", "HV Transient Test")
      .set("detail", "Applies a transient voltage and observes the correspondng capacitive response.")
      .set("icon", "lightning")
      .set("enabled/value", "false")
      .merge(tree);
}

VTree transient_setting(Vertex* owner, const char* name, const char* label, const char* detail, const char* value,
                        const char* units) {
  return member::tree(owner, name, label, detail)
      .set("value", value)
      .set("units", units)
      .set("permissions", "protected")
      .set("store", "config");
}

VTree transient_result_defaults(const VTree& tree) {
  return VTree().set("value", kTransientUntested).set("color", "gray").merge(tree);
}

// Called while a result is being constructed, so a result placed under any other parent fails at
// once with an exception instead of holding a bad reference.
HVTransientTest& transient_parent_test(const VTree& tree) {
  auto* test = dynamic_cast<HVTransientTest*>(tree.parent());
  if (!test) throw std::invalid_argument("an integrator result is made as a child of an HV transient test");
  return *test;
}

// A new measurement of the set duration, from a cleared value.
void transient_start_integrator(IntegratorIO& integrator, unsigned seconds) {
  // The duration is set before the start so that the new measurement runs with it, and clearing
  // comes before starting so that no earlier charge is counted.
  const double duration = seconds;
  if (integrator.measurement_duration.value.isUnset() || integrator.measurement_duration.value.get() != duration)
    integrator.measurement_duration.value.set(duration);
  integrator.clearMeasurement();
  integrator.startMeasurement();
}

// Seconds with the fraction cut off; nothing below 0 or beyond the range.
unsigned transient_whole_seconds(double seconds) {
  // The negated comparison also catches NaN, whose conversion to unsigned would be undefined.
  // Examples: 5.7 gives 5, and 0.9 gives 0.
  if (!(seconds >= 1.0)) return 0;
  if (seconds >= double(std::numeric_limits<unsigned>::max())) return std::numeric_limits<unsigned>::max();
  return static_cast<unsigned>(seconds);
}

}  // namespace

// ------------------------------------------------------------- a result

HVTransientTest::IntegratorResultIO::IntegratorResultIO(const VTree& tree, IntegratorIO* integrator)
    : StateIO<std::string>(transient_result_defaults(tree)),
      enabled(member::tree(this, "enabled", "Enabled", "Enable or disable this integrator from the test.")
                  .set("value", "true")
                  .set("store", "config")),
      expected_capacitance(transient_setting(this, "expected_capacitance", "Expected Capacitance",
                                             "The capacitance of the connected detector.", "1000", "pF")),
      measured_capacitance(member::tree(this, "measured_capacitance", "Measured Capacitance",
                                        "The measured capacitance from the voltage transient.")
                               .set("value", "0")
                               .set("units", "pF")
                               .set("readonly", "true")),
      capacitance_tolerance(transient_setting(this, "capacitance_tolerance", "Capacitance Tolerance",
                                              "The tolerance for the measured capacitance to be passing.", "10", "%")),
      integrator_(integrator),
      test_(transient_parent_test(tree)),
      starting_voltage_(test_.starting_voltage),
      ending_voltage_(test_.ending_voltage) {
  // A percentage error measured against a positive expected capacitance is at least 0, so a
  // negative tolerance could not be met. Setting 0 may call this handler again, but 0 is not below
  // 0 and it stops there.
  capacitance_tolerance.get(EVENT_VALUE_CHANGED).connect([this] {
    if (capacitance_tolerance.value.get() < 0) capacitance_tolerance.value.set(0.0);
  });
}

HVTransientTest::IntegratorResultIO::~IntegratorResultIO() = default;

bool HVTransientTest::IntegratorResultIO::hasIntegrator() const { return integrator_ != nullptr; }

// Sets text and colour separately and each only on a difference, so the repeated polling of
// setCollecting does not rewrite an unchanged state.
void HVTransientTest::IntegratorResultIO::setState(const char* state, const char* color_name) {
  if (value.isUnset() || value.get() != state) value.set(state);
  if (color.get() != color_name) color.set(color_name);
}

// Compares the integrator's collecting flag with the phase the sequence expects. A mismatch leaves
// a yellow error state that a later matching call replaces with collected, so while the sequence
// is still waiting the error can be temporary. Without an integrator the answer is false.
bool HVTransientTest::IntegratorResultIO::setCollecting(bool expected) {
  if (!integrator_) return false;
  if (integrator_->collecting.value.get() != expected) {
    setState(expected ? kTransientNotCollecting : kTransientStillCollecting, "yellow");
    return false;
  }
  setState(kTransientCollected, "blue");
  return true;
}

void HVTransientTest::IntegratorResultIO::startIntegration(unsigned seconds) {
  if (integrator_) transient_start_integrator(*integrator_, seconds);
}

// Uses C = Q / U, where pC divided by V gives pF directly. The charge is first converted from the
// integrator's own units. Magnitudes are used, so neither the polarity nor the direction of the
// step matters: 20000 pC over the default step from 80 V to 100 V gives 1000 pF.
double HVTransientTest::IntegratorResultIO::capacitanceOf(const IntegratorIO& integrator) const {
  const double charge = integrator.units.converterTo("pC")(integrator.value.get());
  const double step = std::abs(ending_voltage_.value.get() - starting_voltage_.value.get());
  // Whatever the charge, no step has no finite capacitance.
  if (step == 0) return std::numeric_limits<double>::infinity();
  return std::abs(charge) / step;
}

// The error is relative to the expected value: with 1000 pF and 10 %, results from 900 to 1100 pF
// pass, limits included.
bool HVTransientTest::IntegratorResultIO::isWithinTolerance(double capacitance) const {
  const double expected = expected_capacitance.value.get();
  const double error = std::abs(capacitance - expected) / expected * 100.0;
  // An undefined error (an expected capacitance of 0, no step) fails too.
  return error <= capacitance_tolerance.value.get();
}

// The measured value is published in any state, but only a collected result is judged. An error
// state from setCollecting therefore stays visible and is not turned into pass or fail.
void HVTransientTest::IntegratorResultIO::setResult() {
  if (!integrator_) return;
  const double capacitance = capacitanceOf(*integrator_);
  if (measured_capacitance.value.isUnset() || measured_capacitance.value.get() != capacitance)
    measured_capacitance.value.set(capacitance);
  if (value.isUnset() || value.get() != kTransientCollected) return;
  if (isWithinTolerance(capacitance))
    setState(kTransientPass, "green");
  else
    setState(kTransientFail, "red");
}

void HVTransientTest::IntegratorResultIO::setUntested() {
  setState(kTransientUntested, "gray");
  if (measured_capacitance.value.isUnset() || measured_capacitance.value.get() != 0.0)
    measured_capacitance.value.set(0.0);
}

HTML& HVTransientTest::IntegratorResultIO::renderInlineHTML(HTML& element) const {
  measured_capacitance.renderPreviewHTML(element).addClass(kTransientInline);
  return element;
}

HTML& HVTransientTest::IntegratorResultIO::renderPreviewHTML(HTML& element) const {
  HTML& section = element.addSection("", getLabel());
  enabled.renderPreviewHTML(section).addClass(kTransientInline);
  // The state's own input: the form group of an IO would hold renderInlineHTML,
  // which a result gives its measurement.
  HTML& state = section.addDiv("bp5-form-group");
  state.addLabel("bp5-label", getLabel());
  renderInputHTML(state.addDiv("bp5-form-content"));
  state.addClass(kTransientInline);
  expected_capacitance.renderPreviewHTML(section).addClass(kTransientInline);
  capacitance_tolerance.renderPreviewHTML(section).addClass(kTransientInline);
  // The array result renders its two lists in renderInlineHTML, so it can share the rest of this
  // layout.
  renderInlineHTML(section);
  return section;
}

// ------------------------------------------------------------- the array's result

HVTransientTest::IntegratorVectorResultIO::IntegratorVectorResultIO(const VTree& tree,
                                                                    IOArray<AnalogInIO, 256u>& channels)
    : IntegratorResultIO(tree, nullptr),
      measured_capacitances(member::tree(this, "measured_capacitances", "Measured Capacitances",
                                         "The measured capacitance from the voltage transient.")
                                .set("units", "pF")
                                .set("readonly", "true")),
      test_results(member::tree(this, "test_results", "Results").set("readonly", "true")) {
  // Only pointers to the channels' integrators are stored, so the channel array has to outlive
  // this result. The base class was given a null integrator, which is why the methods that use it
  // are replaced below.
  integrators_.reserve(channels.size());
  for (AnalogInIO& channel : channels) integrators_.push_back(&channel.integrator);
  get(EVENT_NODE_INITIALIZED).connect([this] { setUntested(); });
}

HVTransientTest::IntegratorVectorResultIO::~IntegratorVectorResultIO() = default;

bool HVTransientTest::IntegratorVectorResultIO::hasIntegrator() const { return !integrators_.empty(); }

// Checks each integrator without stopping at the first mismatch, so that test_results shows the
// state of each channel. The overall state is collected only if all of them match.
bool HVTransientTest::IntegratorVectorResultIO::setCollecting(bool expected) {
  std::vector<std::string> entries = test_results.value.get();
  // Brings the list to one entry per integrator; existing entries are kept and only added ones
  // start as untested.
  entries.resize(integrators_.size(), kTransientUntested);
  bool all = true;
  for (std::size_t i = 0; i < integrators_.size(); ++i) {
    const DigitalIO& collecting = integrators_[i]->collecting;
    // An integrator that never measured has no flag yet: nothing to hold against it.
    if (collecting.value.isUnset() || collecting.value.get() == expected) {
      entries[i] = kTransientCollected;
    } else {
      entries[i] = expected ? kTransientNotCollecting : kTransientStillCollecting;
      all = false;
    }
  }
  test_results.value.setAlways(entries);
  if (all)
    setState(kTransientCollected, "blue");
  else
    setState(expected ? kTransientNotCollecting : kTransientStillCollecting, "yellow");
  return all;
}

void HVTransientTest::IntegratorVectorResultIO::startIntegration(unsigned seconds) {
  for (IntegratorIO* integrator : integrators_) transient_start_integrator(*integrator, seconds);
}

// Judges each channel against the one expected capacitance and tolerance of this result. A channel
// left in an error state keeps that text, and a single entry other than pass makes the overall
// state fail.
void HVTransientTest::IntegratorVectorResultIO::setResult() {
  std::vector<std::string> entries = test_results.value.get();
  entries.resize(integrators_.size(), kTransientUntested);
  std::vector<double> capacitances(integrators_.size(), 0.0);
  bool all = true;
  for (std::size_t i = 0; i < integrators_.size(); ++i) {
    capacitances[i] = capacitanceOf(*integrators_[i]);
    if (entries[i] == kTransientCollected)
      entries[i] = isWithinTolerance(capacitances[i]) ? kTransientPass : kTransientFail;
    all = all && entries[i] == kTransientPass;
  }
  test_results.value.setAlways(entries);
  measured_capacitances.value.setAlways(capacitances);
  if (all)
    setState(kTransientPass, "green");
  else
    setState(kTransientFail, "red");
}

// Fills both lists with one entry per integrator. It also runs once after initialization, so the
// lists have their full length before the first test.
void HVTransientTest::IntegratorVectorResultIO::setUntested() {
  setState(kTransientUntested, "gray");
  test_results.value.setAlways(std::vector<std::string>(integrators_.size(), kTransientUntested));
  measured_capacitances.value.setAlways(std::vector<double>(integrators_.size(), 0.0));
}

HTML& HVTransientTest::IntegratorVectorResultIO::renderInlineHTML(HTML& element) const {
  test_results.renderPreviewHTML(element).addClass(kTransientInline);
  measured_capacitances.renderPreviewHTML(element).addClass(kTransientInline);
  return element;
}

// ------------------------------------------------------------- the test

HVTransientTest::HVTransientTest(const VTree& tree, HighVoltage& supply, IntegratorIO* integrator)
    : Test(transient_test_defaults(tree)),
      high_voltage(supply),
      starting_voltage(transient_setting(this, "starting_voltage", "Starting Voltage",
                                         "The starting voltage used to condition the power supply before the test.",
                                         "80", "V")),
      ending_voltage(transient_setting(this, "ending_voltage", "Ending Voltage",
                                       "The voltage used to create a transient after conditioning.", "100", "V")),
      measurement_duration(transient_setting(this, "measurement_duration", "Measurement Duration",
                                             "The duration of the measurement in seconds.", "5", "s")),
      integrator_result(
          member::tree(this, "integrator_result", "Integrator", "Default Integrator Result to use with 1 channel")
              .set("value", kTransientUntested),
          integrator) {
  // Limits the two voltages as soon as they are entered, so the sequence later reads values that
  // have already been through the supply's clampCommand.
  starting_voltage.get(EVENT_VALUE_CHANGED).connect([this] { clampVoltage(starting_voltage); });
  ending_voltage.get(EVENT_VALUE_CHANGED).connect([this] { clampVoltage(ending_voltage); });
  get(static_cast<Events>(EVENT_SEQUENCE_RESET)).connect([this] {
    // A reset changes only the state text and colour, for disabled results too. Measured
    // capacitances stay readable until the first task of the next run clears them.
    for (IntegratorResultIO* result : resultChildren()) result->setState(kTransientUntested, "gray");
  });
  get(EVENT_NODE_INITIALIZED).connect([this] { onInitialized(); });
}

HVTransientTest::~HVTransientTest() = default;

void HVTransientTest::clampVoltage(AnalogIO& voltage) {
  const double requested = voltage.value.get();
  const double clamped = high_voltage.clampCommand(requested);
  // A NaN is left alone: it differs from itself, and setting it would call
  // this handler again without end.
  if (!std::isnan(clamped) && clamped != requested) voltage.value.set(clamped);
}

// Runs after initialization because the results are found by walking the child nodes. The first
// updateIntegrators call fills the list, which otherwise changes only when an enabled flag does.
void HVTransientTest::onInitialized() {
  for (IntegratorResultIO* result : resultChildren())
    result->enabled.get(EVENT_VALUE_CHANGED).connect([this] { updateIntegrators(); });
  updateIntegrators();
}

// Returns all results, enabled or not, ordered by index; the stable sort keeps the order of the
// walk for equal indexes.
std::vector<HVTransientTest::IntegratorResultIO*> HVTransientTest::resultChildren() const {
  std::vector<IntegratorResultIO*> children;
  forEachChildNode<IntegratorResultIO>([&children](IntegratorResultIO* result) { children.push_back(result); });
  std::stable_sort(children.begin(), children.end(), [](const IntegratorResultIO* a, const IntegratorResultIO* b) {
    return a->getIndex() < b->getIndex();
  });
  return children;
}

void HVTransientTest::updateIntegrators() {
  std::vector<IntegratorResultIO*> list;
  for (IntegratorResultIO* result : resultChildren()) {
    // A result with nothing to measure, such as integrator_result when the test was given a null
    // integrator, is hidden and kept out of the run.
    if (!result->hasIntegrator()) {
      if (!result->hidden.get()) result->hidden.set(true);
      continue;
    }
    if (!result->enabled.value.isUnset() && result->enabled.value.get()) list.push_back(result);
  }
  // The new list is complete before the lock is taken, so the mutex covers only the swap. The old
  // list is freed after the lock is released, because list was declared first and is destroyed
  // last.
  std::lock_guard<std::mutex> lock(results_mutex_);
  results_.swap(list);
}

// Hands out a copy, so a caller can loop over it without holding the mutex while updateIntegrators
// swaps in another list. The pointers still refer to child nodes and give no ownership.
std::vector<HVTransientTest::IntegratorResultIO*> HVTransientTest::results() const {
  std::lock_guard<std::mutex> lock(results_mutex_);
  return results_;
}

// A result whose state is unset does not count as failed, and an empty list gives true.
bool HVTransientTest::isAllIntegratorsTestPassed() const {
  for (const IntegratorResultIO* result : results())
    if (!result->value.isUnset() && result->value.get() != kTransientPass) return false;
  return true;
}

void HVTransientTest::setCommand(double volts) {
  AnalogIO& command = high_voltage.command_voltage;
  if (command.value.isUnset() || command.value.get() != volts) command.value.set(volts);
}

void HVTransientTest::queueSequence() {
  // The command is saved when the sequence is queued, before any task can change it, and the last
  // task writes it back.
  saved_command_.store(high_voltage.command_voltage.value.get());
  Test::queueSequence();
  // Capturing this reference by reference binds the tasks to the supply itself, not to the local
  // name, so they remain valid after this function has returned.
  HighVoltage& hv = high_voltage;
  // Stops at the first result in the wrong phase, so later ones are updated only once those before
  // them match. The lambda is copied into both waits below and does not depend on this stack
  // frame.
  const auto each_collecting = [this](bool expected) {
    for (IntegratorResultIO* result : results())
      if (!result->setCollecting(expected)) return false;
    return true;
  };
  // 1, 2: every result reset, the output off.
  emplaceBackTask([this] {
    for (IntegratorResultIO* result : results()) result->setUntested();
  });
  emplaceBackTask([&hv] { hv.disable(); });
  addExpect(
      [&hv] {
        // Off means below 1 % of the command, but at least 10 V is allowed. The command is still
        // the earlier one here: 2000 V gives a limit of 20 V, while 80 V would give 0.8 V and so
        // falls back to 10 V.
        return std::abs(hv.monitor_voltage_internal.value.get()) <
               std::max(hv.command_voltage.value.get() * 0.01, 10.0);
      },
      {"Output voltage failed to turn off.",
       "std::abs(high_voltage.monitor_voltage_internal.get()) < std::max(high_voltage.command_voltage.get() * 0.01, "
       "10.0)",
       kFile, 63},
      20000, 50);
  addExpect([&hv] { return hv.permit.isGranted(); },
            {"HV permit revoked, can not enable HV output.", "high_voltage.permit.isGranted()", kFile, 65}, 100, 50);
  // 5 to 9: conditioned at the starting voltage.
  emplaceBackTask([this] { setCommand(starting_voltage.value.get()); });
  addExpect(
      [&hv] { return std::abs(hv.command_voltage.value.get()) > 0; },
      {"Command voltage is zero, nothing to output.", "std::abs(high_voltage.command_voltage.get()) > 0", kFile, 69},
      100, 50);
  // Comes after the command has been set and found to be non-zero, so the output is not enabled
  // without a voltage to produce.
  emplaceBackTask([&hv] { hv.enableWhenCommanded(); });
  addWait(2000);
  addExpect([&hv] { return std::abs(hv.monitor_voltage_internal.value.get()) > 2.0; },
            {"Starting voltage failed to reach target.", "std::abs(high_voltage.monitor_voltage_internal.get()) > 2.0",
             kFile, 75},
            2000, 50);
  // 10 to 16: the integrators over the step to the ending voltage.
  emplaceBackTask([this] {
    const unsigned seconds = transient_whole_seconds(measurement_duration.value.get());
    for (IntegratorResultIO* result : results()) result->startIntegration(seconds);
  });
  // The integrators have to be collecting before the voltage steps, because the charge to be
  // measured flows during the step and would otherwise be missed.
  addAwait([each_collecting] { return each_collecting(true); }, 1000, 500);
  addWait(1000);
  // This is the transient itself. With the defaults the supply goes from 80 V to 100 V, and a 1000
  // pF detector takes up 20000 pC.
  emplaceBackTask([this] { setCommand(ending_voltage.value.get()); });
  // Waits until the integrators have finished, which also puts the results back to collected, the
  // state that setResult needs for a verdict.
  addAwait([each_collecting] { return each_collecting(false); }, 10000, 500);
  addWait(100);
  emplaceBackTask([this] {
    for (IntegratorResultIO* result : results()) result->setResult();
  });
  // Evaluated after setResult has given its verdicts, so a result still in an error state counts
  // as a failure here as well.
  addExpect([this] { return isAllIntegratorsTestPassed(); },
            {"Integrators failed to measure capacitance.", "isAllIntegratorsTestPassed()", kFile, 102}, 0, 50);
  // 18 to 20: off, then the command of before.
  emplaceBackTask([&hv] { hv.disable(); });
  addWait(100);
  // Written only after the output has been disabled, so restoring the command does not drive the
  // detector.
  emplaceBackTask([this] { setCommand(saved_command_.load()); });
}
