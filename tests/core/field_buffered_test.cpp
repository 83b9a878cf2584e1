#include "core/FieldBuffered.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/ValueField.h"
#include "core/subs/FieldSubscriptionBuffered.h"
#include "std/xtime.h"

namespace {

class BufferedTest : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = xtime::cached_ns.load(); }
  void TearDown() override { xtime::cached_ns.store(saved_); }
  static void clock(std::uint64_t ns) { xtime::cached_ns.store(ns); }

  // One live-data update of a buffered subscription, as a session runs it.
  static std::string update(FieldSubscription& subscription) {
    std::string out;
    subscription.beginUpdate();
    if (subscription.hasUpdate()) subscription.writeJSON(out);
    subscription.endUpdate();
    return out;
  }

  // Sets 1, 2, ... n with time stamps 1000, 2000, ...
  static void setSeries(FieldBuffered<double>& field, int from, int to) {
    for (int i = from; i <= to; ++i) {
      clock(1000ull * i);
      field.set(i);
    }
  }

 private:
  std::uint64_t saved_ = 0;
};

TEST_F(BufferedTest, RecordsOnlyOwnerSetsWhileAReaderExists) {
  ValueField<double> value;
  setSeries(value, 1, 3);
  EXPECT_EQ(value.history().length(), 0u);
  EXPECT_EQ(value.history().writeCount(), 0u);
  EXPECT_TRUE(value.history().stopped());

  SubscriptionOptions options;
  auto reader = value.subscribeBuffered(options, 2048);
  EXPECT_EQ(value.history().length(), 2048u);
  EXPECT_EQ(value.history().readers(), 1u);
  setSeries(value, 4, 5);
  EXPECT_EQ(value.history().writeCount(), 2u);

  // Text, JSON and visitor writes stamp and notify but add no sample.
  int changes = 0;
  value.get(EVENT_VALUE_CHANGED).connect([&changes] { ++changes; });
  clock(9000);
  value.setFromText("9");
  value.fromJSON("10");
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(value.timestamp(), 9000u);
  EXPECT_EQ(value.history().writeCount(), 2u);

  EXPECT_EQ(update(*reader), "\"/\":[[4,4000],[5,5000]]");
  // The later text and JSON writes recorded nothing, but the value moved on:
  // the next update sends it as the current sample.
  EXPECT_EQ(update(*reader), "\"/\":[[10,9000]]");
  EXPECT_EQ(update(*reader), "");
  // Nothing new: the current value and time as one sample, when asked.
  std::string out;
  reader->writeJSON(out);
  EXPECT_EQ(out, "\"/\":[[10,9000]]");
}

TEST_F(BufferedTest, ASteadyFieldGivesOneFirstSampleAndOutsideWritesArrive) {
  ValueField<double> value;
  clock(1000);
  value.set(3.5);
  SubscriptionOptions options;
  auto reader = value.subscribeBuffered(options, 2048);
  auto plain = value.subscribe(options);

  // Both kinds answer alike at every step.
  auto step = [&](const std::string& expected) {
    plain->beginUpdate();
    const bool plainHas = plain->hasUpdate();
    if (plainHas) {
      std::string ignored;
      plain->writeJSON(ignored);
    }
    const std::string out = update(*reader);
    EXPECT_EQ(!out.empty(), plainHas) << out;
    EXPECT_EQ(out, expected);
  };
  step("\"/\":[[3.5,1000]]");
  step("");
  step("");

  clock(2000);
  value.setFromText("7.25");
  EXPECT_EQ(value.history().writeCount(), 0u);
  step("\"/\":[[7.25,2000]]");
  step("");

  clock(3000);
  value.fromJSON("8");
  step("\"/\":[[8,3000]]");

  // Owner sets still go out sample by sample, in order.
  setSeries(value, 4, 6);
  step("\"/\":[[4,4000],[5,5000],[6,6000]]");
  step("");
}

TEST_F(BufferedTest, SamplesSharingTheLastSentStampStillGoOut) {
  ValueField<int> value;
  SubscriptionOptions options;
  auto reader = value.subscribeBuffered(options, 2048);
  clock(500);
  value.set(1);
  EXPECT_EQ(update(*reader), "\"/\":[[1,500]]");
  // Same tick of the cached clock: the stamp does not move, the value does.
  value.set(2);
  EXPECT_EQ(update(*reader), "\"/\":[[2,500]]");
  EXPECT_EQ(update(*reader), "");
}

TEST_F(BufferedTest, SamplesOlderThanTheCurrentValueSentAreSkipped) {
  ValueField<int> value;
  SubscriptionOptions options;
  auto reader = value.subscribeBuffered(options, 2048);
  clock(100);
  value.set(1);
  EXPECT_EQ(update(*reader), "\"/\":[[1,100]]");

  // The owner records while an update is under way, after its end was noted:
  // that update sends the current value, the next one only what is newer.
  reader->beginUpdate();
  clock(200);
  value.set(2);
  clock(300);
  value.set(3);
  ASSERT_TRUE(reader->hasUpdate());
  std::string out;
  reader->writeJSON(out);
  reader->endUpdate();
  EXPECT_EQ(out, "\"/\":[[3,300]]");
  clock(400);
  value.set(4);
  EXPECT_EQ(update(*reader), "\"/\":[[3,300],[4,400]]");
}

TEST_F(BufferedTest, RingGrowsToTheLargestRequestAndIsReleasedWithTheLastReader) {
  SubscriptionOptions options;
  ValueField<double> a;
  auto small = a.subscribeBuffered(options, 2048);
  auto large = a.subscribeBuffered(options, 7382);
  EXPECT_EQ(a.history().length(), 7382u);

  ValueField<double> b;
  auto first = b.subscribeBuffered(options, 7382);
  auto second = b.subscribeBuffered(options, 2048);
  EXPECT_EQ(b.history().length(), 7382u);

  setSeries(a, 1, 10);
  small.reset();
  EXPECT_EQ(a.history().length(), 7382u);
  EXPECT_EQ(a.history().writeCount(), 10u);
  large.reset();
  EXPECT_EQ(a.history().length(), 0u);
  EXPECT_EQ(a.history().readers(), 0u);
  EXPECT_EQ(a.history().writeCount(), 0u);
  EXPECT_EQ(a.history().wrapMark(), 0u);
  EXPECT_TRUE(a.history().wrapped());
  EXPECT_TRUE(a.history().stopped());
  setSeries(a, 11, 12);
  EXPECT_EQ(a.history().writeCount(), 0u);
}

TEST_F(BufferedTest, RecordingPausesAfterTwoRingsWithoutAFinishedUpdateAndResumes) {
  ValueField<double> value;
  SubscriptionOptions options;
  auto reader = value.subscribeBuffered(options, 2048);
  setSeries(value, 1, 5000);
  EXPECT_EQ(value.history().writeCount(), 4096u);
  EXPECT_TRUE(value.history().stopped());

  // The reader gets the newest ring-length samples that were recorded.
  std::string out = update(*reader);
  EXPECT_EQ(out.rfind("\"/\":[[2049,2049000],", 0), 0u) << out.substr(0, 40);
  EXPECT_NE(out.find(",[4096,4096000]]"), std::string::npos);
  EXPECT_FALSE(value.history().stopped());

  setSeries(value, 5001, 5002);
  EXPECT_EQ(value.history().writeCount(), 4098u);
  EXPECT_EQ(update(*reader), "\"/\":[[5001,5001000],[5002,5002000]]");
}

TEST_F(BufferedTest, GrowingTheRingKeepsPendingSamplesInOrder) {
  ValueField<double> value;
  SubscriptionOptions options;
  auto behind = value.subscribeBuffered(options, 2048);
  setSeries(value, 1, 3000);  // the 2048-slot ring holds 953..3000
  auto wide = value.subscribeBuffered(options, 7382);
  setSeries(value, 3001, 3002);

  std::string out = update(*behind);
  // 953 .. 3002, every sample once and in order, none of the empty slots.
  EXPECT_EQ(out.rfind("\"/\":[[953,953000],", 0), 0u) << out.substr(0, 40);
  EXPECT_EQ(std::count(out.begin(), out.end(), '[') - 1, 3002 - 953 + 1);
  EXPECT_NE(out.find("[2048,2048000],[2049,2049000]"), std::string::npos);
  EXPECT_NE(out.find("[3000,3000000],[3001,3001000],[3002,3002000]]"), std::string::npos);
  EXPECT_EQ(update(*wide), "\"/\":[[3001,3001000],[3002,3002000]]");
}

TEST_F(BufferedTest, AReaderOverrunDuringAnUpdateSendsTheNewestSamplesInOrder) {
  ValueField<double> value;
  SubscriptionOptions options;
  auto reader = value.subscribeBuffered(options, 16);
  setSeries(value, 1, 10);
  reader->beginUpdate();  // up to sample 10
  setSeries(value, 11, 40);  // the ring now holds 17..32, then recording paused
  ASSERT_TRUE(reader->hasUpdate());
  std::string out;
  reader->writeJSON(out);
  reader->endUpdate();
  EXPECT_EQ(out.rfind("\"/\":[[17,17000],[18,18000],", 0), 0u) << out;
  EXPECT_NE(out.find(",[32,32000]]"), std::string::npos) << out;
  setSeries(value, 41, 41);
  EXPECT_EQ(update(*reader), "\"/\":[[41,41000]]");
}

TEST_F(BufferedTest, UpdatesFollowTheSessionOptions) {
  ValueField<std::string> text;
  SubscriptionOptions options;
  auto reader = text.subscribeBuffered(options, 2048);
  EXPECT_NE(dynamic_cast<FieldSubscriptionBuffered<std::string>*>(reader.get()), nullptr);
  options.always_update = true;
  EXPECT_EQ(update(*reader), "");  // never set: never reported

  clock(7);
  text.set("a");
  text.set(StringView("b"));
  text.set("b");
  options.use_short_id = true;
  EXPECT_EQ(update(*reader), "\"" + std::to_string(text.getSerial()) + "\":[[\"a\",7],[\"b\",7]]");
  EXPECT_EQ(update(*reader), "\"" + std::to_string(text.getSerial()) + "\":[[\"b\",7]]");
}

TEST_F(BufferedTest, ClearingAListAlwaysRecordsAndNotifies) {
  clock(5);
  ValueField<std::vector<int>> list;
  SubscriptionOptions options;
  auto reader = list.subscribeBuffered(options, 2048);
  int changes = 0;
  list.get(EVENT_VALUE_CHANGED).connect([&changes] { ++changes; });
  list.clear();
  list.clear();
  list.set({1, 2});
  EXPECT_EQ(changes, 3);
  EXPECT_EQ(update(*reader), "\"/\":[[[],5],[[],5],[[1,2],5]]");

  ValueField<std::string> log;
  log.setAlways("line");
  log.setAlways("line");
  EXPECT_EQ(log.get(), "line");
}

TEST_F(BufferedTest, PlainFieldSetDoesNotRecord) {
  ValueField<int> value;
  SubscriptionOptions options;
  auto reader = value.subscribeBuffered(options, 2048);
  clock(1);
  static_cast<Field<int>&>(value).set(1);
  EXPECT_EQ(value.history().writeCount(), 0u);
  value.set(2);
  EXPECT_EQ(value.history().writeCount(), 1u);
}

}  // namespace

namespace {

// Samples published with the time they were taken (a board's sample clock),
// not the cached clock; the quiet form announces nothing.
TEST_F(BufferedTest, SetsAtAGivenTimeWithAndWithoutSubscribers) {
  ValueField<float> value;
  SubscriptionOptions options;
  auto reader = value.subscribeBuffered(options, 2048);
  int changes = 0;
  value.get(EVENT_VALUE_CHANGED).connect([&changes] { ++changes; });
  clock(9000);
  value.setAlwaysAt(2.5f, 4000);
  value.setAlwaysAt(2.5f, 5000);  // the same value again: stored and announced
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(value.timestamp(), 5000u);
  value.recordAt(3.5f, 6000);
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(value.get(), 3.5f);
  EXPECT_EQ(value.timestamp(), 6000u);
  EXPECT_EQ(value.history().writeCount(), 3u);
  EXPECT_EQ(update(*reader), "\"/\":[[2.5,4000],[2.5,5000],[3.5,6000]]");
}

}  // namespace
