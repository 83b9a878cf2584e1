// Zero offsets: the average of the observed samples after a settling wait,
// the previous zero on a stop or without samples, one zero per range, and
// the combined zeros with the one that gathers them from its subtree.

#include "core/ZeroIO.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/post.hpp>
#include <chrono>
#include <string>
#include <vector>

#include "core/FieldBuffered.h"
#include "core/NodeFactory.h"
#include "core/ZeroCombinedCombinedIO.h"
#include "core/ZeroCombinedIO.h"
#include "support/CapturedOutput.h"
#include "support/ClockedTest.h"
#include "support/TestRoot.h"
#include "support/WaitUntil.h"

namespace {

using namespace std::chrono_literals;
using test::named;
using test::wait_until;
using Zeros = std::vector<double>;

// The zero under test observes reading. Tests start a run, wait until it is attached, feed samples
// by hand and then wait for its end.
class ZeroIOTest : public test::ClockedTest {
 protected:
  void TearDown() override {
    for (MeasureIO* io : running) io->sequence.Sequence::stop();
    zero.sequence.Sequence::stop();
    // The loop is stopped and joined before the fixture's members are destroyed, since handlers on
    // it still use them.
    root.async.stop();
    root.async.join();
    ClockedTest::TearDown();
  }
  // A reader on the value's history shows that settling is over and samples are being collected;
  // samples fed earlier would not count.
  bool attached(AnalogIO& observed) { return observed.value.history().readers() > 0; }
  // setAlways rather than set, so that a sample equal to the one before it is published as well.
  void feed(AnalogIO& observed, const Zeros& samples) {
    for (double sample : samples) observed.value.setAlways(sample);
  }
  // Posts a marker behind the handlers already queued and waits for it, so that their effects can
  // be checked afterwards.
  bool drain() {
    std::atomic<bool> done{false};
    boost::asio::post(root.async.ioContext(), [&done] { done = true; });
    return wait_until([&done] { return done.load(); });
  }
  // A complete sequence that no longer collects may still be inside its last handler, hence the
  // drain. If the limit passes first, the result is false and nothing is drained.
  bool ended(MeasureIO& io, std::chrono::milliseconds limit = 10s) {
    return wait_until([&] { return io.sequence.state.value.get() == "complete" && !io.collecting.value.get(); },
                      limit) &&
           drain();
  }
  Zeros zeros() { return zero.value_array.value_array.value.get(); }

  // Declaration order matters: reading and zero hang below root, and zero is given the address of
  // reading, so root is built first and destroyed last.
  test::TestRoot root;
  AnalogIO reading{VTree(&root).set("name", "reading").set("units", "V")};
  ZeroIO zero{VTree(&root).set("name", "zero").set("units", "V"), &reading};
  std::vector<MeasureIO*> running;
};

TEST_F(ZeroIOTest, DefaultsUnderTheConfiguration) {
  ZeroIO custom(VTree(&root).set("name", "custom").set("label", "Offset").set("sequence/start_button/label", "Null"));
  root.init();
  // The factory does not make this type from its name.
  EXPECT_EQ(NodeFactory::create("zero_io", named("x")), nullptr);
  EXPECT_EQ(zero.value.get(), 0.0);
  EXPECT_FALSE(zero.isUnset());
  EXPECT_EQ(zero.getLabel(), "Zero");
  EXPECT_EQ(zero.icon.get(), "alignment-horizontal-center");
  EXPECT_EQ(zero.detail.get(), "Applies a configurable offset to the measured value.");
  EXPECT_EQ(zero.sequence.icon.get(), "locate");
  EXPECT_EQ(zero.sequence.detail.get(), "Sequence to zero the measured value.");
  EXPECT_EQ(zero.sequence.start_button.icon.get(), "locate");
  EXPECT_EQ(zero.sequence.start_button.getLabel(), "Zero");
  EXPECT_EQ(zero.sequence.start_button.detail.get(), "Sets the zero value to the current average value.");
  EXPECT_EQ(custom.getLabel(), "Offset");
  EXPECT_EQ(custom.sequence.start_button.getLabel(), "Null");
  // The zeros of all ranges are saved, the zero itself names no store.
  EXPECT_EQ(zero.value_array.getLabel(), "Value Array");
  EXPECT_EQ(zero.value_array.detail.get(), "All values");
  EXPECT_TRUE(zero.value_array.hidden.get());
  // Only the inner array field names a store; the node around it and the zero have none.
  EXPECT_TRUE(zero.value_array.store.isUnset());
  EXPECT_EQ(zero.value_array.value_array.store.get(), "config");
  EXPECT_TRUE(zero.store.isUnset());
  EXPECT_FALSE(zero.isRangeMode());
}

TEST_F(ZeroIOTest, AveragesTheSamplesAfterSettlingAtZero) {
  root.init();
  // A non-zero start value makes the clearing visible and gives previousZero() something to
  // remember.
  zero.value.set(0.7);
  const auto begun = std::chrono::steady_clock::now();
  zero.start();
  // The clear comes first: the readings settle without the offset.
  ASSERT_TRUE(wait_until([&] { return zero.value.get() == 0.0; }));
  EXPECT_EQ(zero.previousZero(), 0.7);
  ASSERT_TRUE(wait_until([&] { return attached(reading); }));
  // The time is taken before start(), so the span covers the whole settling wait. It is a lower
  // bound only, which a slow machine cannot break.
  EXPECT_GE(std::chrono::steady_clock::now() - begun, 190ms);
  EXPECT_EQ(zero.value.get(), 0.0);
  // The first five samples sum to 1.5 and average 0.3. The sixth must be left out: with 9.0 the
  // average would be 1.75.
  feed(reading, {0.3, 0.5, 0.4, 0.2, 0.1, 9.0});
  ASSERT_TRUE(ended(zero));
  EXPECT_NEAR(zero.value.get(), 0.3, 1e-12);
  EXPECT_EQ(zero.measured_samples.value.get(), 5u);
  // The run has taken its reader off the history again.
  EXPECT_EQ(reading.value.history().readers(), 0u);
}

TEST_F(ZeroIOTest, StopKeepsThePreviousZero) {
  root.init();
  zero.value.set(0.7);
  zero.start();
  ASSERT_TRUE(wait_until([&] { return attached(reading); }));
  feed(reading, {0.1, 0.2});
  // Both samples must have been taken in before the stop, or the count checked below would depend
  // on timing.
  ASSERT_TRUE(wait_until([&] { return zero.sampleCount() == 2u; }));
  zero.stopMeasurement();
  ASSERT_TRUE(drain());
  EXPECT_EQ(zero.measured_samples.value.get(), 2u);
  // The average of the two samples, 0.15, is dropped in favour of the zero from before the run.
  EXPECT_EQ(zero.value.get(), 0.7);
  EXPECT_FALSE(zero.collecting.value.get());

  // A previous zero of exactly 0 is not restored: the average stands.
  zero.clear();
  ASSERT_EQ(zero.value.get(), 0.0);
  zero.start();
  ASSERT_TRUE(wait_until([&] { return attached(reading); }));
  feed(reading, {0.1, 0.3});
  ASSERT_TRUE(wait_until([&] { return zero.sampleCount() == 2u; }));
  zero.stopMeasurement();
  ASSERT_TRUE(drain());
  // The same early stop now keeps (0.1 + 0.3) / 2 = 0.2.
  EXPECT_NEAR(zero.value.get(), 0.2, 1e-12);
}

TEST_F(ZeroIOTest, WithoutSamplesTheZeroReturnsToThePreviousOne) {
  zero.measurement_duration.value.set(0.0);  // time-out after one second
  root.init();
  zero.value.set(-0.4);
  zero.start();
  ASSERT_TRUE(wait_until([&] { return attached(reading); }));
  // While the run waits for samples the zero is already cleared; the old one returns only at the
  // end.
  EXPECT_EQ(zero.value.get(), 0.0);
  ASSERT_TRUE(ended(zero));
  EXPECT_EQ(zero.measured_samples.value.get(), 0u);
  EXPECT_EQ(zero.value.get(), -0.4);
}

TEST_F(ZeroIOTest, RangeModeZeroesTheSelectedRangeOnly) {
  root.init();
  zero.setRangeCount(8);
  EXPECT_TRUE(zero.isRangeMode());
  Zeros saved(8, 0.0);
  // Ranges 5 and 2 get different zeros, so a write to the wrong range or a mix-up on switching
  // would show.
  saved[5] = 0.25;
  saved[2] = 0.9;
  zero.value_array.value_array.value.set(saved);  // as the store restores them
  zero.value_array.setIndex(2);
  // Selecting a range loads its saved zero into the value.
  EXPECT_EQ(zero.value.get(), 0.9);

  zero.sample_count.value.set(2u);
  zero.start();
  ASSERT_TRUE(wait_until([&] { return attached(reading); }));
  EXPECT_EQ(zeros()[2], 0.0);  // cleared in its range
  feed(reading, {0.4, 0.6});
  ASSERT_TRUE(ended(zero));
  // Only entry 2 may differ from the saved zeros: (0.4 + 0.6) / 2 = 0.5 replaces 0.9, and entry 5
  // keeps 0.25.
  Zeros expected = saved;
  expected[2] = 0.5;
  EXPECT_EQ(zeros(), expected);
  EXPECT_DOUBLE_EQ(zero.value.get(), 0.5);

  zero.value_array.setIndex(5);
  EXPECT_EQ(zero.value.get(), 0.25);
  EXPECT_EQ(zeros(), expected);
}

TEST_F(ZeroIOTest, SetRangeCountStoresOnlyAChangedArray) {
  root.init();
  zero.setRangeCount(8);
  EXPECT_EQ(zeros(), Zeros(8, 0.0));
  int changes = 0;
  // Connected after the first resize, so that one is not counted.
  zero.value_array.value_array.value.get(EVENT_VALUE_CHANGED).connect([&] { ++changes; });
  const std::uint64_t stamp = zero.value_array.value_array.value.timestamp();
  // The clock moves on, so that a needless store of the same array would show in the timestamp.
  tick();
  zero.setRangeCount(8);
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(zero.value_array.value_array.value.timestamp(), stamp);

  zero.value_array.value_array.value.set(Zeros{1, 2, 3, 4, 5, 6, 7, 8});
  zero.setRangeCount(3);
  EXPECT_EQ(zeros(), (Zeros{1, 2, 3}));
  // Growing again fills with 0; the 4 and 5 cut off by the shrink do not come back.
  zero.setRangeCount(5);
  EXPECT_EQ(zeros(), (Zeros{1, 2, 3, 0, 0}));
  // One change each for the set, the shrink to 3 and the growth to 5.
  EXPECT_EQ(changes, 3);
}

TEST_F(ZeroIOTest, RangeOutsideTheArrayLeavesItAndLogs) {
  root.init();
  zero.setRangeCount(2);
  zero.value_array.value_array.value.set(Zeros{0.1, 0.2});
  // Index 4 lies beyond the two entries, so there is no entry for clear() to write.
  zero.value_array.setIndex(4);
  // The capture begins after setIndex(), so the one error expected below belongs to clear().
  test::CapturedOutput output;
  EXPECT_NO_THROW(zero.clear());
  EXPECT_EQ(zeros(), (Zeros{0.1, 0.2}));
  int errors = 0;
  for (const std::string& message : output.messages())
    if (message.rfind("Error: ", 0) == 0) ++errors;
  EXPECT_EQ(errors, 1);
}

TEST_F(ZeroIOTest, CombinedZeroShowsTheSumOfMagnitudes) {
  ZeroIO a(VTree(&root).set("name", "a").set("label", "A"), &reading);
  ZeroIO b(VTree(&root).set("name", "b").set("label", "B"), &reading);
  ZeroIO hidden(VTree(&root).set("name", "c").set("hidden", "true"), &reading);
  ZeroCombinedIO board(VTree(&root).set("name", "board").set("label", "Board"), {&a, &b, &hidden});
  root.init();
  a.value.set(-0.2);
  b.value.set(0.3);
  hidden.value.set(5.0);
  // |-0.2| + |0.3| = 0.5. A signed sum would give 0.1, and counting the hidden zero would give
  // 5.5.
  EXPECT_DOUBLE_EQ(board.value.get(), 0.5);
  EXPECT_EQ(board.format.get(), ".7~r");
  EXPECT_TRUE(board.readonly.get());
  EXPECT_EQ(board.sequence.icon.get(), "aimpoints-target");
  EXPECT_EQ(board.sequence.start_button.icon.get(), "aimpoints-target");
  EXPECT_EQ(board.units.get(), "");
  // Needs no observed IO; hidden it is not ready.
  EXPECT_TRUE(board.isReady());
  a.value.set(-0.4);
  // The sum follows a change of a part without any further call: 0.4 + 0.3.
  EXPECT_NEAR(board.value.get(), 0.7, 1e-12);
  board.hidden.set(true);
  EXPECT_FALSE(board.isReady());
}

TEST_F(ZeroIOTest, CombinedCombinedGathersTheCombinedZerosBelowItsParent) {
  // root / front / board_1 (channel_1)   and   root / rack / crate / board_2 (channel_2)
  AnalogIO reading_2(VTree(&root).set("name", "reading_2"));
  Node front(named(&root, "front"));
  Node rack(named(&root, "rack"));
  Node crate(named(&rack, "crate"));
  ZeroCombinedIO board_1(named(&front, "board_1"));
  ZeroCombinedIO board_2(named(&crate, "board_2"));
  ZeroIO channel_1(named(&board_1, "channel_1"), &reading);
  ZeroIO channel_2(named(&board_2, "channel_2"), &reading_2);
  // The channels are children of their boards and so can only be made after them. The boards
  // therefore start without parts; each gets its channel here, then is set up and computes its
  // value.
  for (auto [board, channel] : {std::pair{&board_1, &channel_1}, std::pair{&board_2, &channel_2}}) {
    board->combinedIOs().push_back(channel);
    board->setupCombinedIO();
    board->updateCombinedValue();
  }
  ZeroCombinedCombinedIO all(named(&root, "all_zeros"));
  running = {&board_1, &board_2, &channel_1, &channel_2, &all};
  root.init();
  // init() has gathered the boards in tree order, board_2 from two levels below rack. The channels
  // inside the boards are not listed themselves.
  ASSERT_EQ(all.combinedIOs(), (std::vector<MeasureIO*>{&board_1, &board_2}));

  channel_1.value.set(-0.2);
  channel_2.value.set(0.3);
  EXPECT_DOUBLE_EQ(all.value.get(), 0.5);

  // The parameters pass down to the channels; starting it zeroes them all.
  all.sample_count.value.set(1u);
  EXPECT_EQ(channel_2.sample_count.value.get(), 1u);
  all.start();
  // Both channels must be attached before either reading is fed, because each will see just one
  // sample.
  ASSERT_TRUE(wait_until([&] { return attached(reading) && attached(reading_2); }));
  EXPECT_TRUE(all.collecting.value.get());
  reading.value.setAlways(0.6);
  reading_2.value.setAlways(-0.1);
  ASSERT_TRUE(ended(all, 15s));
  // With a sample count of 1 each channel's zero is its single sample, and the total is |0.6| +
  // |-0.1| = 0.7.
  EXPECT_DOUBLE_EQ(channel_1.value.get(), 0.6);
  EXPECT_DOUBLE_EQ(channel_2.value.get(), -0.1);
  EXPECT_NEAR(all.value.get(), 0.7, 1e-12);
  // The channels' runs end in handlers of their own that reach into their
  // boards: the loop stops before the nodes of this test go.
  root.async.stop();
  root.async.join();
}

}  // namespace
