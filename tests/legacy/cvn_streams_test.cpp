// The status and record streams that the loops' threads deliver, and the
// rules for changing a hardware entry's subscriber while they run.

#include "LegacyFixture.h"

namespace legacy_test {
namespace {

using namespace std::chrono_literals;

// Milliseconds between two time points.
double ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

using StatusStreamTest = LegacyFixture;

TEST_F(StatusStreamTest, ArrivesEveryQuarterSecondOnALibraryThreadWithTheSimulatorsWords) {
  auto alpha_instrument = instrument("alpha");
  alpha_instrument->setStatus({0x15, 7, 42, "Bias out of range"});
  startStandard();
  CVNDeviceG2* alpha = device("alpha");
  Recorder recorder;
  ScopedSubscriber subscribed(alpha, &recorder);
  alpha->Subscribe(alpha, 121, -1);

  ASSERT_TRUE(test::wait_until([&] { return recorder.statuses().size() >= 5; }));
  auto statuses = recorder.statuses();
  EXPECT_EQ(recorder.threads().count(std::this_thread::get_id()), 0u);
  const auto& first = statuses.front();
  EXPECT_EQ(first.words.loopFlags, 0x15);
  EXPECT_EQ(first.words.state, 7);
  EXPECT_EQ(first.words.errorCode, 42);
  EXPECT_NE(first.words.descriptionPresent, 0);
  EXPECT_EQ(first.description, "Bias out of range");
  // Never faster than the stream's period; late only by what a loaded
  // machine costs.
  std::vector<double> gaps;
  for (std::size_t i = 1; i < statuses.size(); ++i) gaps.push_back(ms_between(statuses[i - 1].at, statuses[i].at));
  std::sort(gaps.begin(), gaps.end());
  EXPECT_GE(gaps.front(), 200.0);
  EXPECT_LT(gaps[gaps.size() / 2], 600.0);
  EXPECT_EQ(alpha->linkStatus & CVNHardware::kLinkUp, CVNHardware::kLinkUp);

  // Without a description the flag word is 0.
  alpha_instrument->setStatus({1, 1, 0, ""});
  const auto seen = recorder.statuses().size();
  ASSERT_TRUE(test::wait_until([&] { return recorder.statuses().size() > seen + 1; }));
  EXPECT_EQ(recorder.statuses().back().words.descriptionPresent, 0);
  EXPECT_EQ(recorder.statuses().back().words.description, nullptr);
}

TEST_F(StatusStreamTest, ADroppedLinkStopsItAndClearsTheFlagUntilItComesBack) {
  startStandard();
  CVNDeviceG2* alpha = device("alpha");
  Recorder recorder;
  ScopedSubscriber subscribed(alpha, &recorder);
  alpha->Subscribe(alpha, 121, -1);
  ASSERT_TRUE(test::wait_until([&] { return recorder.statuses().size() >= 1; }));

  instrument("alpha")->setLinkUp(false);
  ASSERT_TRUE(test::wait_until([&] { return (alpha->linkStatus & CVNHardware::kLinkUp) == 0; }));
  // A status already on its way may still land; after it, none for a second.
  const auto dropped_at = recorder.statuses().size();
  std::this_thread::sleep_for(300ms);
  const auto after_drop = recorder.statuses().size();
  EXPECT_LE(after_drop, dropped_at + 1);
  std::this_thread::sleep_for(700ms);
  EXPECT_EQ(recorder.statuses().size(), after_drop);
  // Operations fail while the link is down.
  CVN_Return result{};
  EXPECT_FALSE(alpha->ClearError(result));
  EXPECT_EQ(result.code, CVN_LINK_DOWN);

  instrument("alpha")->setLinkUp(true);
  ASSERT_TRUE(test::wait_until([&] { return recorder.statuses().size() >= after_drop + 2; }));
  EXPECT_EQ(alpha->linkStatus & CVNHardware::kLinkUp, CVNHardware::kLinkUp);
}

TEST_F(StatusStreamTest, DeviceEventsTravelWithTheStatusStream) {
  startStandard();
  CVNDeviceG2* beta = device("beta");
  Recorder recorder;
  ScopedSubscriber subscribed(beta, &recorder);
  beta->Subscribe(beta, 121, -1);
  instrument("beta")->postEvent(0, "Overcurrent");
  instrument("beta")->postEvent(3, "Calibrated");
  ASSERT_TRUE(test::wait_until([&] { return recorder.events().size() >= 2; }));
  EXPECT_EQ(recorder.events(), (std::vector<std::pair<int, std::string>>{{0, "Overcurrent"}, {3, "Calibrated"}}));
}

using RecordStreamTest = LegacyFixture;

TEST_F(RecordStreamTest, PeriodsDeliverAsTheirTableSays) {
  auto alpha_instrument = instrument("alpha");
  alpha_instrument->setAcquisitionPeriodMs(20);
  for (int id : {200, 201, 202, 203}) alpha_instrument->setRecord(id, {std::uint8_t(id), 1});
  startStandard();
  CVNDeviceG2* alpha = device("alpha");
  Recorder recorder;
  ScopedSubscriber subscribed(alpha, &recorder);

  const auto before = alpha_instrument->acquisitions(Clock::now());
  alpha->Subscribe(alpha, 201, 1);
  const auto after = alpha_instrument->acquisitions(Clock::now());
  alpha->Subscribe(alpha, 200, 100);
  alpha->Subscribe(alpha, 202, -1);
  alpha->Subscribe(nullptr, 203, 100);

  struct Case {
    int id;
    int period;
    std::size_t wanted;
  };
  for (const Case& c : std::vector<Case>{{200, 100, 6}, {201, 1, 10}, {202, -1, 1}}) {
    SCOPED_TRACE(c.id);
    ASSERT_TRUE(test::wait_until([&] { return recorder.recordCount(c.id) >= c.wanted; }));
  }

  // 100 ms: on average a period apart (a late delivery does not bring the
  // next one forward by more than its lateness).
  auto periodic = recorder.records(200);
  const double average = ms_between(periodic.front().at, periodic[5].at) / 5;
  EXPECT_GE(average, 90.0);
  EXPECT_LT(average, 400.0);

  // 1: one record per acquisition of the instrument. Stopping its
  // acquisitions fixes how many there were.
  alpha_instrument->setAcquisitionPeriodMs(3600 * 1000);
  const auto acquired = alpha_instrument->acquisitions(Clock::now());
  ASSERT_TRUE(test::wait_until([&] { return recorder.recordCount(201) >= acquired - after; }));
  std::this_thread::sleep_for(100ms);
  EXPECT_GE(recorder.recordCount(201), acquired - after);
  EXPECT_LE(recorder.recordCount(201), acquired - before);

  // -1: once, and again when the simulator changes the record; the same
  // content set again is no change.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(recorder.recordCount(202), 1u);
  alpha_instrument->setRecord(202, {0xAB, 0xCD});
  ASSERT_TRUE(test::wait_until([&] { return recorder.recordCount(202) == 2; }));
  EXPECT_EQ(recorder.records(202).back().bytes, (std::vector<std::uint8_t>{0xAB, 0xCD}));
  alpha_instrument->setRecord(202, {0xAB, 0xCD});
  alpha_instrument->changeRecord(202, [](std::vector<std::uint8_t>& bytes) { bytes[1] = 0xEF; });
  ASSERT_TRUE(test::wait_until([&] { return recorder.recordCount(202) == 3; }));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(recorder.recordCount(202), 3u);
  EXPECT_EQ(recorder.records(202).back().bytes, (std::vector<std::uint8_t>{0xAB, 0xEF}));

  // A null hardware is logged and delivers nothing.
  EXPECT_EQ(recorder.recordCount(203), 0u);
  auto calls = bench->calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "alpha.Subscribe(null, 203, 100)"), calls.end());
}

TEST_F(RecordStreamTest, ARecordOfOnceWaitsForASubscriber) {
  instrument("beta")->setRecord(204, {1, 2, 3});
  startStandard();
  CVNDeviceG2* beta = device("beta");
  beta->Subscribe(beta, 204, -1);
  std::this_thread::sleep_for(100ms);
  Recorder recorder;
  ScopedSubscriber subscribed(beta, &recorder);
  ASSERT_TRUE(test::wait_until([&] { return recorder.recordCount(204) == 1; }));
}

TEST_F(RecordStreamTest, ABoardsRecordsComeThroughItsDeviceToTheBoardsSubscriber) {
  // The board is no model with record kinds: its records reach nobody, but
  // its status stream, subscribed through the device, does.
  startStandard();
  CVNHardware* card = hardware("alpha/boards/card");
  Recorder recorder;
  ScopedSubscriber subscribed(card, &recorder);
  device("alpha")->Subscribe(card, 121, -1);
  ASSERT_TRUE(test::wait_until([&] { return recorder.statuses().size() >= 1; }));
  CVN_Return result{};
  device("alpha")->Disconnect(result);
  const auto seen = recorder.calls();
  EXPECT_FALSE(recorder.inside());
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(recorder.calls(), seen);
}

using SubscriberTest = LegacyFixture;

TEST_F(SubscriberTest, ANewSubscriberReceivesTheFollowingCallbacks) {
  startStandard();
  CVNDeviceG2* alpha = device("alpha");
  Recorder first, second;
  ScopedSubscriber subscribed(alpha, &first);
  alpha->Subscribe(alpha, 121, -1);
  ASSERT_TRUE(test::wait_until([&] { return first.statuses().size() >= 1; }));
  alpha->setApplicationSubscriber(&second);
  const auto first_count = first.calls();
  ASSERT_TRUE(test::wait_until([&] { return second.statuses().size() >= 2; }));
  EXPECT_EQ(first.calls(), first_count);
}

// The subscriber is released while one of its callbacks is under way on the
// library's thread: the release waits for it, and nothing follows.
TEST_F(SubscriberTest, NoCallbackRunsForTheOldSubscriberOnceReleased) {
  enum class Release { null_subscriber, disconnect };
  for (Release release : {Release::null_subscriber, Release::disconnect}) {
    SCOPED_TRACE(release == Release::null_subscriber ? "null subscriber" : "disconnect");
    instrument("alpha")->setAcquisitionPeriodMs(5);
    instrument("alpha")->setRecord(205, {5});
    startStandard();
    CVNDeviceG2* alpha = device("alpha");
    Recorder recorder;
    recorder.setCallbackTime(30ms);
    ScopedSubscriber subscribed(alpha, &recorder);
    alpha->Subscribe(alpha, 205, 1);
    ASSERT_TRUE(test::wait_until([&] { return recorder.inside(); }));
    if (release == Release::null_subscriber) {
      alpha->setApplicationSubscriber(nullptr);
    } else {
      CVN_Return result{};
      alpha->Disconnect(result);
    }
    EXPECT_FALSE(recorder.inside());
    const auto calls = recorder.calls();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(recorder.calls(), calls);
    system->StopSystem();
  }
}

// The library's threads deliver while another thread subscribes, changes
// subscribers and disconnects (run under ThreadSanitizer by `make tsan`).
TEST_F(SubscriberTest, SubscribingSwitchingAndDisconnectingWhileCallbacksRunIsSafe) {
  for (const char* name : {"alpha", "beta"}) {
    instrument(name)->setAcquisitionPeriodMs(2);
    instrument(name)->setRecord(206, {6});
  }
  startStandard();
  CVNDeviceG2* alpha = device("alpha");
  CVNDeviceG2* beta = device("beta");
  std::vector<std::unique_ptr<Recorder>> recorders;
  for (int i = 0; i < 4; ++i) recorders.push_back(std::make_unique<Recorder>());
  auto delivered = [&] {
    int calls = 0;
    for (auto& recorder : recorders) calls += recorder->calls();
    return calls;
  };
  std::atomic<bool> done{false};
  std::thread other([&] {
    // At least 60 rounds, and on until callbacks have run among them (a
    // loaded machine may hold the loops' threads back), within 20 s.
    const auto limit = Clock::now() + 20s;
    for (int round = 0; round < 60 || (delivered() == 0 && Clock::now() < limit); ++round) {
      for (auto* device : {alpha, beta}) {
        device->Subscribe(device, 121, -1);
        device->Subscribe(device, 206, 1);
        device->Subscribe(alpha, 206, 1);
        device->setApplicationSubscriber(recorders[round % 4].get());
      }
      std::this_thread::sleep_for(2ms);
      if (round % 3 == 0) {
        CVN_Return result{};
        beta->Disconnect(result);
      }
      if (round % 5 == 0) alpha->setApplicationSubscriber(nullptr);
    }
    done = true;
  });
  other.join();
  EXPECT_TRUE(done);
  CVN_Return result{};
  alpha->Disconnect(result);
  beta->Disconnect(result);
  for (auto& recorder : recorders) EXPECT_FALSE(recorder->inside());
  EXPECT_GT(delivered(), 0);
  system->ClearSystem();
}

}  // namespace
}  // namespace legacy_test
