// The high-voltage transient test: its settings, the judging of the
// results, and whole runs against the supply on the simulated module.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/InterlockIO.h"
#include "devices/SimulatedI2C.h"
#include "formats/HTML.h"
#include "products/HVTransientTest.h"
#include "sim/AD5593RChip.h"
#include "sim/EEPROMChip.h"
#include "sim/HighVoltageModule.h"
#include "support/HtmlElements.h"

namespace {

using namespace std::chrono_literals;
using Result = HVTransientTest::IntegratorResultIO;
using VectorResult = HVTransientTest::IntegratorVectorResultIO;

// The supply on the simulated bus with the module behind its converter, and
// the test over it. While `drive` runs, a thread moves sim time and runs the
// bus, as the board's routines would.
struct TransientTest : test::SimulatedI2C {
  // The converter and the module are given the same analog store and the same "hv_das" name, which
  // is what joins them. Both use the board in their initialisers, so the base fixture has to
  // create it in its constructor, before SetUp.
  std::shared_ptr<sim::AD5593RChip> das = std::make_shared<sim::AD5593RChip>(&board->analog(), "hv_das");
  std::shared_ptr<sim::EEPROMChip> memory = std::make_shared<sim::EEPROMChip>();
  std::shared_ptr<sim::HighVoltageModule> module = std::make_shared<sim::HighVoltageModule>(board->analog(), "hv_das");
  // The fixture owns the supply, the integrators and the results, while the test object and the
  // results get plain pointers or references to them. An owner must therefore outlive whatever was
  // built on it.
  std::unique_ptr<HighVoltage> hv;
  std::unique_ptr<InterlockIO> lock;
  std::unique_ptr<IntegratorIO> integrator;
  std::unique_ptr<IntegratorIO> other_integrator;
  std::unique_ptr<HVTransientTest> check;
  std::unique_ptr<Result> second;
  std::unique_ptr<IOArray<AnalogInIO, 256u>> channels;
  std::unique_ptr<VectorResult> array;
  // Atomic because the test's thread clears it while the driver thread reads it on each pass.
  std::atomic<bool> driving{false};
  std::thread driver;

  void SetUp() override {
    // The base set-up comes first because the chips are attached to the simulated bus, and a test
    // can only build its supply on that bus afterwards.
    SimulatedI2C::SetUp();
    simulated().attach(16, das);
    simulated().attach(84, memory);
    sim::HighVoltageModule::attach(module);
  }
  void TearDown() override {
    // The driver is stopped and joined before anything it steps is taken down. This also covers a
    // test that left early on a failed ASSERT: destroying a std::thread that is still joinable
    // ends the process. A test that never called drive() has no joinable thread, and the join is
    // skipped.
    driving.store(false);
    if (driver.joinable()) driver.join();
    SimulatedI2C::TearDown();
    // Reverse order of creation: the array result points into the channels, the second result into
    // its integrator, and the test into the supply and its own integrator. Resetting a pointer
    // that was never filled does nothing, so tests that build only some of these need no special
    // case.
    array.reset();
    channels.reset();
    second.reset();
    check.reset();
    other_integrator.reset();
    integrator.reset();
    lock.reset();
    hv.reset();
  }

  // The supply, an interlock under its permit, and the test with the given
  // integrator (from `withIntegrator`, or none).
  HVTransientTest& make(VTree tree = VTree(), bool with_integrator = false) {
    hv = std::make_unique<HighVoltage>(test::named(&root, "high_voltage"), bus);
    // Placed under the supply's permit, so setting this lock's condition is enough to revoke the
    // permit in a test.
    lock = std::make_unique<InterlockIO>(test::named(&hv->permit, "test_lock"));
    // Left out, the pointer stays null and integrator.get() below passes null to the test, which
    // is the case where its own result is hidden and not listed.
    if (with_integrator)
      integrator = std::make_unique<IntegratorIO>(test::named(&root, "integrator").set("units", "pC"));
    tree.setParent(&root);
    tree.set("name", "hv_transient_test");
    tree.set("fail_notification/value", "false");
    check = std::make_unique<HVTransientTest>(tree, *hv, integrator.get());
    return *check;
  }
  // A second single result and the array's result, under the test.
  void addResults() {
    // Call after make(), because both results are named under the test object, and before open(),
    // so that they are opened with the rest of the tree.
    other_integrator = std::make_unique<IntegratorIO>(test::named(&root, "other_integrator").set("units", "pC"));
    second =
        std::make_unique<Result>(test::named(check.get(), "second").set("label", "Second"), other_integrator.get());
    channels = std::make_unique<IOArray<AnalogInIO, 256u>>(VTree(&root).set("name", "channel_"));
    // The results convert the charge from each integrator's own units, so with "pC" a value of
    // 20000 means the same here as it does for the single result.
    for (AnalogInIO& channel : *channels) channel.integrator.units.set("pC");
    array =
        std::make_unique<VectorResult>(test::named(check.get(), "integrators").set("label", "Integrators"), *channels);
  }
  // Start this after open() and before run(), and only once in a test: assigning a new thread over
  // one that is still joinable ends the process.
  void drive() {
    driving.store(true);
    driver = std::thread([this] {
      while (driving.load()) {
        // Time moves first, then the tick and the step run, so their work sees the new time. The
        // short sleep leaves the processor to the run between passes.
        board->advance(50);
        tick();
        step();
        std::this_thread::sleep_for(5ms);
      }
    });
  }
  // Reaches the wanted state through the result's own transitions instead of writing its value.
  // The flag is set to true in both collecting cases: expecting true then gives "collected", and
  // expecting false gives "error-collecting". The flag stays true afterwards.
  static void setState(Result& result, IntegratorIO& integrator, const std::string& state) {
    if (state == "untested") {
      result.setUntested();
    } else {
      integrator.collecting.value.set(true);
      result.setCollecting(state == "collected");
    }
  }
};

// What the run did to the supply: each new command, with the internal
// monitor at that moment, and each change of the enable output.
struct SupplyLog {
  // Only changes made after construction are recorded. Tests set the supply's first command before
  // building the log, so that command is missing from it, and build the log before drive() so that
  // no change of the run is lost.
  explicit SupplyLog(HighVoltage& hv) {
    hv.command_voltage.get(EVENT_VALUE_CHANGED).connect([this, &hv] {
      // The run and the driver thread are both active while the log is connected, so the lists are
      // changed under the mutex, and the tests take it as well before they read them.
      std::lock_guard<std::mutex> guard(mutex);
      commands.push_back(hv.command_voltage.value.get());
      // Stored in the same locked step as the command, so both lists share an index: monitors[1]
      // is the voltage measured at the moment commands[1] was given.
      monitors.push_back(hv.monitor_voltage_internal.value.get());
    });
    hv.enable_output.get(EVENT_VALUE_CHANGED).connect([this, &hv] {
      std::lock_guard<std::mutex> guard(mutex);
      outputs.push_back(hv.enable_output.value.get());
    });
  }
  std::mutex mutex;
  std::vector<double> commands;
  std::vector<double> monitors;
  std::vector<bool> outputs;
};

TEST_F(TransientTest, DefaultsAndClampedVoltages) {
  // Only the ending voltage is configured, and above the limit, so the table below shows the clamp
  // at load time beside two plain defaults, 80 V and 5 s.
  HVTransientTest& t = make(VTree().set("ending_voltage/value", "1500"));
  open();
  EXPECT_EQ(t.getLabel(), "HV Transient Test");
  EXPECT_EQ(t.detail.get(), "Applies a transient voltage and observes the correspondng capacitive response.");
  EXPECT_EQ(t.icon.get(), "lightning");
  EXPECT_FALSE(t.enabled.value.get());
  EXPECT_EQ(t.state.value.get(), "untested");
  struct Setting {
    // A reference, so the checks read the live setting and not a copy.
    const AnalogIO& io;
    const char* name;
    const char* label;
    double value;
    const char* units;
  };
  for (const Setting& s : {Setting{t.starting_voltage, "starting_voltage", "Starting Voltage", 80, "V"},
                           Setting{t.ending_voltage, "ending_voltage", "Ending Voltage", 1000, "V"},
                           Setting{t.measurement_duration, "measurement_duration", "Measurement Duration", 5, "s"}}) {
    EXPECT_EQ(std::string(s.io.getName()), s.name);
    EXPECT_EQ(s.io.getLabel(), s.label) << s.name;
    EXPECT_EQ(s.io.value.get(), s.value) << s.name;  // the configured 1500 V clamped to the supply's 1000 V
    EXPECT_EQ(s.io.units.get(), s.units) << s.name;
    EXPECT_EQ(s.io.permissions.get(), "protected") << s.name;
    EXPECT_EQ(s.io.store.get(), "config") << s.name;
  }
  EXPECT_EQ(t.starting_voltage.detail.get(),
            "The starting voltage used to condition the power supply before the test.");
  EXPECT_EQ(t.ending_voltage.detail.get(), "The voltage used to create a transient after conditioning.");
  EXPECT_EQ(t.measurement_duration.detail.get(), "The duration of the measurement in seconds.");

  // A value beyond the supply's limit is clamped at once, below 0 too.
  t.starting_voltage.value.set(1500.0);
  EXPECT_EQ(t.starting_voltage.value.get(), 1000.0);
  t.starting_voltage.value.set(-20.0);
  EXPECT_EQ(t.starting_voltage.value.get(), 0.0);
  t.ending_voltage.value.set(120.0);
  // A value inside the range of 0 to 1000 V is kept as it is.
  EXPECT_EQ(t.ending_voltage.value.get(), 120.0);

  // A read-only view of the same object, so changes made further down through t.integrator_result
  // show up in r.
  const Result& r = t.integrator_result;
  EXPECT_EQ(r.getLabel(), "Integrator");
  EXPECT_EQ(r.detail.get(), "Default Integrator Result to use with 1 channel");
  EXPECT_EQ(r.value.get(), "untested");
  EXPECT_EQ(r.color.get(), "gray");
  EXPECT_TRUE(r.enabled.value.get());
  EXPECT_EQ(r.enabled.store.get(), "config");
  EXPECT_EQ(r.expected_capacitance.value.get(), 1000.0);
  EXPECT_EQ(r.expected_capacitance.units.get(), "pF");
  EXPECT_EQ(r.expected_capacitance.permissions.get(), "protected");
  EXPECT_EQ(r.expected_capacitance.store.get(), "config");
  EXPECT_EQ(r.measured_capacitance.value.get(), 0.0);
  EXPECT_TRUE(r.measured_capacitance.readonly.get());
  EXPECT_EQ(r.capacitance_tolerance.value.get(), 10.0);
  EXPECT_EQ(r.capacitance_tolerance.units.get(), "%");
  EXPECT_EQ(r.capacitance_tolerance.store.get(), "config");
  // A negative tolerance reads back as 0.
  t.integrator_result.capacitance_tolerance.value.set(-5.0);
  EXPECT_EQ(r.capacitance_tolerance.value.get(), 0.0);

  // Without an integrator nothing is collecting and nothing is judged.
  EXPECT_FALSE(r.hasIntegrator());
  // False here does not mean an error state: with no integrator the value stays "untested",
  // whereas an idle integrator would turn it into "error-not-collecting".
  EXPECT_FALSE(t.integrator_result.setCollecting(true));
  EXPECT_EQ(r.value.get(), "untested");
  t.integrator_result.setResult();
  EXPECT_EQ(r.value.get(), "untested");
  EXPECT_EQ(r.measured_capacitance.value.get(), 0.0);
}

// A test without an integrator and without added results: its own result is
// hidden, the list is empty and the run passes, with every step done on the
// supply.
TEST_F(TransientTest, WithoutIntegratorsTheRunStillStepsTheSupplyAndPasses) {
  HVTransientTest& t = make();
  open();
  EXPECT_TRUE(t.integrator_result.hidden.get());
  // The built-in result is enabled by default, yet it is left out because it has no integrator.
  EXPECT_TRUE(t.results().empty());
  // An empty list counts as passed, which is what lets the run below end in "pass".
  EXPECT_TRUE(t.isAllIntegratorsTestPassed());
  // Gives the run a command to save and put back, different from both test voltages so that the
  // restore can be told apart. It is set before the log exists and so is not recorded.
  hv->command_voltage.value.set(50.0);
  EXPECT_FALSE(hv->enable_output.value.get());
  SupplyLog log(*hv);
  drive();
  ASSERT_TRUE(run(t));
  EXPECT_EQ(t.state.value.get(), "pass") << t.message.value.get() << " line " << t.code_line.value.get();
  EXPECT_EQ(t.savedCommand(), 50.0);
  // The driver thread keeps running until TearDown, so the lists are still read under the lock.
  std::lock_guard<std::mutex> guard(log.mutex);
  // The default starting voltage, the default ending voltage, then the saved 50 V put back.
  EXPECT_EQ(log.commands, (std::vector<double>{80, 100, 50}));
  ASSERT_EQ(log.monitors.size(), 3u);
  EXPECT_NEAR(log.monitors[1], 80.0, 4.0);  // conditioned before the step
  // Exactly one switch on and one switch off. The output was off beforehand, so the first change
  // has to be true.
  EXPECT_EQ(log.outputs, (std::vector<bool>{true, false}));
  EXPECT_FALSE(hv->enable_output.value.get());
}

// A revoked permit fails step 4; the other steps still run, record nothing,
// and the output never comes on.
TEST_F(TransientTest, ARevokedPermitFailsStepFourAndTheOutputStaysOff) {
  HVTransientTest& t = make();
  open();
  hv->command_voltage.value.set(50.0);
  lock->setConditionState(1);
  // Checked before the run, so that a lock without effect is not mistaken for a fault in the
  // test's steps.
  ASSERT_TRUE(hv->permit.isRevoked());
  SupplyLog log(*hv);
  drive();
  ASSERT_TRUE(run(t));
  EXPECT_EQ(t.state.value.get(), "fail");
  EXPECT_EQ(t.state.color.get(), "red");
  EXPECT_EQ(t.message.value.get(), "HV permit revoked, can not enable HV output.");
  EXPECT_EQ(t.code_statement.value.get(), "high_voltage.permit.isGranted()");
  // The record keeps the file name of the expectation's path.
  EXPECT_EQ(std::string(HVTransientTest::kFile), "src/products/hv_transient_test");
  EXPECT_EQ(t.code_file.value.get(), "hv_transient_test");
  // Tied to the place of the permit expectation in that source, so edits above it there change the
  // value expected here.
  EXPECT_EQ(t.code_line.value.get(), 65u);
  std::lock_guard<std::mutex> guard(log.mutex);
  EXPECT_EQ(log.commands, (std::vector<double>{80, 100, 50}));  // steps 5, 13 and 20 ran
  // Holds for an empty list too: no change at all is accepted, and so is a repeated "off", but a
  // single "on" fails.
  for (bool output : log.outputs) EXPECT_FALSE(output);
  EXPECT_FALSE(hv->enable_output.value.get());
  EXPECT_EQ(hv->command_voltage.value.get(), 50.0);
}

// The judging of one result, from the state that steps 11 and 14 left.
TEST_F(TransientTest, JudgingASingleResult) {
  HVTransientTest& t = make(VTree(), true);
  open();
  Result& r = t.integrator_result;
  EXPECT_FALSE(r.hidden.get());
  ASSERT_EQ(t.results(), std::vector<Result*>{&r});
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    // The measured capacitance is the charge divided by the voltage step, and the error is the
    // difference from the expected value as a share of the expected value. In the first case 20000
    // pC over 20 V gives 1000 pF and no error.
    double start, end, charge_pc, expected, tolerance;
    const char* before;
    double measured;
    const char* state;
    const char* color;
  };
  // The limit is inclusive: 22000 pC gives 1100 pF, 10 % off, and passes, while 22020 pC gives
  // 1101 pF, 10.1 % off, and fails. A falling step of -20 V with -18000 pC gives 900 pF. With no
  // step the division gives infinity. In the last two cases the capacitance is still worked out,
  // but the state is kept, because only a "collected" result is judged.
  const std::vector<Case> cases = {
      {80, 100, 20000, 1000, 10, "collected", 1000, "pass", "green"},
      {80, 100, 20000, 1200, 10, "collected", 1000, "fail", "red"},    // 16.7 %
      {80, 100, 22000, 1000, 10, "collected", 1100, "pass", "green"},  // exactly the tolerance
      {100, 80, -18000, 1000, 10, "collected", 900, "pass", "green"},  // magnitudes
      {80, 100, 22020, 1000, 10, "collected", 1101, "fail", "red"},
      {80, 80, 20000, 1000, 10, "collected", inf, "fail", "red"},  // no step
      {80, 100, 20000, 0, 10, "collected", 1000, "fail", "red"},   // undefined error
      {80, 100, 20000, 1000, 10, "untested", 1000, "untested", "gray"},
      {80, 100, 20000, 1000, 10, "error-collecting", 1000, "error-collecting", "yellow"},
  };
  for (const Case& c : cases) {
    // Each case sets every input again, so none depends on what the one before it left behind.
    t.starting_voltage.value.set(c.start);
    t.ending_voltage.value.set(c.end);
    r.expected_capacitance.value.set(c.expected);
    r.capacitance_tolerance.value.set(c.tolerance);
    integrator->value.set(c.charge_pc);
    setState(r, *integrator, c.before);
    // Confirms the starting state, since a wrong one would make the verdict below meaningless.
    ASSERT_EQ(r.value.get(), c.before);
    r.setResult();
    EXPECT_EQ(r.measured_capacitance.value.get(), c.measured) << c.charge_pc << " " << c.expected;
    EXPECT_EQ(r.value.get(), c.state) << c.charge_pc << " " << c.expected << " " << c.start << " " << c.end;
    EXPECT_EQ(r.color.get(), c.color) << c.charge_pc << " " << c.expected;
    // With a single result in the list the overall answer follows it, and only "pass" counts:
    // "untested" and the error states hold it back just as "fail" does.
    EXPECT_EQ(t.isAllIntegratorsTestPassed(), std::string(c.state) == "pass");
  }
  // The charge is converted from the integrator's own units.
  t.starting_voltage.value.set(80.0);
  t.ending_voltage.value.set(100.0);
  // 2e-8 C is 20000 pC, so over the 20 V step the answer is again 1000 pF. The result is still in
  // "error-collecting" from the last case, which does not stop the measurement.
  integrator->units.set("C");
  integrator->value.set(2e-8);
  r.setResult();
  EXPECT_NEAR(r.measured_capacitance.value.get(), 1000.0, 1e-9);
}

TEST_F(TransientTest, CollectingStatesAndTheStartOfAnIntegration) {
  HVTransientTest& t = make(VTree(), true);
  open();
  Result& r = t.integrator_result;
  // Not collecting when it should.
  EXPECT_FALSE(r.setCollecting(true));
  // setCollecting compares the integrator's flag with the argument. Agreement gives "collected"
  // and true, and a mismatch gives false with an error state that tells which way it went.
  EXPECT_EQ(r.value.get(), "error-not-collecting");
  EXPECT_EQ(r.color.get(), "yellow");
  integrator->collecting.value.set(true);
  EXPECT_TRUE(r.setCollecting(true));
  EXPECT_EQ(r.value.get(), "collected");
  EXPECT_EQ(r.color.get(), "blue");
  // Still collecting when it should have finished.
  EXPECT_FALSE(r.setCollecting(false));
  EXPECT_EQ(r.value.get(), "error-collecting");
  EXPECT_EQ(r.color.get(), "yellow");
  r.setUntested();
  EXPECT_EQ(r.value.get(), "untested");
  EXPECT_EQ(r.color.get(), "gray");

  // A start clears the value and sets the duration.
  integrator->collecting.value.set(false);
  // A value other than 0, so that the clearing can be seen.
  integrator->value.set(123.0);
  r.startIntegration(3);
  EXPECT_EQ(integrator->measurement_duration.value.get(), 3.0);
  EXPECT_EQ(integrator->value.get(), 0.0);
}

// The array's result: one entry and one capacitance per integrator, and a
// verdict over all of them.
TEST_F(TransientTest, TheArrayResultJudgesEveryIntegrator) {
  HVTransientTest& t = make();
  addResults();
  // Inputs outside the tree: their integrators never had a "collecting" flag.
  auto loose = std::make_unique<IOArray<AnalogInIO, 256u>>(VTree().set("name", "loose_"));  // too big for the stack
  // Declared after the inputs it points into, so it is destroyed before them when the test ends.
  auto loose_result = std::make_unique<VectorResult>(test::named(&t, "loose"), *loose);
  open();
  // With no flag to compare, either expectation is met, and each entry becomes "collected" instead
  // of an error.
  EXPECT_TRUE(loose_result->setCollecting(true));
  EXPECT_TRUE(loose_result->setCollecting(false));
  EXPECT_EQ(loose_result->test_results.value.get(), std::vector<std::string>(256, "collected"));
  VectorResult& a = *array;
  EXPECT_TRUE(a.hasIntegrator());
  ASSERT_EQ(a.integrators().size(), 256u);
  // The list holds the channels' own integrators, not copies, so flags and values set on a channel
  // are what the result judges.
  EXPECT_EQ(a.integrators()[7], &(*channels)[7].integrator);
  EXPECT_EQ(a.measured_capacitances.getLabel(), "Measured Capacitances");
  EXPECT_EQ(a.measured_capacitances.units.get(), "pF");
  EXPECT_TRUE(a.measured_capacitances.readonly.get());
  EXPECT_EQ(a.test_results.getLabel(), "Results");
  EXPECT_TRUE(a.test_results.readonly.get());
  // Initialised untested.
  EXPECT_EQ(a.value.get(), "untested");
  EXPECT_EQ(a.test_results.value.get(), std::vector<std::string>(256, "untested"));
  EXPECT_EQ(a.measured_capacitances.value.get(), std::vector<double>(256, 0.0));

  auto channel_integrator = [this](std::size_t i) -> IntegratorIO& { return (*channels)[i].integrator; };
  // Integrator 5 is not collecting when it should.
  for (std::size_t i = 0; i < 256; ++i) channel_integrator(i).collecting.value.set(i != 5);
  // One integrator out of 256 that disagrees is enough for false, and the array's own value takes
  // over that entry's error while the others stay "collected".
  EXPECT_FALSE(a.setCollecting(true));
  EXPECT_EQ(a.test_results.value.get()[5], "error-not-collecting");
  EXPECT_EQ(a.test_results.value.get()[4], "collected");
  EXPECT_EQ(a.value.get(), "error-not-collecting");
  EXPECT_EQ(a.color.get(), "yellow");
  channel_integrator(5).collecting.value.set(true);
  // Each call judges every entry anew, so the earlier error of integrator 5 does not stick.
  EXPECT_TRUE(a.setCollecting(true));
  EXPECT_EQ(a.test_results.value.get(), std::vector<std::string>(256, "collected"));
  EXPECT_EQ(a.value.get(), "collected");
  EXPECT_EQ(a.color.get(), "blue");
  // Integrator 3 still collecting at step 14.
  for (std::size_t i = 0; i < 256; ++i) channel_integrator(i).collecting.value.set(i == 3);
  EXPECT_FALSE(a.setCollecting(false));
  EXPECT_EQ(a.test_results.value.get()[3], "error-collecting");
  // Its flag is now off, as expected at this point, so only integrator 3 is in error.
  EXPECT_EQ(a.test_results.value.get()[5], "collected");

  // Over the default step from 80 to 100 V, 20000 pC gives the expected 1000 pF, and 30000 pC
  // gives 1500 pF, 50 % off and far beyond the 10 % tolerance.
  for (std::size_t i = 0; i < 256; ++i) channel_integrator(i).value.set(i == 7 ? 30000.0 : 20000.0);
  a.setResult();
  const std::vector<std::string> results = a.test_results.value.get();
  const std::vector<double> capacitances = a.measured_capacitances.value.get();
  ASSERT_EQ(results.size(), 256u);
  ASSERT_EQ(capacitances.size(), 256u);
  EXPECT_EQ(results[3], "error-collecting");
  EXPECT_EQ(results[7], "fail");
  EXPECT_EQ(results[0], "pass");
  EXPECT_EQ(results[255], "pass");
  EXPECT_DOUBLE_EQ(capacitances[7], 1500.0);
  // Measured like the others, although its error state keeps it from being judged.
  EXPECT_DOUBLE_EQ(capacitances[3], 1000.0);
  // With one entry in error and another failed, the array as a whole shows "fail".
  EXPECT_EQ(a.value.get(), "fail");
  EXPECT_EQ(a.color.get(), "red");
  EXPECT_FALSE(t.isAllIntegratorsTestPassed());

  // All in order: the verdict passes.
  channel_integrator(3).collecting.value.set(false);
  channel_integrator(7).value.set(20000.0);
  // Needed before judging again: setResult leaves an entry in an error state alone, so integrator
  // 3 first has to return to "collected".
  EXPECT_TRUE(a.setCollecting(false));
  a.setResult();
  EXPECT_EQ(a.test_results.value.get(), std::vector<std::string>(256, "pass"));
  EXPECT_EQ(a.value.get(), "pass");
  EXPECT_EQ(a.color.get(), "green");
  a.startIntegration(2);
  // One channel far into the array stands for the rest.
  EXPECT_EQ(channel_integrator(200).measurement_duration.value.get(), 2.0);
  a.setUntested();
  EXPECT_EQ(a.test_results.value.get(), std::vector<std::string>(256, "untested"));
  // Going back to untested clears the measurements as well as the verdicts.
  EXPECT_EQ(a.measured_capacitances.value.get(), std::vector<double>(256, 0.0));
}

TEST_F(TransientTest, EnablingResultsAndTheClearEvent) {
  HVTransientTest& t = make(VTree(), true);
  addResults();
  open();
  Result& own = t.integrator_result;
  // The test's own result comes first, then the added ones in the order they were created.
  EXPECT_EQ(t.results(), (std::vector<Result*>{&own, second.get(), array.get()}));
  second->enabled.value.set(false);
  EXPECT_EQ(t.results(), (std::vector<Result*>{&own, array.get()}));
  own.enabled.value.set(false);
  EXPECT_EQ(t.results(), (std::vector<Result*>{array.get()}));
  // Enabled again in the opposite order, to show that the list keeps its fixed order and does not
  // follow the order of enabling.
  second->enabled.value.set(true);
  own.enabled.value.set(true);
  EXPECT_EQ(t.results(), (std::vector<Result*>{&own, second.get(), array.get()}));
  EXPECT_FALSE(second->hidden.get());

  // A clear (every start and reset) puts every result child back to untested.
  integrator->collecting.value.set(true);
  own.setCollecting(true);
  other_integrator->collecting.value.set(true);
  // The flag is on while false is expected, which puts this result in an error state. The clear
  // then has both an error and two "collected" results to undo.
  second->setCollecting(false);
  for (AnalogInIO& channel : *channels) channel.integrator.collecting.value.set(true);
  array->setCollecting(true);
  ASSERT_EQ(own.value.get(), "collected");
  ASSERT_EQ(second->value.get(), "error-collecting");
  ASSERT_EQ(array->value.get(), "collected");
  second->enabled.value.set(false);  // also results left out of the list
  t.clear();
  // The cast is needed because a braced list in a range-for must have one element type, and the
  // array's pointer is of the derived class.
  for (Result* r : {&own, second.get(), static_cast<Result*>(array.get())}) {
    EXPECT_EQ(r->value.get(), "untested") << r->getName();
    EXPECT_EQ(r->color.get(), "gray") << r->getName();
  }
}

TEST_F(TransientTest, PreviewsShowTheSettingsStateAndMeasurement) {
  make(VTree(), true);
  addResults();
  open();
  // Gathers the paths found inside an element, so the first one tells which node a preview belongs
  // to.
  const auto paths = [](const HTML& element) {
    std::vector<std::string> out;
    test::collect_paths(element, out);
    return out;
  };
  HTML single("div");
  HTML& section = check->integrator_result.renderPreviewHTML(single);
  EXPECT_EQ(section.tag(), "details");
  ASSERT_GE(section.childCount(), 6u);
  EXPECT_EQ(section.child(0).tag(), "summary");
  EXPECT_NE(test::written(section.child(0)).find("Integrator"), std::string::npos);
  const std::string base = check->integrator_result.getPath();
  // The empty entry is the result itself, whose path is the base with nothing added.
  const std::vector<std::string> names = {"/enabled", "", "/expected_capacitance", "/capacitance_tolerance",
                                          "/measured_capacitance"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Child 0 is the summary, so the preview for names[i] is child i + 1. That makes six children
    // at least, as asserted above.
    const HTML& preview = section.child(i + 1);
    EXPECT_NE(test::attr(preview, "class").find("bp5-inline compact"), std::string::npos) << i;
    const std::vector<std::string> inside = paths(preview);
    ASSERT_FALSE(inside.empty()) << i;
    EXPECT_EQ(inside.front(), base + names[i]) << test::written(preview);
  }

  HTML vector("div");
  HTML& array_section = array->renderPreviewHTML(vector);
  // The summary, four previews, then the two lists: the results at 5, where the single result has
  // its measured capacitance, and the capacitances at 6.
  ASSERT_EQ(array_section.childCount(), 7u);
  EXPECT_NE(test::written(array_section.child(0)).find("Integrators"), std::string::npos);
  EXPECT_EQ(paths(array_section.child(5)).front(), array->getPath() + "/test_results");
  EXPECT_EQ(paths(array_section.child(6)).front(), array->getPath() + "/measured_capacitances");
  EXPECT_NE(test::attr(array_section.child(6), "class").find("bp5-inline compact"), std::string::npos);
}

}  // namespace
