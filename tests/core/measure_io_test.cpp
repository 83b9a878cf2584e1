// The measured IO: its children, the sample limit and time-out of a
// measurement, the unit scale factor, the not-ready and wrong-type roads, the
// clear button, its renderings and the ring read under a concurrent writer.

#include "core/MeasureIO.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/post.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/FieldBuffered.h"
#include "core/NodeFactory.h"
#include "core/SampleClocked.h"
#include "formats/HTML.h"
#include "std/xtime.h"
#include "support/ClockedTest.h"
#include "support/HtmlElements.h"
#include "support/TestRoot.h"
#include "support/WaitUntil.h"

namespace {

using namespace std::chrono_literals;
using test::attr;
using test::named;
using test::wait_until;

// An input stamped by an acquisition board's own sample clock, which may read
// far from the program's clocks: the measurement asks it, at the start, for
// the stamp of the first conversion from then on.
struct ClockedInput : AnalogIO, SampleClocked {
  using AnalogIO::AnalogIO;
  std::uint64_t nextSampleTime() const override {
    asked = true;
    return next.load();
  }
  std::atomic<std::uint64_t> next{0};
  mutable std::atomic<bool> asked{false};
};

// A measured IO that keeps each sample it adds.
struct KeepingMeasureIO : MeasureIO {
  using MeasureIO::MeasureIO;
  void addSample(const double& sample) override {
    MeasureIO::addSample(sample);
    samples.push_back(sample);
  }
  std::vector<double> samples;
};

// A root whose general context runs the sequences on a real thread, an
// observed current and a measured IO beside it.
class MeasureIOTest : public test::ClockedTest {
 protected:
  void TearDown() override {
    measured.sequence.Sequence::stop();
    root.async.stop();
    root.async.join();
    ClockedTest::TearDown();
  }
  void start() {
    root.init();
    measured.start();
  }
  // The measurement reads the ring only once its attach task has run.
  bool attached() { return current.value.history().readers() > 0; }
  void feed(int n, double sample = 2.0) {
    for (int i = 0; i < n; ++i) current.value.setAlways(sample);
  }
  bool complete() { return measured.sequence.state.value.get() == "complete"; }
  // Waits until the general context has run everything queued so far: the
  // handlers of a run that has just reached "complete" have then all returned.
  bool drain() {
    std::atomic<bool> done{false};
    boost::asio::post(root.async.ioContext(), [&done] { done = true; });
    return wait_until([&done] { return done.load(); });
  }
  bool finished(MeasureIO& io, std::chrono::milliseconds limit = 5s) {
    return wait_until([&] { return io.sequence.state.value.get() == "complete"; }, limit) && drain();
  }

  // A keeping measured IO in amperes over a clocked input in amperes, with
  // `settings` for the measured IO; the root started.
  KeepingMeasureIO& makeClocked(VTree settings) {
    input = std::make_unique<ClockedInput>(VTree(&root).set("name", "input").set("units", "A"));
    settings.setParent(&root);
    keeping = std::make_unique<KeepingMeasureIO>(settings.set("name", "keeping").set("units", "A"), input.get());
    root.init();
    return *keeping;
  }
  // Starts the keeping IO afresh and waits until it has asked the input for
  // its clock and, with `ring`, also attached to its ring.
  bool startClocked(bool ring) {
    keeping->samples.clear();
    input->asked = false;
    keeping->start();
    return wait_until([&] { return input->asked.load() && (!ring || input->value.history().readers() > 0); });
  }

  test::TestRoot root;
  AnalogIO current{VTree(&root).set("name", "current").set("units", "A")};
  MeasureIO measured{VTree(&root).set("name", "measured").set("units", "A"), &current};
  std::unique_ptr<ClockedInput> input;
  std::unique_ptr<KeepingMeasureIO> keeping;
};

TEST_F(MeasureIOTest, ChildrenWithTheirDefaults) {
  root.init();
  EXPECT_EQ(NodeFactory::create("measure_io", named("x")), nullptr);
  EXPECT_TRUE(measured.sequence.hidden.get());
  EXPECT_EQ(measured.sequence.getLabel(), "Sequence");
  EXPECT_EQ(measured.sequence.start_button.getLabel(), "Measure");
  EXPECT_EQ(measured.clear_button.icon.get(), "cross");
  EXPECT_EQ(measured.sample_period.value.get(), 1.0);
  EXPECT_TRUE(measured.sample_period.hidden.get());
  EXPECT_EQ(measured.measurement_duration.value.get(), 5.0);
  EXPECT_EQ(measured.measurement_duration.units.get(), "s");
  EXPECT_TRUE(measured.sample_count.isUnset());
  EXPECT_TRUE(measured.measured_samples.readonly.get());
  EXPECT_FALSE(measured.collecting.value.get());
  EXPECT_TRUE(measured.collecting.readonly.get());
  EXPECT_TRUE(measured.collecting.hidden.get());
  EXPECT_TRUE(measured.isReady());
  EXPECT_FALSE(measured.clear_button.readonly.get());
}

TEST_F(MeasureIOTest, DefaultsCompleteAfterTheFifthNewSample) {
  feed(3, 1.0);  // before the start: not taken
  start();
  ASSERT_TRUE(wait_until([&] { return attached(); }));
  EXPECT_TRUE(measured.collecting.value.get());
  EXPECT_TRUE(measured.clear_button.readonly.get());
  feed(8);
  ASSERT_TRUE(finished(measured));
  EXPECT_EQ(measured.sampleLimit(), 5u);
  EXPECT_EQ(measured.measured_samples.value.get(), 5u);
  EXPECT_FALSE(measured.collecting.value.get());
  EXPECT_FALSE(measured.clear_button.readonly.get());
  // The ring is left once the measurement ends.
  EXPECT_EQ(current.value.history().readers(), 0u);
}

TEST_F(MeasureIOTest, SampleCountOverridesTheDurationAndZeroFallsBack) {
  measured.sample_count.value.set(3u);
  start();
  ASSERT_TRUE(wait_until([&] { return attached(); }));
  feed(6);
  ASSERT_TRUE(finished(measured));
  EXPECT_EQ(measured.measured_samples.value.get(), 3u);

  measured.sample_count.value.set(0u);
  measured.start();
  ASSERT_TRUE(wait_until([&] { return attached(); }));
  EXPECT_EQ(measured.sampleLimit(), 5u);
  feed(6);
  ASSERT_TRUE(wait_until([&] { return complete() && !attached(); }) && drain());
  EXPECT_EQ(measured.measured_samples.value.get(), 5u);
}

TEST_F(MeasureIOTest, NegativeDurationIsStoredAsZeroAndTimesOutAfterOneSecond) {
  MeasureIO configured(VTree(&root).set("name", "configured").set("measurement_duration/value", -2), &current);
  root.init();
  EXPECT_EQ(configured.measurement_duration.value.get(), 0.0);
  measured.measurement_duration.value.set(-2.0);
  EXPECT_EQ(measured.measurement_duration.value.get(), 0.0);
  measured.sample_period.value.set(0.25);
  const auto begun = std::chrono::steady_clock::now();
  measured.start();
  ASSERT_TRUE(wait_until([&] { return attached(); }));
  EXPECT_EQ(measured.sampleLimit(), 0u);  // no limit: every sample until the time-out
  feed(12);
  ASSERT_TRUE(finished(measured));
  EXPECT_GE(std::chrono::steady_clock::now() - begun, 950ms);
  EXPECT_EQ(measured.measured_samples.value.get(), 12u);
}

TEST_F(MeasureIOTest, WithoutEnoughSamplesTheDefaultTimeOutIsSixSeconds) {
  const auto begun = std::chrono::steady_clock::now();
  start();
  ASSERT_TRUE(wait_until([&] { return attached(); }));
  feed(2);
  ASSERT_TRUE(finished(measured, 15s));
  EXPECT_GE(std::chrono::steady_clock::now() - begun, 5900ms);
  EXPECT_EQ(measured.measured_samples.value.get(), 2u);
}

TEST_F(MeasureIOTest, ScaleFactorFromTheUnits) {
  struct Case {
    const char* observed;
    const char* measured;
    double period;
    double factor;
  };
  const Case cases[] = {
      {"nA", "pA", 1.0, 1000.0},  // same base: a plain conversion
      {"A", "C", 0.5, 0.5},       // a current integrated into a charge
      {"C", "A", 0.5, 2.0},       // a derivative
      {"mA", "nC", 0.5, 0.5e6},   // both sides converted through their bases
      {"A", "A", 0.5, 1.0},
      {"", "", 0.5, 1.0},  // no units: the identity
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.observed) + " into " + c.measured);
    AnalogIO observed(VTree().set("name", "observed").set("units", c.observed));
    MeasureIO io(VTree().set("name", "io").set("units", c.measured).set("sample_period/value", c.period), &observed);
    observed.init();
    io.init();
    EXPECT_NEAR(io.scaleFactor(), c.factor, 1e-9 * c.factor);
  }
  // The factor follows a change of either IO's units.
  AnalogIO observed(VTree().set("name", "observed").set("units", "nA"));
  MeasureIO io(VTree().set("name", "io").set("units", "pA"), &observed);
  observed.init();
  io.init();
  observed.units.set("uA");
  EXPECT_NEAR(io.scaleFactor(), 1e6, 1e-3);
  io.units.set("nA");
  EXPECT_NEAR(io.scaleFactor(), 1e3, 1e-6);
  MeasureIO unobserved(named("unobserved"));
  unobserved.init();
  EXPECT_EQ(unobserved.scaleFactor(), 1.0);
}

TEST_F(MeasureIOTest, SamplesAreScaledBeforeTheyAreAdded) {
  // Counted, not summed, by the plain IO: the scale shows through a subclass.
  KeepingMeasureIO io(VTree(&root).set("name", "summing").set("units", "mA").set("sample_count/value", 2), &current);
  root.init();
  io.start();
  ASSERT_TRUE(wait_until([&] { return attached(); }));
  feed(2, 0.25);
  ASSERT_TRUE(finished(io));
  EXPECT_EQ(io.samples, (std::vector<double>{250.0, 250.0}));
  io.sequence.Sequence::stop();
}

// A loaded machine drains the board late: samples converted before the start
// (a source not yet settled) are published after it and must not enter the
// result; those converted from the start on do, however late they come.
TEST_F(MeasureIOTest, OnlySamplesConvertedSinceTheStartOnTheSourcesClockAreTaken) {
  KeepingMeasureIO& io = makeClocked(VTree().set("sample_count/value", 3));
  // The board's clock reads well behind the program's cached clock (1000 ns
  // here would be ahead of it): only the board's own reading can tell.
  xtime::cached_ns.store(900000);
  input->next = 5000;
  ASSERT_TRUE(startClocked(false));
  for (const auto& [value, stamp] : std::vector<std::pair<double, std::uint64_t>>{
           {9.0, 4000}, {8.0, 4999}, {0.5, 5000}, {0.75, 6000}, {1.0, 7000}})
    input->value.setAlwaysAt(value, stamp);
  ASSERT_TRUE(finished(io));
  EXPECT_EQ(io.samples, (std::vector<double>{0.5, 0.75, 1.0}));
  EXPECT_EQ(io.measured_samples.value.get(), 3u);
  io.sequence.Sequence::stop();

  // A source that cannot tell (0) passes every new sample, as an IO without a clock does.
  input->next = 0;
  ASSERT_TRUE(startClocked(false));
  for (const auto& [value, stamp] : std::vector<std::pair<double, std::uint64_t>>{{2.0, 1}, {3.0, 2}, {4.0, 3}})
    input->value.setAlwaysAt(value, stamp);
  ASSERT_TRUE(finished(io));
  EXPECT_EQ(io.samples, (std::vector<double>{2.0, 3.0, 4.0}));
  io.sequence.Sequence::stop();
}

// A plain IO has no sample clock: its values carry the program's clock, and
// one set after the start with a stamp from before it is not taken.
TEST_F(MeasureIOTest, APlainSourceGivesOnlyValuesStampedSinceTheStart) {
  KeepingMeasureIO io(VTree(&root).set("name", "plain").set("units", "A").set("sample_count/value", 2), &current);
  root.init();
  xtime::cached_ns.store(5000);
  io.start();
  ASSERT_TRUE(wait_until([&] { return attached(); }));
  for (const auto& [value, stamp] : std::vector<std::pair<double, std::uint64_t>>{
           {9.0, 1000}, {8.0, 4999}, {0.5, 5000}, {0.75, 6000}})
    current.value.setAlwaysAt(value, stamp);
  ASSERT_TRUE(finished(io));
  EXPECT_EQ(io.samples, (std::vector<double>{0.5, 0.75}));
  io.sequence.Sequence::stop();
}

// A clocked source drained late gives its samples long after the program's
// clock says the measurement is over: the measurement waits for them, and
// ends short of its count only once the source's own clock has gone a second
// beyond the duration, or, when that clock could not tell at the start, the
// program's.
TEST_F(MeasureIOTest, AClockedSourceIsGivenItsTimeOnItsOwnClock) {
  // 5 samples in 0.5 s: 1.5 s of the program's clock would end it.
  KeepingMeasureIO& io =
      makeClocked(VTree().set("measurement_duration/value", 0.5).set("sample_period/value", 0.1));
  constexpr std::uint64_t kStart = 1000000000;
  constexpr std::uint64_t kMs = 1000000;
  input->next = kStart;
  ASSERT_TRUE(startClocked(true));
  std::this_thread::sleep_for(2500ms);
  EXPECT_TRUE(io.collecting.value.get());
  for (int i = 0; i < 5; ++i) input->value.setAlwaysAt(1.0 + i, kStart + i * 100 * kMs);
  ASSERT_TRUE(finished(io));
  EXPECT_EQ(io.samples, (std::vector<double>{1.0, 2.0, 3.0, 4.0, 5.0}));
  io.sequence.Sequence::stop();

  // Two samples, then one stamped 1.6 s after the start: the source's clock
  // has run out, and the measurement ends with what it took.
  ASSERT_TRUE(startClocked(true));
  input->value.setAlwaysAt(7.0, kStart);
  input->value.setAlwaysAt(8.0, kStart + 100 * kMs);
  input->value.setAlwaysAt(9.0, kStart + 1600 * kMs);
  ASSERT_TRUE(finished(io));
  EXPECT_EQ(io.samples, (std::vector<double>{7.0, 8.0, 9.0}));
  EXPECT_EQ(io.measured_samples.value.get(), 3u);
  EXPECT_EQ(io.sampledSpanNs(), 1600 * kMs);
  io.sequence.Sequence::stop();

  // A clock that cannot tell at the start (0) leaves the measurement on the
  // program's clock, as a source without one: it ends 1.5 s on with nothing.
  input->next = 0;
  const auto begun = std::chrono::steady_clock::now();
  ASSERT_TRUE(startClocked(false));
  ASSERT_TRUE(finished(io, 10s));
  EXPECT_GE(std::chrono::steady_clock::now() - begun, 1450ms);
  EXPECT_TRUE(io.samples.empty());
  io.sequence.Sequence::stop();
}

TEST_F(MeasureIOTest, NotReadyRunsNoTaskAndPublishesThePreviousCount) {
  measured.sample_count.value.set(2u);
  start();
  ASSERT_TRUE(wait_until([&] { return attached(); }));
  feed(2);
  ASSERT_TRUE(finished(measured));
  ASSERT_EQ(measured.measured_samples.value.get(), 2u);
  measured.value.set(7.0);

  int published = 0;
  measured.measured_samples.value.get(EVENT_VALUE_CHANGED).connect([&] { ++published; });
  measured.setObservedIO(nullptr);
  EXPECT_FALSE(measured.isReady());
  measured.sequence.clear();
  measured.start();
  ASSERT_TRUE(finished(measured));
  EXPECT_EQ(measured.measured_samples.value.get(), 2u);
  EXPECT_EQ(published, 0);  // the same count again: no change
  EXPECT_EQ(measured.value.get(), 7.0);
  EXPECT_EQ(current.value.history().readers(), 0u);
}

TEST_F(MeasureIOTest, HiddenOrInsideAHiddenIOIsNotReady) {
  AnalogIO box(VTree(&root).set("name", "box").set("hidden", "true"));
  MeasureIO inner(VTree(&box).set("name", "inner"), &current);
  MeasureIO hidden(VTree(&root).set("name", "hidden").set("hidden", "true"), &current);
  Node plain(VTree(&root).set("name", "plain").set("hidden", "true"));
  MeasureIO in_node(VTree(&plain).set("name", "in_node"), &current);
  root.init();
  EXPECT_FALSE(inner.isReady());
  EXPECT_FALSE(hidden.isReady());
  EXPECT_TRUE(in_node.isReady());  // only a hidden IO parent counts
  for (MeasureIO* io : {&inner, &hidden}) {
    io->start();
    ASSERT_TRUE(finished(*io));
    EXPECT_EQ(io->sequence.size(), 0u);
  }
  EXPECT_EQ(current.value.history().readers(), 0u);
}

TEST_F(MeasureIOTest, ObservedIOOfAnotherTypeYieldsNoSamples) {
  IO<int> counts(VTree(&root).set("name", "counts"));
  MeasureIO io(VTree(&root).set("name", "of_counts").set("measurement_duration/value", 0), &counts);
  io.measured_samples.value.set(9u);
  root.init();
  io.start();
  ASSERT_TRUE(wait_until([&] { return io.collecting.value.get(); }));
  for (int i = 1; i <= 5; ++i) counts.value.set(i);
  ASSERT_TRUE(finished(io));
  EXPECT_EQ(io.measured_samples.value.get(), 0u);
  EXPECT_EQ(counts.value.history().readers(), 0u);
  io.sequence.Sequence::stop();
}

TEST_F(MeasureIOTest, FloatObservedValuesAreWidened) {
  IO<float> level(VTree(&root).set("name", "level"));
  MeasureIO io(VTree(&root).set("name", "of_level").set("sample_count/value", 3), &level);
  root.init();
  io.start();
  ASSERT_TRUE(wait_until([&] { return level.value.history().readers() > 0; }));
  for (float v : {1.5f, 2.5f, 3.5f}) level.value.set(v);
  ASSERT_TRUE(finished(io));
  EXPECT_EQ(io.measured_samples.value.get(), 3u);
  EXPECT_EQ(level.value.history().readers(), 0u);
  io.sequence.Sequence::stop();
}

TEST_F(MeasureIOTest, ClearButtonIsReadOnlyWhileRunningAndResetsAfterwards) {
  measured.sample_count.value.set(2u);
  start();
  ASSERT_TRUE(wait_until([&] { return attached(); }));
  EXPECT_TRUE(measured.clear_button.readonly.get());
  measured.clear();  // does not stop the measurement
  EXPECT_TRUE(measured.isRunning());
  EXPECT_EQ(measured.sequence.state.value.get(), "running");
  feed(2);
  ASSERT_TRUE(finished(measured));
  EXPECT_FALSE(measured.clear_button.readonly.get());
  measured.value.set(3.0);
  measured.clear_button.value.set(true);
  EXPECT_EQ(measured.sequence.state.value.get(), "ready");
  EXPECT_EQ(measured.value.get(), 0.0);
  EXPECT_EQ(measured.measured_samples.value.get(), 2u);
}

TEST_F(MeasureIOTest, StopEndsTheMeasurementWithTheSamplesSoFar) {
  start();
  ASSERT_TRUE(wait_until([&] { return attached(); }));
  feed(2);
  ASSERT_TRUE(wait_until([&] { return measured.sampleCount() == 2u; }));
  measured.stopMeasurement();
  EXPECT_FALSE(measured.collecting.value.get());
  EXPECT_EQ(measured.measured_samples.value.get(), 2u);
  EXPECT_EQ(current.value.history().readers(), 0u);
}

TEST_F(MeasureIOTest, PermissionsReachTheButtons) {
  MeasureIO io(VTree(&root).set("name", "guarded").set("permissions", "operator"), &current);
  root.init();
  for (const ButtonIO* button : {&io.sequence.start_button, &io.sequence.stop_button, &io.sequence.reset_button,
                                 &io.sequence.universal_button, &io.clear_button})
    EXPECT_EQ(button->permissions.get(), "operator") << button->getName();
  io.permissions.set("");
  EXPECT_EQ(io.clear_button.permissions.get(), "");
  EXPECT_EQ(io.sequence.universal_button.permissions.get(), "");
}

TEST_F(MeasureIOTest, InputAndSummaryRenderings) {
  root.init();
  HTML page;
  HTML& group = measured.renderInputHTML(page);
  EXPECT_EQ(attr(group, "class"), "bp5-control-group");
  ASSERT_EQ(group.childCount(), 3u);
  EXPECT_EQ(group.child(0).tag(), "x-input");
  EXPECT_EQ(attr(group.child(1), "iconic"), "true");
  EXPECT_EQ(attr(group.child(1), "minimal"), "true");
  EXPECT_EQ(attr(group.child(1), "path"), "/measured/sequence/universal_button");
  EXPECT_EQ(attr(group.child(2), "path"), "/measured/clear_button");

  MeasureIO bare(VTree(&root).set("name", "bare").set("clear_button/hidden", "true").set(
                     "sequence/universal_button/hidden", "true"),
                 &current);
  bare.init();
  HTML other;
  EXPECT_EQ(bare.renderInputHTML(other).childCount(), 1u);

  HTML details;
  HTML& summary = measured.renderSummaryHTML(details, "Dose");
  EXPECT_EQ(summary.tag(), "summary");
  const HTML& last = summary.child(summary.childCount() - 1);
  EXPECT_EQ(attr(last, "class"), "bp5-control-group");
  EXPECT_EQ(attr(summary.child(summary.childCount() - 2), "class"), "grow-1");

  // The duration always, the count once set; the period never (outside
  // develop mode, which adds the samples).
  root.admin.mode.value.set("product");
  HTML content;
  measured.renderContentHTML(content);
  ASSERT_EQ(content.childCount(), 1u);
  EXPECT_NE(test::written(content).find("measurement_duration"), std::string::npos);
  EXPECT_EQ(test::written(content).find("sample_period"), std::string::npos);
  measured.sample_count.value.set(4u);
  HTML counted;
  measured.renderContentHTML(counted);
  ASSERT_EQ(counted.childCount(), 2u);
  EXPECT_NE(attr(counted.child(1), "class").find("bp5-inline compact"), std::string::npos);
}

// Run under ThreadSanitizer too: the ring is written by one thread while the
// strand reads it and the control loop reads the counts.
TEST_F(MeasureIOTest, MeasuresWhileAnotherThreadSetsTheObservedValue) {
  measured.sample_count.value.set(200u);
  measured.measurement_duration.value.set(20.0);
  start();
  ASSERT_TRUE(wait_until([&] { return attached(); }));
  std::atomic<bool> done{false};
  std::thread writer([&] {
    double v = 0;
    while (!done.load()) {
      current.value.set(v += 1.0);
      std::this_thread::sleep_for(100us);
    }
  });
  std::uint32_t seen = 0;
  const bool ended = wait_until([&] {
    seen = std::max(seen, measured.sampleCount());
    return complete();
  }, 30s) && drain();
  done = true;
  writer.join();
  ASSERT_TRUE(ended);
  EXPECT_EQ(measured.measured_samples.value.get(), 200u);
  EXPECT_LE(seen, 200u);
}

}  // namespace
