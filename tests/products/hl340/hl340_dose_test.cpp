// The console's dose model on the simulated AM335x, with the pulse-counter
// firmware stand-in and manual time: the counters and their wraps, the
// threshold and counter-failure flags, the models and their store, what
// happens before the start and the module set-ups, the poll step, resets
// (the user's refused while the beam may be on), the pages, and the handlers
// that run on other threads while the control loop polls.
#include "products/hl340/HL340Dose.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/NodeFactory.h"
#include "core/subs/JSONSubscriptionSession.h"
#include "formats/HTML.h"
#include "products/hl340/HL340.h"
#include "sim/Hl340CounterFirmware.h"
#include "sim/PwmSubsystem.h"
#include "sim/SignalSources.h"
#include "std/mio.h"
#include "std/platform/registers.h"
#include "support/CapturedOutput.h"
#include "support/ClockedTest.h"
#include "support/DeviceRoot.h"
#include "support/SimulatedBoard.h"
#include "support/StopAndDestroy.h"
#include "support/StubFirmware.h"
#include "support/TestRoot.h"
#include "support/TimerClock.h"

namespace {

// Physical base addresses of the two AM335x blocks. Tests add a register offset from the module
// class and read the simulated memory directly, so a value is checked where the hardware would see
// it and not only in the module's own fields.
constexpr std::uint64_t kHl340DoseEqep0 = 0x48300180;
constexpr std::uint64_t kHl340DoseTimer7 = 0x4804A000;

// Fixture for the tests that need a console. The members depend on each other in declaration
// order: the product is declared last, so it would go first even without the explicit teardown,
// while the root, the board and the device files it uses still exist.
struct Hl340DoseBoard : test::TimerClockedTest {
  test::DeviceRoot device;
  test::SimulatedBoard simulated;
  test::TestRoot root;
  std::unique_ptr<HL340> product;

  // The images have to be on the device before make(), because the PRUs load them while the
  // product starts. The pulse source starts switched off, so no pulse arrives until a test turns
  // the beam on.
  void SetUp() override {
    TimerClockedTest::SetUp();
    test::install_stub_firmware(device, {sim::hl340::kCounterImage, sim::hl340::kPru1Image});
    beam(1000.0, false);
  }
  // The product is stopped against the root's async work before the base class takes the timer
  // clock down, so nothing of the product still runs on a clock that is gone.
  void TearDown() override {
    test::stop_and_destroy(product, &root.async);
    TimerClockedTest::TearDown();
  }
  // Built and started with the root (stored values restored), unless
  // `start` is false: then only built.
  void make(VTree tree = VTree(), bool start = true) {
    // The parent is set before construction, so paths resolve from the root, as in "/HL340/dose".
    // A configuration file or a firmware setting must be in place before this call when the start
    // is meant to read it.
    tree.setParent(&root);
    product = std::make_unique<HL340>(tree);
    if (start) root.init();
  }
  HL340Dose& dose() { return product->dose; }
  // Replaces the whole source instead of switching the old one. At 1000 Hz a 1 ms cycle brings one
  // pulse, at 2000 Hz two, which is what the expected counts in the tests rest on.
  void beam(double rate_hz, bool on) {
    simulated->analog().setSource(sim::hl340::kPulseSource, std::make_shared<sim::PulseSource>(rate_hz, on));
  }
  // Searches the firmware models now running on the board and yields null when none is the
  // counter, for example before the PRUs are started. Tests that steer the firmware assert the
  // result first.
  sim::Hl340CounterFirmware* firmware() {
    sim::Hl340CounterFirmware* found = nullptr;
    simulated->forEachFirmware([&](sim::FirmwareModel& model) {
      if (auto* counter = dynamic_cast<sim::Hl340CounterFirmware*>(&model)) found = counter;
    });
    return found;
  }
  // Control cycles of 1 ms: the machine (firmware, eQEP) moves on, then the
  // control loop evaluates.
  void cycle(int count = 1) {
    // The order matters: the pulses of this millisecond must be in the shared RAM and the eQEP
    // before the evaluation, otherwise each count would trail by one cycle. The board and the
    // manual clock move by the same 1 ms, so rates and elapsed time agree with the counts.
    for (int i = 0; i < count; ++i) {
      simulated->advance(1);
      step(0.001);
      root.evaluate();
    }
  }
  // Loads the mapping anew on each call. The accessors below use it without a check, so a test may
  // call them only once the PRU subsystem has mapped its shared RAM.
  std::uint8_t* shared() { return product->pruss.shared_ram.load(); }
  std::uint32_t sharedWord(std::uint32_t offset) {
    // Atomic access, because the model's poll and resets reach the same bytes, in one test from
    // several threads; a word is read or written whole.
    return std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(shared() + offset)).load();
  }
  void setSharedWord(std::uint32_t offset, std::uint32_t value) {
    std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(shared() + offset)).store(value);
  }
  std::uint8_t sharedByte(std::uint32_t offset) { return std::atomic_ref<std::uint8_t>(shared()[offset]).load(); }
  void setSharedByte(std::uint32_t offset, std::uint8_t value) {
    std::atomic_ref<std::uint8_t>(shared()[offset]).store(value);
  }
  // Takes the number used in the child names, 1 to 4, while the array starts at 0. Number 2 is the
  // first filtered count, 3 the unfiltered eQEP count and 4 the second filtered count.
  std::uint64_t count(int n) { return dose().hl340_counters[n - 1].count.value.get(); }
  // Writes the console state directly, without walking through the states that would lead there,
  // so a test can check one state in isolation.
  void setState(const char* state) { product->state.value.set(state); }
  void press() { dose().reset_button.value.set(true); }
  sim::PwmSubsystem& eqep() { return *simulated->memory().model<sim::PwmSubsystem>("pwmss0"); }
};

// Renders to plain text so the page tests can look for single paths and labels and do not break
// when unrelated markup changes.
std::string hl340_dose_page(const HTML& element) {
  std::string text;
  element.write(text, "\"");
  return text;
}

// Built from an empty tree, so the values seen here are the ones the console and the dose model
// set themselves. The labels, units and permissions are part of what operators and stored
// configurations rely on.
TEST_F(Hl340DoseBoard, ConsoleDefaultsAndTheDoseModelsChildren) {
  EXPECT_TRUE(NodeFactory::has("hl340"));
  EXPECT_TRUE(NodeFactory::has("HL340"));
  make();
  EXPECT_EQ(std::string(product->getName()), "HL340");
  EXPECT_EQ(product->getLabel(), "Treatment Monitor Console");
  EXPECT_EQ(product->pruss.pru0.install.value.get(), "hl340_counter_app");
  EXPECT_EQ(product->pruss.pru1.install.value.get(), "hl340_pru1");
  EXPECT_EQ(product->pll_clock_select_module.timer7_clock_source.value.get(), 0);
  EXPECT_EQ(product->i2c2.update_period.value.get(), 5u);
  EXPECT_TRUE(product->pruss.pru0.isRunning());
  EXPECT_TRUE(product->pruss.pru1.isRunning());
  ASSERT_NE(firmware(), nullptr);

  HL340Dose& d = dose();
  EXPECT_EQ(d.getPath(), "/HL340/dose");
  EXPECT_EQ(d.getLabel(), "Dose");
  EXPECT_EQ(d.detail.get(), "Dose controller for the HL340.");
  EXPECT_TRUE(d.hidden.get());

  // The children in construction order, after the four counters.
  std::vector<std::string> names;
  // The state child is left out, so the list holds just the children that the dose model adds.
  for (const Node* child : d.childNodes())
    if (child != &d.state) names.push_back(child->getName());
  // Compared as one ordered list: a child that is added, dropped, renamed or moved fails the test,
  // and a renamed one would also change its path in the store.
  const std::vector<std::string> expected = {
      "hl340_counters1", "hl340_counters2",      "hl340_counters3", "hl340_counters4", "dose_model",
      "prescription_model", "delivered_dose",   "unfiltered_dose", "prescription_dose", "max_threshold",
      "audio_threshold_dose", "progress",        "reset_button",    "count_tolerance", "pulse_delta",
      "spot_number",     "x_position",           "y_position",      "time_elapsed",    "figure_tooltip"};
  EXPECT_EQ(names, expected);
  for (std::size_t i = 0; i < 4; ++i) {
    const HL340Count& counter = d.hl340_counters[i];
    EXPECT_EQ(counter.detail.get(), "HL340 Pulse Counter");
    EXPECT_EQ(counter.getParent(), &d);
    EXPECT_EQ(counter.count.value.get(), 0u);
    EXPECT_TRUE(counter.count.readonly.get());
    EXPECT_TRUE(counter.count.reset_button.hidden.get());
    EXPECT_EQ(counter.last_count.getLabel(), "Last Count");
    EXPECT_TRUE(counter.last_count.hidden.get());
    EXPECT_TRUE(counter.last_count.readonly.get());
    EXPECT_EQ(counter.overflow.getLabel(), "Overflow");
    EXPECT_TRUE(counter.overflow.isFalse());
    EXPECT_TRUE(counter.overflow.hidden.get());
  }
  EXPECT_EQ(d.hl340_counters[1].getLabel(), "Filter Count 1");
  EXPECT_EQ(d.hl340_counters[2].getLabel(), "Unfilter Count");
  EXPECT_EQ(d.hl340_counters[3].getLabel(), "Filter Count 2");

  for (SimpleExpressionIO* model : {&d.dose_model, &d.prescription_model}) {
    EXPECT_EQ(model->store.get(), "config");
    EXPECT_EQ(model->permissions.get(), "develop");
  }
  EXPECT_EQ(d.dose_model.getLabel(), "Dose Model");
  EXPECT_EQ(d.dose_model.value.get(), "x");
  EXPECT_EQ(d.prescription_model.getLabel(), "Prescription Model");
  EXPECT_EQ(d.prescription_model.value.get(), "0.833x");
  EXPECT_EQ(d.delivered_dose.getLabel(), "Delivered Dose");
  EXPECT_EQ(d.delivered_dose.rate.getLabel(), "Dose Rate");
  EXPECT_EQ(d.delivered_dose.rate.units.get(), "MU/s");
  EXPECT_EQ(d.delivered_dose.rate.format.get(), "0.3f");
  EXPECT_EQ(d.unfiltered_dose.getLabel(), "Unfiltered Dose");
  for (IntegralIO* io : {&d.delivered_dose, &d.unfiltered_dose}) {
    EXPECT_EQ(io->units.get(), "MU");
    EXPECT_EQ(io->format.get(), "0.3f");
    EXPECT_TRUE(io->readonly.get());
    EXPECT_TRUE(io->reset_button.hidden.get());
  }
  EXPECT_EQ(d.prescription_dose.getLabel(), "Prescription");
  EXPECT_EQ(d.max_threshold.getLabel(), "Max Threshold");
  EXPECT_EQ(d.max_threshold.detail.get(), "If max threshold is exceeded, the overflow relay will be opened.");
  for (AnalogIO* io : {&d.prescription_dose, &d.max_threshold}) {
    EXPECT_EQ(io->units.get(), "MU");
    EXPECT_EQ(io->value.get(), 0.0);
    EXPECT_TRUE(io->readonly.get());
  }
  EXPECT_EQ(d.audio_threshold_dose.getLabel(), "Prescaling");
  EXPECT_EQ(d.audio_threshold_dose.units.get(), "MU/pulse");
  EXPECT_EQ(d.audio_threshold_dose.value.get(), 1.0);
  EXPECT_EQ(d.audio_threshold_dose.store.get(), "config");
  EXPECT_EQ(d.audio_threshold_dose.permissions.get(), "develop");
  EXPECT_EQ(d.progress.color.get(), "blue");
  EXPECT_TRUE(d.progress.readonly.get());
  EXPECT_EQ(d.reset_button.getLabel(), "Reset");
  EXPECT_EQ(d.reset_button.detail.get(), "Resets all the counters currently accumulated.");
  EXPECT_EQ(d.reset_button.color.get(), "red");
  EXPECT_EQ(d.reset_button.icon.get(), "refresh");
  // An empty policy is what keeps the button usable in medical mode, where the fields under
  // "develop" become read-only.
  EXPECT_TRUE(d.reset_button.permissions.get().empty()) << "the reset names no policy";
  EXPECT_FALSE(d.reset_button.readonly.get());
  EXPECT_EQ(d.count_tolerance.getLabel(), "Count Tolerance");
  EXPECT_EQ(d.count_tolerance.value.get(), 10u);
  EXPECT_EQ(d.count_tolerance.units.get(), "pulses");
  EXPECT_TRUE(d.count_tolerance.readonly.get());
  EXPECT_EQ(d.pulse_delta.value.get(), 0);
  EXPECT_EQ(d.pulse_delta.units.get(), "pulses");
  EXPECT_EQ(d.spot_number.getLabel(), "Spot Number");
  EXPECT_EQ(d.x_position.getLabel(), "X Position");
  EXPECT_EQ(d.y_position.format.get(), "0.3f");
  EXPECT_EQ(d.time_elapsed.getLabel(), "Time Elapsed");
  EXPECT_EQ(d.time_elapsed.detail.get(), "The total elapsed time over the session.");
  EXPECT_TRUE(d.time_elapsed.readonly.get());
  EXPECT_EQ(d.figure_tooltip.time_unit.value.get(), "s");
  EXPECT_EQ(d.figure_tooltip.value_unit.value.get(), "MU/s");
  EXPECT_EQ(d.figure_tooltip.period.value.get(), "None");
  EXPECT_TRUE(d.figure_tooltip.x_axis_lines_disabled.isFalse());
  EXPECT_FALSE(d.hasCounterFailure());
  EXPECT_FALSE(d.hasThresholdViolation());
}

TEST_F(Hl340DoseBoard, TheConfigurationWinsOverTheConsoleDefaults) {
  // Only the second PRU's image is overridden. The first one keeps the console's default, which
  // shows that defaults are merged per value and not dropped as soon as the configuration touches
  // the subsystem.
  make(VTree().set("name", "console").set("label", "Room 2").set("pruss/pru1/install/value", "other"));
  EXPECT_EQ(std::string(product->getName()), "console");
  EXPECT_EQ(product->getLabel(), "Room 2");
  EXPECT_EQ(product->pruss.pru0.install.value.get(), "hl340_counter_app");
  EXPECT_EQ(product->pruss.pru1.install.value.get(), "other");
}

TEST_F(Hl340DoseBoard, PrescriptionAndTheThresholdViolationLatchedUntilAReset) {
  make();
  dose().max_threshold.value.set(100.0);
  // The prescription follows from the threshold at once, with no cycle between: 0.833 x 100 = 83.3
  // MU.
  EXPECT_DOUBLE_EQ(dose().prescription_dose.value.get(), 83.3);
  beam(1000.0, true);
  // One pulse a cycle and the model "x" give 100 pulses, so 100 MU.
  cycle(100);
  EXPECT_EQ(count(2), 100u);
  EXPECT_DOUBLE_EQ(dose().delivered_dose.value.get(), 100.0);
  // Progress is the delivered dose over the prescription and is not capped at 1: 100 / 83.3 is
  // about 1.2.
  EXPECT_DOUBLE_EQ(dose().progress.value.get(), 100.0 / 83.3);
  // The comparison is strict. Exactly 100 MU against a threshold of 100 is no violation; the next
  // pulse, 101, is.
  EXPECT_FALSE(dose().hasThresholdViolation());
  cycle();
  EXPECT_EQ(count(2), 101u);
  EXPECT_TRUE(dose().hasThresholdViolation());
  // Latched: no beam, a higher threshold, still set.
  beam(1000.0, false);
  dose().max_threshold.value.set(1000.0);
  cycle(5);
  EXPECT_TRUE(dose().hasThresholdViolation());
  // Only the reset takes the flag back here; a dose that has dropped below the raised threshold
  // did not.
  dose().reset();
  EXPECT_FALSE(dose().hasThresholdViolation());
}

// A threshold the error 300 could not use, or could never trip on, is
// refused and the last accepted one written back; so is any change while
// the beam may be on.
TEST_F(Hl340DoseBoard, AThresholdThatIsNoFiniteNumberAboveZeroOrChangesDuringTheBeamIsRefused) {
  make();
  dose().max_threshold.value.set(1000.0);
  ASSERT_DOUBLE_EQ(dose().threshold(), 1000.0);
  // Negative, zero and not finite values are refused, and so are finite ones out of reach: 1e308
  // and 2e10 lie above 2 x 4294967295 = 8589934590, so the counters could never get there.
  const double refused[] = {-5.0, 0.0, std::numeric_limits<double>::infinity(),
                            std::numeric_limits<double>::quiet_NaN(), 1e308, 2e10};
  for (double value : refused) {
    SCOPED_TRACE(value);
    test::CapturedOutput out;
    dose().max_threshold.value.set(value);
    EXPECT_EQ(dose().max_threshold.value.get(), 1000.0);
    EXPECT_EQ(dose().threshold(), 1000.0);
    // The prescription still belongs to the old threshold, 0.833 x 1000 = 833. A refused value
    // must not leave a prescription behind that was computed from it.
    EXPECT_DOUBLE_EQ(dose().prescription_dose.value.get(), 833.0);
    EXPECT_TRUE(out.contains("Error: /HL340/dose/max_threshold refused ")) << out.text();
  }
  // The largest count the counters hold is 2 x 4294967295 pulses: 8e9 MU can be reached.
  dose().max_threshold.value.set(8e9);
  EXPECT_EQ(dose().threshold(), 8e9);
  for (const char* state : {"IRRADIATION_REQUESTED", "IRRADIATING", "PAUSE_REQUESTED"}) {
    SCOPED_TRACE(state);
    setState(state);
    // 1e6 would be accepted when idle, so its refusal shows that the state alone is enough; 9e9 is
    // out of range in any state.
    for (double value : {1e6, 9e9}) {
      test::CapturedOutput out;
      dose().max_threshold.value.set(value);
      EXPECT_EQ(dose().threshold(), 8e9);
      EXPECT_EQ(dose().max_threshold.value.get(), 8e9);
      EXPECT_TRUE(out.contains("Error: /HL340/dose/max_threshold refused ")) << out.text();
    }
  }
  // The same 1e6 goes through once the state is one without a beam.
  setState("READY");
  dose().max_threshold.value.set(1e6);
  EXPECT_EQ(dose().threshold(), 1e6);
}

TEST_F(Hl340DoseBoard, ThreeBreachesOfTheCountToleranceInARowSetTheCounterFailure) {
  make();
  ASSERT_NE(firmware(), nullptr);
  dose().max_threshold.value.set(1e6);
  // The second filtered count stays up to 20 pulses behind the first, so the difference climbs
  // past the tolerance of 10 and then settles.
  firmware()->setSecondCountLag(20);
  beam(1000.0, true);
  // The lag grows a pulse a cycle: 11 is the first breach.
  cycle(12);
  // Cycle 11 gives a difference of 11 and cycle 12 one of 12. These are two breaches in a row, one
  // short of a failure; the 13th cycle is the third.
  EXPECT_EQ(dose().pulse_delta.value.get(), 12);
  EXPECT_FALSE(dose().hasCounterFailure());
  cycle();
  EXPECT_TRUE(dose().hasCounterFailure());
  cycle(10);
  // After 23 cycles the lag has reached its full 20 pulses and stays there. The flag was set at
  // the third breach and holds.
  EXPECT_EQ(dose().pulse_delta.value.get(), 20);
  EXPECT_EQ(count(2) - count(4), 20u);
  EXPECT_TRUE(dose().hasCounterFailure());

  // A step within the tolerance in between clears the streak. Without beam
  // no new sample comes and "pulse_delta" holds what is set here.
  beam(1000.0, false);
  dose().reset();
  setSharedWord(HL340Dose::kFirstCount, 50);
  setSharedWord(HL340Dose::kSecondCount, 50);
  // The streak never gets to three: 11 and -11 make two, 10 is still within the tolerance and
  // clears them; 11 and -12 make two, 0 clears them; 11 and 11 make two. The sign does not matter,
  // only the size.
  for (int delta : {11, -11, 10, 11, -12, 0, 11, 11}) {
    dose().pulse_delta.value.set(delta);
    cycle();
    EXPECT_FALSE(dose().hasCounterFailure()) << delta;
  }
  // Third breach in a row after the two 11s that ended the list.
  dose().pulse_delta.value.set(-11);
  cycle();
  EXPECT_TRUE(dose().hasCounterFailure());
  dose().reset();
  EXPECT_FALSE(dose().hasCounterFailure());
}

using Hl340Count = test::ClockedTest;

// Works on a lone counter without a board. A raw value below the one before means a wrap and adds
// 2^32: 4294967290 then 5 gives 5 + 4294967296 = 4294967301. The last count is the total before
// the latest update, earlier wraps included. A full turn back to the same raw value cannot be told
// from a standing counter, so 7 and 7 stay 7.
TEST_F(Hl340Count, WrapsCountExactly) {
  struct Case {
    const char* what;
    std::vector<std::uint32_t> raws;
    std::uint64_t count;
    std::uint64_t last_count;
    bool overflow;
  } cases[] = {
      {"one wrap", {4294967290u, 5}, 4294967301ull, 4294967290ull, true},
      {"two wraps", {4294967290u, 5, 4294967000u, 3}, 3 + 2 * 4294967296ull, 4294967000ull + 4294967296ull, true},
      {"a wrap onto the same raw value", {7, 7}, 7, 7, false},
      {"never wraps", {1, 2, 2, 1000, 4294967295u}, 4294967295ull, 1000, false},
      {"the largest raw value then 0", {4294967295u, 0}, 4294967296ull, 4294967295ull, true},
  };
  for (const Case& c : cases) {
    HL340Count counter(VTree().set("name", "counter"));
    for (std::uint32_t raw : c.raws) counter.update(raw);
    EXPECT_EQ(counter.count.value.get(), c.count) << c.what;
    EXPECT_EQ(counter.last_count.value.get(), c.last_count) << c.what;
    EXPECT_EQ(counter.hasOverflow(), c.overflow) << c.what;
    counter.reset();
    EXPECT_EQ(counter.count.value.get(), 0u) << c.what;
    EXPECT_FALSE(counter.hasOverflow()) << c.what;
    // The reset must drop both the wraps and the previous raw value. After the case that ends on
    // 4294967295, a remembered raw value would make this 9 look like another wrap.
    counter.update(9);
    EXPECT_EQ(counter.count.value.get(), 9u) << c.what << ": a reset forgets the wraps";
  }
}

TEST_F(Hl340DoseBoard, FilteredCountsWrapThroughTheStandInAndTheEqepPositionWrapsWithoutLoss) {
  make();
  ASSERT_NE(firmware(), nullptr);
  // High enough that counts past 2^32 at one MU a pulse do not trip the threshold.
  dose().max_threshold.value.set(8e9);
  firmware()->startCountsAt(4294967290u);
  cycle();
  EXPECT_EQ(count(2), 4294967290u);
  beam(1000.0, true);
  // From 4294967290 five pulses reach 4294967295, the sixth gives 0 and the eleventh 5. With one
  // wrap the total is 5 + 4294967296 = 4294967301.
  cycle(11);
  EXPECT_EQ(count(2), 4294967301u);
  EXPECT_EQ(count(4), 4294967301u);
  EXPECT_TRUE(dose().firstFilteredCount().hasOverflow());
  EXPECT_DOUBLE_EQ(dose().delivered_dose.value.get(), 4294967301.0);
  EXPECT_FALSE(dose().hasThresholdViolation());

  // The eQEP's position runs from 4294967290 to 5: 11 pulses.
  beam(1000.0, false);
  mio::Address regs = 0;
  ASSERT_TRUE(mio::map(0x80, kHl340DoseEqep0, regs));
  // Moves the position register itself close to its end, since counting there pulse by pulse would
  // take billions of cycles.
  reg::write32(regs + sim::PwmSubsystem::QPOSCNT, 4294967290u);
  cycle();
  // The step before took the jump of the register as counts. The reset makes the present position
  // the new zero, so the next step reads 0 although the register stands at 4294967290.
  dose().reset();
  cycle();
  EXPECT_EQ(count(3), 0u);
  // 4294967290 + 11 passes the 32-bit end and leaves 5 in the register. Taken modulo 2^32, 5 -
  // 4294967290 is again 11, so no pulse is lost.
  eqep().addPulses(11);
  EXPECT_EQ(eqep().position(), 5u);
  cycle();
  EXPECT_EQ(count(3), 11u);
  EXPECT_DOUBLE_EQ(dose().unfiltered_dose.value.get(), 11.0);
}

TEST_F(Hl340DoseBoard, BothCountPathsFollowTheBeam) {
  make();
  dose().max_threshold.value.set(1e6);
  beam(2000.0, true);
  cycle(10);
  EXPECT_EQ(count(2), 20u);
  EXPECT_EQ(count(4), 20u);
  EXPECT_EQ(count(3), 20u) << "the eQEP counts the same pulses";
  // The beam does not feed the first counter, so it stays at zero while the other three agree on
  // 20.
  EXPECT_EQ(count(1), 0u);
  EXPECT_DOUBLE_EQ(dose().unfiltered_dose.value.get(), 20.0);
  EXPECT_EQ(dose().pulse_delta.value.get(), 0);
  EXPECT_GT(dose().delivered_dose.rate.value.get(), 0.0);
}

TEST_F(Hl340DoseBoard, AChangedDoseModelAppliesFromTheNextStepAndTheModelsAreStored) {
  // The file has to exist before make(), since the root restores stored values during its start.
  device.write("/root/config/config.json",
               "{\n \"/HL340/dose/prescription_model\": \"0.5x\"\n}");
  make();
  EXPECT_EQ(dose().prescription_model.value.get(), "0.5x");
  dose().max_threshold.value.set(100.0);
  EXPECT_DOUBLE_EQ(dose().prescription_dose.value.get(), 50.0);

  beam(1000.0, true);
  cycle(10);
  EXPECT_DOUBLE_EQ(dose().delivered_dose.value.get(), 10.0);
  dose().dose_model.value.set("2x");
  EXPECT_DOUBLE_EQ(dose().delivered_dose.value.get(), 10.0) << "not before the next step";
  cycle();
  // The model is applied to the whole count and not just to the new pulse: 11 pulses x 2 = 22,
  // where adding up per step would give 10 + 2 = 12.
  EXPECT_DOUBLE_EQ(dose().delivered_dose.value.get(), 22.0);
  EXPECT_DOUBLE_EQ(dose().unfiltered_dose.value.get(), 22.0);

  // The store keeps both models for the next start.
  root.admin.storage.routine();
  const std::string stored = device.read("/root/config/config.json");
  EXPECT_NE(stored.find("\"/HL340/dose/dose_model\": \"2x\""), std::string::npos) << stored;
  EXPECT_NE(stored.find("\"/HL340/dose/prescription_model\": \"0.5x\""), std::string::npos) << stored;
}

TEST_F(Hl340DoseBoard, NothingCountsBeforeTheStartAndTheModuleSetUps) {
  // Built only, so the start passes can be run one at a time and the model looked at between them.
  make(VTree(), false);
  product->init0();
  product->init1();
  product->init2();
  // The registers are mapped and the modules ready; the PRU subsystem has
  // not cleared its shared RAM yet (event 48): not started.
  QEPModule& qep = product->qep_0;
  EXPECT_EQ(qep.input_mode.value.get(), 2);
  EXPECT_EQ(qep.resolution.value.get(), 1);
  EXPECT_EQ(qep.reset_mode.value.get(), 1);
  // The position counter uses the full 32-bit range and wraps at 2^32. A smaller maximum would
  // make the difference across a wrap wrong.
  EXPECT_EQ(qep.max_counter.value.get(), 4294967295u);
  EXPECT_EQ(qep.prescaler.value.get(), 2);
  EXPECT_TRUE(qep.capture_enable.value.get());
  EXPECT_EQ(simulated->memory().read32(kHl340DoseEqep0 + QEPModule::QPOSMAX), 4294967295u);
  EXPECT_FALSE(product->timer_7.start_timer.value.get());
  EXPECT_EQ(simulated->memory().read32(kHl340DoseTimer7 + TimerModule::TCRR), 0u);

  // Values that would show up at once if the poll took them: a count of 40, a difference of 10,
  // and 7 unfiltered pulses.
  setSharedWord(HL340Dose::kFirstCount, 40);
  setSharedWord(HL340Dose::kSecondCount, 30);
  setSharedByte(HL340Dose::kNewSample, 1);
  eqep().addPulses(7);
  dose().poll();
  EXPECT_EQ(count(2), 0u);
  EXPECT_EQ(count(3), 0u);
  EXPECT_EQ(dose().pulse_delta.value.get(), 0);
  // The sample flag is still set, so the poll returned before it consumed anything from the shared
  // RAM.
  EXPECT_EQ(sharedByte(HL340Dose::kNewSample), 1);

  // The last pass clears the shared RAM and starts the model.
  product->init3();
  // The 40 written above is gone; the clear comes with this pass, so leftovers in the RAM do not
  // become dose.
  EXPECT_EQ(sharedWord(HL340Dose::kFirstCount), 0u);
  beam(1000.0, true);
  for (int i = 0; i < 3; ++i) {
    simulated->advance(1);
    dose().poll();
  }
  EXPECT_EQ(count(2), 3u);
  EXPECT_EQ(count(3), 3u) << "the eQEP pulses before the start are not counted";
}

TEST_F(Hl340DoseBoard, AModelWaitsForBothModulesToBeReady) {
  make();
  // A second model on modules that never map: ready only when they say so.
  QEPModule qep(VTree().set("name", "lone_qep"));
  TimerModule timer(VTree().set("name", "lone_timer"));
  // Its parent is the console, so it reads the same shared RAM, but it has its own two modules. No
  // cycle runs in this test, so the console's own model does not take the sample first.
  HL340Dose other(VTree(product.get()).set("name", "other"), qep, timer);
  // Started before either module is ready, which leaves the two ready events as the only
  // conditions still open.
  other.start();
  const auto publish = [&] {
    setSharedWord(HL340Dose::kFirstCount, 12);
    setSharedWord(HL340Dose::kSecondCount, 10);
    setSharedByte(HL340Dose::kNewSample, 1);
  };
  publish();
  other.poll();
  EXPECT_EQ(other.hl340_counters[1].count.value.get(), 0u);
  // One module alone is not enough. The event also makes the model write its set-up to the eQEP,
  // seen in the input mode.
  qep.emit(QEPModule::EVENT_READY);
  EXPECT_EQ(qep.input_mode.value.get(), 2);
  other.poll();
  EXPECT_EQ(other.hl340_counters[1].count.value.get(), 0u);
  // Set beforehand to show that the ready handler itself switches the timer start off.
  timer.start_timer.value.set(true);
  timer.emit(TimerModule::EVENT_READY);
  EXPECT_FALSE(timer.start_timer.value.get());
  other.poll();
  // The sample published at the beginning is still there, as the polls in between did not consume
  // it: count 12, difference 12 - 10 = 2.
  EXPECT_EQ(other.hl340_counters[1].count.value.get(), 12u);
  EXPECT_EQ(other.pulse_delta.value.get(), 2);
}

TEST_F(Hl340DoseBoard, PollStepTakesTheDeltaOnlyWithANewSample) {
  make();
  struct Case {
    std::uint32_t first, second;
    // The difference is first minus second as a signed 32-bit value, so it survives a wrap: 1 -
    // 4294967295 gives 2. The third case is the smallest such value, written as a sum because
    // 2147483648 does not fit an int literal.
    int delta;
  } cases[] = {{5, 10, -5}, {1, 4294967295u, 2}, {2147483648u, 0, -2147483647 - 1}, {30, 30, 0}};
  for (const Case& c : cases) {
    // Without a reset the first count falling from 5 to 1 between the first two cases would be
    // taken for a wrap.
    dose().reset();
    setSharedWord(HL340Dose::kFirstCount, c.first);
    setSharedWord(HL340Dose::kSecondCount, c.second);
    setSharedByte(HL340Dose::kNewSample, 1);
    dose().poll();
    EXPECT_EQ(dose().pulse_delta.value.get(), c.delta) << c.first << " " << c.second;
    EXPECT_EQ(sharedByte(HL340Dose::kNewSample), 0);
  }
  // Without the flag the delta stays, the counts are taken all the same.
  setSharedWord(HL340Dose::kFirstCount, 90);
  dose().poll();
  EXPECT_EQ(dose().pulse_delta.value.get(), 0);
  EXPECT_EQ(count(2), 90u);
}

TEST_F(Hl340DoseBoard, TheUnfilteredDoseIsEvaluatedOnlyWhenItsCountMoved) {
  make();
  beam(1000.0, true);
  cycle(5);
  EXPECT_DOUBLE_EQ(dose().unfiltered_dose.value.get(), 5.0);
  beam(1000.0, false);
  dose().dose_model.value.set("3x");
  cycle(3);
  EXPECT_DOUBLE_EQ(dose().unfiltered_dose.value.get(), 5.0) << "the count stood: no evaluation";
  // The five pulses are evaluated again with the new model, 5 x 3 = 15, although no pulse came.
  EXPECT_DOUBLE_EQ(dose().delivered_dose.value.get(), 15.0) << "the delivered dose evaluates every step";
  eqep().addPulses(1);
  cycle();
  // The sixth pulse triggers the evaluation, and it covers the whole count: 6 x 3 = 18.
  EXPECT_DOUBLE_EQ(dose().unfiltered_dose.value.get(), 18.0);

  // After a reset, a count that reaches the last session's count in one
  // step is a move from 0, not a standing count.
  dose().reset();
  EXPECT_DOUBLE_EQ(dose().unfiltered_dose.value.get(), 0.0);
  // Six pulses again, the same count as before the reset. If the reset kept the remembered count,
  // this step would look like no change and the dose would stay at 0.
  eqep().addPulses(6);
  cycle();
  EXPECT_EQ(count(3), 6u);
  EXPECT_DOUBLE_EQ(dose().unfiltered_dose.value.get(), 18.0);
}

TEST_F(Hl340DoseBoard, ACountNeedsABoardWithMappedSharedRam) {
  make();
  // A parent that is no board.
  Component plain(VTree(&root).set("name", "plain"));
  // Shares the console's modules, so both ready events reach it. The only thing it lacks is a
  // parent that gives it shared RAM.
  HL340Dose orphan(VTree(&plain).set("name", "orphan"), product->qep_0, product->timer_7);
  orphan.start();
  product->qep_0.emit(QEPModule::EVENT_READY);
  product->timer_7.emit(TimerModule::EVENT_READY);
  setSharedWord(HL340Dose::kFirstCount, 8);
  setSharedByte(HL340Dose::kNewSample, 1);
  orphan.poll();
  EXPECT_EQ(orphan.hl340_counters[1].count.value.get(), 0u);
  // The flag is untouched: a model without a board must not consume a sample that belongs to the
  // real one.
  EXPECT_EQ(sharedByte(HL340Dose::kNewSample), 1);
  orphan.reset();
  EXPECT_EQ(sharedWord(HL340Dose::kFirstCount), 8u) << "no board, no shared RAM";
}

TEST_F(Hl340DoseBoard, UnmappedSharedRamCountsNothing) {
  make(VTree(), false);
  product->init0();
  product->init1();
  ASSERT_FALSE(product->pruss.isSharedRAMMapped());
  // Started and made ready by hand, so the missing mapping is the only thing left that can stop
  // the poll.
  dose().start();
  product->qep_0.emit(QEPModule::EVENT_READY);
  product->timer_7.emit(TimerModule::EVENT_READY);
  dose().poll();
  EXPECT_EQ(count(2), 0u);
  EXPECT_EQ(count(3), 0u);
  // The remaining passes run so that TearDown stops a product that has completed its start.
  product->init2();
  product->init3();
}

TEST_F(Hl340DoseBoard, AResetZeroesEverythingAndTheFirstPulseRestartsTheElapsedTime) {
  make();
  ASSERT_NE(firmware(), nullptr);
  dose().max_threshold.value.set(10.0);
  // A lag of 15 exceeds the tolerance of 10 for long enough to set the failure flag, and 30 pulses
  // exceed the threshold of 10, so the reset has both latches to clear.
  firmware()->setSecondCountLag(15);
  beam(1000.0, true);
  cycle(30);
  ASSERT_TRUE(dose().hasThresholdViolation());
  ASSERT_TRUE(dose().hasCounterFailure());
  ASSERT_GT(dose().progress.value.get(), 0.0);
  ASSERT_GT(dose().delivered_dose.rate.value.get(), 0.0);
  beam(1000.0, false);
  // Gives the reset a pending sample to clear. Left standing, it would be taken by the first poll
  // of the new session.
  setSharedByte(HL340Dose::kNewSample, 1);

  dose().reset();
  // Checked byte by byte with the flag included. The cable byte lies outside this range and must
  // survive, since the model does not own it.
  for (std::uint32_t offset = HL340Dose::kSecondCount; offset <= HL340Dose::kNewSample; ++offset)
    EXPECT_EQ(sharedByte(offset), 0) << offset;
  EXPECT_EQ(sharedByte(HL340Dose::kCableConnected), 1) << "the cable byte is the firmware's";
  for (IntegralIO* io : {&dose().delivered_dose, &dose().unfiltered_dose}) {
    EXPECT_EQ(io->value.get(), 0.0) << io->getName();
    EXPECT_EQ(io->rate.value.get(), 0.0) << io->getName();
  }
  EXPECT_EQ(dose().progress.value.get(), 0.0);
  EXPECT_EQ(dose().progress.percent_int.value.get(), 0);
  for (int n = 1; n <= 4; ++n) {
    EXPECT_EQ(count(n), 0u) << n;
    EXPECT_FALSE(dose().hl340_counters[n - 1].hasOverflow()) << n;
  }
  EXPECT_FALSE(dose().hasThresholdViolation());
  EXPECT_FALSE(dose().hasCounterFailure());

  // The elapsed time runs only in the states of a beam, and starts again
  // with the first pulse after the reset.
  setState("COMPLETE");
  // Moves only the clock, by 2 s, and not the simulated board. In COMPLETE those seconds must not
  // be added.
  advance(2.0);
  cycle();
  EXPECT_LT(dose().time_elapsed.value.get(), 0.01);
  for (const char* state : {"IRRADIATING", "IRRADIATION_REQUESTED", "PAUSE_REQUESTED"}) {
    setState(state);
    advance(2.0);
    // Read before the cycle, which then adds the 2 s plus its own 1 ms; the margin of 0.1 s keeps
    // the check independent of rounding.
    const double before = dose().time_elapsed.value.get();
    cycle();
    EXPECT_GT(dose().time_elapsed.value.get(), before + 1.9) << state;
  }
  beam(1000.0, true);
  // About 6 s have been gathered by now. The first pulse after the reset sets the time back to
  // zero, so waiting before the beam does not count.
  cycle();
  EXPECT_EQ(count(2), 1u);
  EXPECT_LT(dose().time_elapsed.value.get(), 0.01);
  cycle(10);
  // Ten more cycles of 1 ms after the first pulse make 0.01 s.
  EXPECT_NEAR(dose().time_elapsed.value.get(), 0.01, 1e-6);
  // With counts again, the lag holds: the firmware starts its lag anew.
  EXPECT_EQ(count(4), 0u);
}

TEST_F(Hl340DoseBoard, TheResetButtonDoesNothingWhileTheBeamMayBeOn) {
  make();
  // Ten pulses against a threshold of 5 leave a latched violation, which a reset during the beam
  // would hide.
  dose().max_threshold.value.set(5.0);
  beam(1000.0, true);
  cycle(10);
  beam(1000.0, false);
  ASSERT_TRUE(dose().hasThresholdViolation());
  for (const char* state : {"IRRADIATING", "IRRADIATION_REQUESTED", "PAUSE_REQUESTED"}) {
    setState(state);
    // Captured anew for each state, so the one refusal message expected below comes from this
    // press.
    test::CapturedOutput output;
    press();
    EXPECT_EQ(count(2), 10u) << state;
    EXPECT_DOUBLE_EQ(dose().delivered_dose.value.get(), 10.0) << state;
    EXPECT_TRUE(dose().hasThresholdViolation()) << state;
    EXPECT_EQ(sharedWord(HL340Dose::kFirstCount), 10u) << state;
    const std::vector<std::string> messages = output.messages();
    // The refusal must tell the operator both what was refused and the state that caused it, in a
    // single message.
    const auto naming = std::count_if(messages.begin(), messages.end(), [&](const std::string& message) {
      return message.find(state) != std::string::npos && message.find("reset") != std::string::npos;
    });
    EXPECT_EQ(naming, 1) << state;
  }
  // The PRU subsystem's clear still resets: its counts are gone.
  setState("IRRADIATING");
  // This path skips the state check of the button. The PRU's words are zero afterwards, and a
  // model that kept its old counts would no longer match them and would read the drop as a wrap.
  product->pruss.clearSharedRAM();
  EXPECT_EQ(count(2), 0u);
  EXPECT_FALSE(dose().hasThresholdViolation());

  beam(1000.0, true);
  cycle(10);
  beam(1000.0, false);
  // In a state without a beam the same button clears the counts, the latch and the shared RAM.
  setState("COMPLETE");
  press();
  EXPECT_EQ(count(2), 0u);
  EXPECT_FALSE(dose().hasThresholdViolation());
  EXPECT_EQ(sharedWord(HL340Dose::kFirstCount), 0u);
}

// The console's session lives in the PRU's counts: a reprogramming, which
// would zero them, is refused while the beam may be on or a dose is counted,
// until the console's own reset.
TEST_F(Hl340DoseBoard, TheConsolesSessionRefusesAPruReprogrammingUntilItsReset) {
  make();
  dose().max_threshold.value.set(1e6);
  EXPECT_EQ(product->pruss.activeSessions(), "");
  beam(1000.0, true);
  cycle(10);
  beam(1000.0, false);
  // A state without a beam, so the refusal below can only come from the ten counted pulses.
  setState("READY");
  {
    test::CapturedOutput out;
    product->pruss.program();
    EXPECT_TRUE(out.contains(
        "Error: /HL340/pruss program refused: /HL340: a dose is counted since the console's last reset"))
        << out.text();
    EXPECT_FALSE(out.contains("Programming PRU Completed"));
  }
  EXPECT_EQ(count(2), 10u);
  // The refused programming left the PRU's word as it was, so the session can go on.
  EXPECT_EQ(sharedWord(HL340Dose::kFirstCount), 10u);
  press();
  EXPECT_EQ(count(2), 0u);
  EXPECT_EQ(product->pruss.activeSessions(), "");
  // With no dose counted, the state alone is enough to hold off a programming.
  setState("IRRADIATING");
  EXPECT_EQ(product->pruss.activeSessions(), "/HL340: the console is IRRADIATING");
  setState("READY");
  test::CapturedOutput out;
  product->pruss.program();
  EXPECT_TRUE(out.contains("Programming PRU Completed")) << out.text();
}

TEST_F(Hl340DoseBoard, InMedicalModeTheResetButtonStaysWritableAndTheModelsDoNot) {
  make();
  beam(1000.0, true);
  cycle(4);
  beam(1000.0, false);
  root.admin.mode.value.set("medical");
  // Evaluates the permission directly, so the new mode takes effect without waiting for the
  // control loop.
  root.admin.permission.develop.write_permit.evaluate();
  EXPECT_FALSE(dose().dose_model.writable.get());
  EXPECT_FALSE(dose().audio_threshold_dose.writable.get());
  EXPECT_TRUE(dose().reset_button.writable.get());
  JSONSubscriptionSession session;
  // Replies are dropped; the test looks only at what the incoming messages change.
  session.writer_lambda = [](StringView, bool) {};
  // Goes through a client session, where write permissions apply, and not through a direct set on
  // the value. The model keeps "x".
  session.parseIncomingMessage(R"({"event":"set","data":{"/HL340/dose/dose_model/value":"5x"}})");
  EXPECT_EQ(dose().dose_model.value.get(), "x");
  // The same path works for the button and clears the four counted pulses.
  session.parseIncomingMessage(R"({"event":"set","data":{"/HL340/dose/reset_button/value":true}})");
  EXPECT_EQ(count(2), 0u);
}

TEST_F(Hl340DoseBoard, PagesOfTheDoseModel) {
  make();
  {
    HTML page;
    dose().renderDoseRateChartHTML(page);
    // The figure must be the only element added, as the checks below read the first child.
    ASSERT_EQ(page.childCount(), 1u);
    const HTML& figure = page.child(0);
    EXPECT_EQ(figure.tag(), "figure");
    const std::pair<const char*, std::string> attributes[] = {
        {"class", "column grow-1"},
        {"style", "width: inherit; height: 100%;"},
        {"line-settings-area", "false"},
        {"bottom-axis-domain-max", "10"},
        {"bottom-axis-mode", "fixed_soft"},
        {"right-axis-label-text", "Dose Rate"},
        {"right-axis-format", ".4g"},
        {"right-axis-padding", "80"},
        {"right-axis-domain-min", "-1"},
        {"right-axis-domain-max", "1"},
        {"tooltip-data-path", "/HL340/dose/figure_tooltip"}};
    for (const auto& [name, value] : attributes) {
      ASSERT_NE(figure.attribute(name), nullptr) << name;
      EXPECT_EQ(*figure.attribute(name), value) << name;
    }
    ASSERT_EQ(figure.childCount(), 1u);
    EXPECT_NE(hl340_dose_page(figure.child(0)).find("/HL340/dose/delivered_dose/rate"), std::string::npos);
  }
  // Renders a new page on each call, because the mode at the time of rendering decides which
  // sections appear.
  const auto modeling = [&] {
    HTML page;
    dose().renderModelingHTML(page);
    return hl340_dose_page(page);
  };
  root.admin.mode.value.set("product");
  std::string text = modeling();
  EXPECT_NE(text.find("Dosimetry Modeling and Configuration"), std::string::npos);
  EXPECT_NE(text.find("Control Point Data"), std::string::npos);
  EXPECT_NE(text.find("/HL340/dose/reset_button"), std::string::npos);
  // The raw counters are left out in product mode and shown in develop mode.
  EXPECT_EQ(text.find("Pulse Counters"), std::string::npos);
  root.admin.mode.value.set("develop");
  text = modeling();
  EXPECT_NE(text.find("Pulse Counters"), std::string::npos);
  EXPECT_NE(text.find("/HL340/dose/hl340_counters4/count"), std::string::npos);

  HTML content;
  dose().renderContentHTML(content);
  text = hl340_dose_page(content);
  for (const char* part : {">Dose<", ">Counts<", "column padding-05 grow-1", "flex-grow: 1; max-width: 30%",
                           "padding-bottom: 0.5rem;", "/HL340/dose/delivered_dose/rate", "/HL340/dose/x_position",
                           "/HL340/dose/hl340_counters3/count", "/HL340/dose/pulse_delta"})
    EXPECT_NE(text.find(part), std::string::npos) << part;

  HTML value;
  dose().renderValueHTML(value);
  text = hl340_dose_page(value);
  for (const char* part : {"/HL340/dose/progress/time_remaining_string", "/HL340/dose/time_elapsed/string_formatted",
                           "width: 14rem;", "/HL340/dose/unfiltered_dose/rate"})
    EXPECT_NE(text.find(part), std::string::npos) << part;

  HTML counter;
  // A counter also renders its own page, here with its overflow flag, which is hidden in the
  // ordinary listing.
  dose().hl340_counters[1].renderContentHTML(counter);
  text = hl340_dose_page(counter);
  EXPECT_NE(text.find("Counter"), std::string::npos);
  EXPECT_NE(text.find("/HL340/dose/hl340_counters2/overflow"), std::string::npos);
}

TEST_F(Hl340DoseBoard, HandlersOnOtherThreadsWhileTheControlLoopPolls) {
  make();
  dose().max_threshold.value.set(1e9);
  // A state in which the button's reset is accepted; with a beam state the presses would only be
  // refused and nothing would race.
  setState("COMPLETE");
  beam(1000.0, true);
  std::atomic<bool> done{false};
  // Only this thread moves the board and the clock. The other three raise events and press the
  // button, and they end early once the loop is done.
  std::thread loop([&] {
    for (int i = 0; i < 400; ++i) cycle();
    done = true;
  });
  std::thread programming([&] {
    // Emits the event by itself, so the model's handler runs again and again without a real
    // reprogramming.
    for (int i = 0; i < 200 && !done; ++i) product->pruss.emit(PRUICSS::EVENT_SHARED_RAM_CLEARED);
  });
  std::thread modules([&] {
    for (int i = 0; i < 200 && !done; ++i) {
      // Repeated ready events make the model run its module set-up while the loop is polling the
      // same modules.
      product->qep_0.emit(QEPModule::EVENT_READY);
      product->timer_7.emit(TimerModule::EVENT_READY);
    }
  });
  std::thread buttons([&] {
    for (int i = 0; i < 200 && !done; ++i) press();
  });
  loop.join();
  programming.join();
  modules.join();
  buttons.join();
  // A reset never fell between a poll's read and its update: no stale count
  // was taken for a wrap.
  for (int n = 1; n <= 4; ++n) EXPECT_FALSE(dose().hl340_counters[n - 1].hasOverflow()) << n;
  // At most 400 pulses can come from 400 cycles. A single false wrap would add 4294967296 and
  // break this bound as well as the threshold of 1e9.
  EXPECT_LT(dose().delivered_dose.value.get(), 1000.0);
  EXPECT_FALSE(dose().hasThresholdViolation());
  // After the race the model must still work normally: a reset and ten cycles give exactly ten
  // pulses on both filtered paths.
  dose().reset();
  cycle(10);
  EXPECT_EQ(count(2), 10u);
  EXPECT_EQ(count(4), 10u);
}

}  // namespace
