// Integrators: the charge from a current, the running sum shown at each
// evaluation, sums that survive a new measurement until a clear, and the
// combined integrator's sum, units, labels and rendering.

#include "core/IntegratorIO.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/post.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/FieldBuffered.h"
#include "core/IntegratorCombinedIO.h"
#include "formats/HTML.h"
#include "support/ClockedTest.h"
#include "support/HtmlElements.h"
#include "support/TestRoot.h"
#include "support/WaitUntil.h"

namespace {

using namespace std::chrono_literals;
using test::attr;
using test::named;
using test::wait_until;

// The members depend on one another: current and charge hang under root, and charge keeps reading
// current, so the declaration order fixes a safe order of construction and the reverse order of
// destruction.
class IntegratorIOTest : public test::ClockedTest {
 protected:
  // The sequence is stopped first and the async threads are joined next, so no run still touches
  // the members when they are destroyed. The qualified call picks Sequence's own stop() and
  // bypasses an override.
  void TearDown() override {
    charge.sequence.Sequence::stop();
    root.async.stop();
    root.async.join();
    ClockedTest::TearDown();
  }
  // A running measurement shows up as a reader on the history of current. Tests wait for this
  // after start() and before feed(), because start() returns before the run is ready to take
  // samples.
  bool attached() { return current.value.history().readers() > 0; }
  void feed(int n, double sample) {
    // setAlways() announces a sample even when it equals the last one. With set(), a row of equal
    // samples would be no change and would not count.
    for (int i = 0; i < n; ++i) current.value.setAlways(sample);
  }
  bool drain() {
    std::atomic<bool> done{false};
    // The marker is queued behind the work already posted, so once it has run, the handlers of a
    // finished run have had their turn and results can be read.
    boost::asio::post(root.async.ioContext(), [&done] { done = true; });
    return wait_until([&done] { return done.load(); });
  }
  // Waits for a run started after the last one ended, and for its handlers.
  bool ran(IntegratorIO& io) {
    // "complete" alone is not enough, as it can be left from an earlier run. The test first sees
    // the new run attached, so the reader being gone again marks the end of that run.
    return wait_until([&] { return io.sequence.state.value.get() == "complete" && !attached(); }) && drain();
  }
  // Goes through root's event rather than a call on charge, so the integrator's own connection to
  // the evaluation is tested too.
  void evaluate() { root.emit(EVENT_COMPONENT_EVALUATE); }

  test::TestRoot root;
  AnalogIO current{VTree(&root).set("name", "current").set("units", "A")};
  // With a period of 0.5 s and units A and C, each sample adds half its value: 2.0 A gives 1.0 C.
  IntegratorIO charge{VTree(&root).set("name", "charge").set("units", "C").set("sample_period/value", 0.5), &current};
};

TEST_F(IntegratorIOTest, DefaultsUnderTheConfiguration) {
  // The labels given here must survive, since the built-in defaults fill in only what the
  // configuration leaves open.
  IntegratorIO custom(VTree(&root).set("name", "custom").set("label", "Dose").set("sequence/start_button/label", "Go"));
  root.init();
  EXPECT_EQ(charge.getLabel(), "Integrator");
  EXPECT_EQ(charge.value.get(), 0.0);
  EXPECT_FALSE(charge.isUnset());
  EXPECT_EQ(charge.format.get(), ".6e");
  EXPECT_TRUE(charge.readonly.get());
  EXPECT_EQ(charge.icon.get(), "sort-numerical");
  EXPECT_EQ(charge.detail.get(), "Integrates a measured value over time.");
  EXPECT_EQ(charge.sequence.icon.get(), "play");
  EXPECT_EQ(charge.sequence.detail.get(), "Sequence to integrate the measured value.");
  EXPECT_EQ(charge.sequence.start_button.getLabel(), "Integrate");
  EXPECT_EQ(charge.sequence.start_button.detail.get(), "Starts the integration process.");
  EXPECT_EQ(charge.sequence.start_button.icon.get(), "play");
  EXPECT_EQ(custom.getLabel(), "Dose");
  EXPECT_EQ(custom.sequence.start_button.getLabel(), "Go");
  EXPECT_DOUBLE_EQ(charge.scaleFactor(), 0.5);
}

TEST_F(IntegratorIOTest, CurrentIntegratedIntoChargeClimbsAtEachEvaluation) {
  root.init();
  charge.start();
  ASSERT_TRUE(wait_until([&] { return attached(); }));
  evaluate();
  EXPECT_EQ(charge.value.get(), 0.0);
  // Four samples of 2.0 over 0.5 s each: 4 * 2.0 * 0.5 = 4.0.
  feed(4, 2.0);
  ASSERT_TRUE(wait_until([&] { return charge.runningSum() == 4.0; }));
  EXPECT_EQ(charge.value.get(), 0.0);  // shown only at the next evaluation
  evaluate();
  EXPECT_DOUBLE_EQ(charge.value.get(), 4.0);
  // Twelve samples are offered in total but the run takes ten, so the result is 10 * 2.0 * 0.5 =
  // 10.0 and not 12.0.
  feed(8, 2.0);  // the limit from 5 s at 0.5 s is ten samples
  ASSERT_TRUE(ran(charge));
  EXPECT_DOUBLE_EQ(charge.value.get(), 10.0);
  EXPECT_EQ(charge.measured_samples.value.get(), 10u);
  // Evaluations after the end change nothing.
  charge.value.set(1.0);
  evaluate();
  EXPECT_EQ(charge.value.get(), 1.0);
}

TEST_F(IntegratorIOTest, SecondMeasurementAddsUntilCleared) {
  // An explicit sample count sets the length of the run in place of the limit derived from the
  // duration.
  charge.sample_count.value.set(2u);
  root.init();
  charge.start();
  ASSERT_TRUE(wait_until([&] { return attached(); }));
  feed(2, 2.0);
  ASSERT_TRUE(ran(charge));
  EXPECT_DOUBLE_EQ(charge.value.get(), 2.0);
  charge.start();
  ASSERT_TRUE(wait_until([&] { return attached(); }));
  // This run adds 2 * 4.0 * 0.5 = 4.0 to the 2.0 already there, giving 6.0.
  feed(2, 4.0);
  ASSERT_TRUE(ran(charge));
  EXPECT_DOUBLE_EQ(charge.value.get(), 6.0);

  charge.clear_button.value.set(true);
  EXPECT_EQ(charge.value.get(), 0.0);
  EXPECT_EQ(charge.runningSum(), 0.0);
  // Clearing zeroes the sum and makes the sequence ready again, but the sample count stays. It is
  // 2 and not 4, because it counts the last run only.
  EXPECT_EQ(charge.measured_samples.value.get(), 2u);
  EXPECT_EQ(charge.sequence.state.value.get(), "ready");
}

TEST_F(IntegratorIOTest, NotReadyKeepsTheSum) {
  charge.sample_count.value.set(1u);
  root.init();
  charge.start();
  ASSERT_TRUE(wait_until([&] { return attached(); }));
  feed(1, 3.0);
  ASSERT_TRUE(ran(charge));
  // Hiding the integrator makes it not ready: the next run completes without taking a sample, so
  // 3.0 * 0.5 = 1.5 and the count of 1 remain.
  charge.hidden.set(true);
  // Clears the sequence only, not the sum. Without it, the wait below could be met by the
  // "complete" of the first run.
  charge.sequence.clear();
  charge.start();
  ASSERT_TRUE(wait_until([&] { return charge.sequence.state.value.get() == "complete"; }) && drain());
  EXPECT_DOUBLE_EQ(charge.value.get(), 1.5);
  EXPECT_EQ(charge.measured_samples.value.get(), 1u);
}

// Three integrators in a channel node, one of them hidden.
class CombinedIntegratorTest : public test::ClockedTest {
 protected:
  CombinedIntegratorTest() {
    for (const char* name : {"a", "b", "c"})
      members.push_back(std::make_unique<IntegratorIO>(VTree(&channel).set("name", name).set("units", "nC"), &current));
    members[1]->hidden.set(true);
  }
  void TearDown() override {
    // Dereferences combined, so each test of this fixture has to create it. It goes before its
    // members, as it is the one that starts them.
    combined->sequence.Sequence::stop();
    for (auto& member : members) member->sequence.Sequence::stop();
    root.async.stop();
    root.async.join();
    ClockedTest::TearDown();
  }
  // Hands out plain pointers; the members stay owned by the fixture.
  std::vector<IntegratorIO*> list() {
    std::vector<IntegratorIO*> out;
    for (auto& member : members) out.push_back(member.get());
    return out;
  }

  test::TestRoot root;
  AnalogIO current{VTree(&root).set("name", "current").set("units", "nA")};
  Node channel{VTree(&root).set("name", "channel").set("label", "Chamber")};
  std::vector<std::unique_ptr<IntegratorIO>> members;
  // Declared last and so destroyed first, while the members it points to still exist.
  std::unique_ptr<IntegratorCombinedIO> combined;
};

TEST_F(CombinedIntegratorTest, SumsTheReadyMembersWithTheFirstMembersUnits) {
  combined = std::make_unique<IntegratorCombinedIO>(VTree(&root).set("name", "total"), list());
  root.init();
  EXPECT_EQ(combined->units.get(), "nC");
  members[0]->value.set(1.5);
  // The hidden member is not ready and stays out of the sum: 1.5 + 2.0 = 3.5.
  members[1]->value.set(100.0);
  members[2]->value.set(2.0);
  EXPECT_DOUBLE_EQ(combined->value.get(), 3.5);
  members[0]->units.set("pC");
  EXPECT_EQ(combined->units.get(), "pC");

  // Members that combine nothing carry the parent's label in front of theirs.
  EXPECT_EQ(members[0]->getLabel(), "Chamber Integrator");
  channel.label.set("Monitor");
  EXPECT_EQ(members[2]->getLabel(), "Monitor Integrator");

  // Clearing the combined clears its ready members.
  combined->clear();
  EXPECT_EQ(members[0]->value.get(), 0.0);
  EXPECT_EQ(members[1]->value.get(), 100.0);
  EXPECT_EQ(combined->value.get(), 0.0);

  // Parameters pass on to every member.
  combined->sample_period.value.set(0.25);
  combined->sample_count.value.set(7u);
  // A negative duration reaches the members as 0.
  combined->measurement_duration.value.set(-1.0);
  for (auto& member : members) {
    EXPECT_EQ(member->sample_period.value.get(), 0.25);
    EXPECT_EQ(member->sample_count.value.get(), 7u);
    EXPECT_EQ(member->measurement_duration.value.get(), 0.0);
  }
}

TEST_F(CombinedIntegratorTest, StartingTheCombinedMeasuresItsReadyMembers) {
  combined = std::make_unique<IntegratorCombinedIO>(VTree(&root).set("name", "total").set("sample_count/value", 3),
                                                    list());
  root.init();
  combined->start();
  // Two readers, for "a" and "c"; the hidden "b" does not take part.
  ASSERT_TRUE(wait_until([&] { return current.value.history().readers() == 2u; }));
  EXPECT_TRUE(combined->collecting.value.get());
  EXPECT_FALSE(members[1]->isRunning());
  for (int i = 0; i < 3; ++i) current.value.setAlways(2.0);
  ASSERT_TRUE(wait_until([&] { return combined->sequence.state.value.get() == "complete"; }, 10s));
  std::atomic<bool> done{false};
  boost::asio::post(root.async.ioContext(), [&done] { done = true; });
  ASSERT_TRUE(wait_until([&done] { return done.load(); }));
  EXPECT_FALSE(combined->collecting.value.get());
  // Three samples of 2.0 give 6.0 in each of the two ready members, hence 12.0 in the combined
  // one.
  EXPECT_DOUBLE_EQ(members[0]->value.get(), 6.0);
  EXPECT_DOUBLE_EQ(combined->value.get(), 12.0);
}

TEST_F(CombinedIntegratorTest, NineMembersRenderInAScrollingColumn) {
  combined = std::make_unique<IntegratorCombinedIO>(VTree(&root).set("name", "total"));
  for (int i = 3; i < 9; ++i)
    members.push_back(
        std::make_unique<IntegratorIO>(VTree(&channel).set("name", "m" + std::to_string(i)), &current));
  members[1]->hidden.set(false);
  // The list is filled by hand after construction, so setupCombinedIO() and updateCombinedValue()
  // have to follow once every slot holds a member.
  combined->combinedIOs().assign(members.size(), nullptr);
  for (std::size_t i = 0; i < members.size(); ++i) combined->combinedIOs()[i] = members[i].get();
  combined->setupCombinedIO();
  combined->updateCombinedValue();
  root.init();
  HTML page;
  combined->renderContentHTML(page);
  ASSERT_GE(page.childCount(), 2u);
  const HTML& column = page.child(0);
  EXPECT_EQ(attr(column, "class"), "column gaps scroll");
  EXPECT_EQ(attr(column, "style"), "max-height: 17rem;");
  EXPECT_EQ(column.childCount(), 9u);
  EXPECT_NE(attr(column.child(0), "class").find("bp5-inline"), std::string::npos);

  // Eight or fewer do not scroll; a member that combines others shows its details.
  IntegratorCombinedIO inner(VTree(&root).set("name", "inner"),
                             std::vector<IntegratorIO*>{members[0].get(), members[2].get()});
  IntegratorCombinedIO outer(VTree(&root).set("name", "outer"), std::vector<IntegratorIO*>{&inner, members[3].get()});
  inner.setObservedIO(&current);
  HTML small;
  outer.renderContentHTML(small);
  const HTML& few = small.child(0);
  EXPECT_EQ(attr(few, "class"), "column gaps");
  EXPECT_EQ(attr(few, "style"), "<absent>");
  ASSERT_EQ(few.childCount(), 2u);
  EXPECT_EQ(few.child(0).tag(), "details");
}

}  // namespace
