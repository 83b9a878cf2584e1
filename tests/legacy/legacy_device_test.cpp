// The legacy device node and its record structs, on a small test model
// bound to a simulated instrument.

#include <algorithm>
#include <future>

#include "LegacyFixture.h"
#include "TestModel.h"
#include "core/TimerIO.h"
#include "formats/HTML.h"
#include "support/CapturedOutput.h"
#include "support/ClockedTest.h"
#include "support/HtmlElements.h"

namespace legacy_test {
namespace {

using namespace std::chrono_literals;
using test::named;

// The spare entry carries skip="1". OpenConnectionAnnouncesSubscribesAndConnects binds the model
// to it to show that openConnection() then answers true without a library call.
inline const char* kModelSystem = R"(<?xml version="1.0"?>
<cvn_system>
  <loop_controller name="loop" model="TEST-LOOP">
    <device name="alpha" model="TEST-MODEL"/>
    <device name="spare" model="TEST-MODEL" skip="1"/>
  </loop_controller>
</cvn_system>
)";

// The flag is static so that a completion without captures can set it from another thread, even
// after the test that asked for it has returned. Its value stays from one test to the next, so it
// has to be cleared before each use.
std::atomic<bool>& completed() {
  static std::atomic<bool> flag{false};
  return flag;
}

// Gives each test a loaded and started system whose alpha link is up. The model itself is left to
// make(), because a test with a manual clock has to choose that clock before the model exists.
class LegacyDeviceTest : public LegacyFixture {
 protected:
  // The order matters: the system is loaded, its loops are started, then the system. The link
  // comes up some time after that, so the last step waits for it. Without the wait a first
  // evaluation could still find the link down and report "disconnected".
  void SetUp() override {
    xtime::now(xtime::cached_ns);
    ASSERT_NE(load(kModelSystem), 0);
    for (auto* loop : system->GetLoops()) ASSERT_TRUE(loop->Start());
    ASSERT_TRUE(system->StartSystem());
    ASSERT_TRUE(test::wait_until([&] { return (hardware("alpha")->linkStatus.load() & CVNHardware::kLinkUp) != 0; }));
  }
  // The model goes before its parent node. The clock is put back last, when no node is left that
  // could read it, and only if a test had replaced it.
  void TearDown() override {
    model.reset();
    top.reset();
    if (saved_clock_) TimerIO::clock.store(saved_clock_);
  }

  // The model under "top", made after the clock is chosen.
  void make(bool bind = true) {
    // The parent has to exist before the model that is named under it, and init() runs once the
    // tree is complete. The hardware is bound after that; make(false) leaves the node unbound.
    top = std::make_unique<Component>(named(nullptr, "top"));
    model = std::make_unique<TestModel>(named(top.get(), "alpha").set("label", "Alpha"));
    top->init();
    if (bind) model->setHardware(hardware("alpha"));
  }
  // Everything posted to the model's process context so far has run.
  void drain() {
    // The marker job runs behind whatever was queued before it, so its end shows that the earlier
    // jobs have ended too. A job that one of those posts in turn may land behind the marker, and a
    // second drain() is needed to wait for it.
    std::promise<void> done;
    auto future = done.get_future();
    model->postProcess([&] { done.set_value(); });
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
  }
  // The text is kept as a pointer and not copied, so it must outlive the returned words; the
  // callers pass literals. Without a text descriptionPresent is 0, and the model chooses the
  // description from the code: "No Error" for 0, "Unknown Error" for 5.
  static DeviceStatus status(std::int32_t flags, std::int32_t state, std::int32_t code, const char* text = nullptr) {
    DeviceStatus words;
    words.loopFlags = flags;
    words.state = state;
    words.errorCode = code;
    words.descriptionPresent = text ? 1 : 0;
    words.description = text;
    return words;
  }
  std::string state() const { return model->state.value.get(); }
  // Changes the record held by the simulated instrument, not the node's IOs. The node sees it only
  // through the record stream, so a test that uses this has to open a connection first or
  // afterwards.
  void setRecord(float level, bool enabled, std::int32_t count) {
    instrument("alpha")->setRecord(kTestRecordId, bytesOf(TestRecord{level, std::uint8_t(enabled ? 1 : 0), count}));
  }

  std::unique_ptr<Component> top;
  // Declared after top, so that it would also be destroyed before its parent without TearDown().
  std::unique_ptr<TestModel> model;

 private:
};

TEST_F(LegacyDeviceTest, StatusWordsFillTheStatusIOsAndTheEvaluationFollows) {
  make();
  // The state and error words decide the evaluation, not the loop flags. In the second row state 1
  // would be ready, but code 5 makes it "error"; in the last row the connected flag is set, yet
  // state 0 gives "disconnected". Flag 0x01 fills connected and 0x02 pending, while 0x14 sets two
  // bits and so raises both error and changed.
  const struct {
    DeviceStatus words;
    const char* description;
    bool connected, pending, error, changed;
    const char* state;
    const char* color;
  } cases[] = {
      {status(0x01, 1, 0), "No Error", true, false, false, false, "ready", "green"},
      {status(0x02, 1, 5), "Unknown Error", false, true, false, false, "error", "red"},
      {status(0x14, 2, 9, "Overrange on channel 3"), "Overrange on channel 3", false, false, true, true, "error", "red"},
      {status(0x1f, 0, 0), "No Error", true, true, true, true, "disconnected", "red"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    // There is no onEvaluate() between this call and the checks of state and colour, so onStatus()
    // has to evaluate by itself.
    EXPECT_TRUE(model->onStatus(c.words));
    EXPECT_EQ(model->status_state.value.get(), c.words.state);
    EXPECT_EQ(model->status_error_code.value.get(), c.words.errorCode);
    EXPECT_EQ(model->status_error_description.value.get(), c.description);
    EXPECT_EQ(model->status_loop_connected.value.get(), c.connected);
    EXPECT_EQ(model->status_loop_pending.value.get(), c.pending);
    EXPECT_EQ(model->status_loop_error.value.get(), c.error);
    EXPECT_EQ(model->status_loop_ouput_changed.value.get(), c.changed);
    EXPECT_EQ(state(), c.state);
    EXPECT_EQ(model->color.get(), c.color);
  }

  // State and colour are written only when they change.
  model->onStatus(status(1, 1, 0));
  // The call above has already moved the state from the last row's "disconnected" to "ready".
  // Counting starts after it, so a repeated status and an extra evaluation must add no write.
  int writes = 0;
  auto counting = model->state.value.get(EVENT_VALUE_CHANGED).connect([&] { ++writes; });
  model->onStatus(status(1, 1, 0));
  model->onEvaluate();
  EXPECT_EQ(writes, 0);
  counting();

  // A link that goes down, and no hardware at all, count as disconnected.
  instrument("alpha")->setLinkUp(false);
  // The instrument's link and the linkStatus that the node reads are not changed in one step, so
  // the test waits for the second. The last status words still say state 1 and code 0, so
  // "disconnected" can only come from the link.
  ASSERT_TRUE(test::wait_until([&] { return (hardware("alpha")->linkStatus.load() & CVNHardware::kLinkUp) == 0; }));
  model->onEvaluate();
  EXPECT_EQ(state(), "disconnected");
  instrument("alpha")->setLinkUp(true);
  ASSERT_TRUE(test::wait_until([&] { return (hardware("alpha")->linkStatus.load() & CVNHardware::kLinkUp) != 0; }));
  model->onStatus(status(1, 1, 0));
  EXPECT_EQ(state(), "ready");
  model->setHardware(nullptr);
  model->onEvaluate();
  EXPECT_EQ(state(), "disconnected");
  EXPECT_EQ(model->color.get(), "red");
}

TEST_F(LegacyDeviceTest, OpenConnectionAnnouncesSubscribesAndConnects) {
  make();
  std::vector<std::string> order;
  // Noting the last library call at the moment of the event shows when it is raised: after
  // AddHostToUpdateList, the final step of opening, and not merely at some point during it.
  model->get(LegacyDevice::kConnected).connect([&] {
    order.push_back("connected, last call " + bench->calls().back());
  });
  bench->clearCalls();
  EXPECT_TRUE(model->openConnection());
  EXPECT_FALSE(model->isConnecting());
  // The last argument of the 200 subscription is the node's update period, 100 by default. The 121
  // subscription is made with -1 instead. The comparison covers the whole list, so an added or
  // reordered call fails here.
  EXPECT_EQ(bench->calls(), (std::vector<std::string>{
                                "alpha.Announce()",
                                "alpha.Subscribe(alpha, 121, -1)",
                                "alpha.Subscribe(alpha, 200, 100)",
                                "alpha.setApplicationSubscriber(application)",
                                "alpha.AddHostToUpdateList()",
                            }));
  EXPECT_EQ(order, (std::vector<std::string>{"connected, last call alpha.AddHostToUpdateList()"}));
  // The status stream now keeps it ready.
  ASSERT_TRUE(test::wait_until([&] { return model->status_state.value.get() == 1; }));
  model->onEvaluate();
  EXPECT_EQ(state(), "ready");

  // A failing announce: logged, false, nothing subscribed.
  instrument("alpha")->faults().fail("Announce", 7, "announce refused", 1);
  bench->clearCalls();
  {
    test::CapturedOutput output;
    EXPECT_FALSE(model->openConnection());
    // The message holds the node's path, the library's code in brackets and its text. The source
    // position is not part of messages(), so the next check looks for it in the raw output.
    EXPECT_EQ(output.messages(), (std::vector<std::string>{"Error: Failed to Announce /alpha (7) announce refused"}));
    EXPECT_NE(output.text().find("LegacyDevice.cpp:"), std::string::npos);
  }
  EXPECT_EQ(bench->calls(), (std::vector<std::string>{"alpha.Announce()"}));

  // A failing AddHostToUpdateList: logged, false, no connected event.
  instrument("alpha")->faults().fail("AddHostToUpdateList", 3, "no room", 1);
  {
    test::CapturedOutput output;
    // Announce passes this time because its fault was set for one call and is used up. The attempt
    // therefore gets as far as the last step before it fails.
    EXPECT_FALSE(model->openConnection());
    EXPECT_EQ(output.messages(),
              (std::vector<std::string>{"Error: Failed to AddHostToUpdateList /alpha (3) no room"}));
  }
  EXPECT_EQ(order.size(), 1u);

  // Bound to another entry, the node is no longer the first one's
  // subscriber: that entry's stream would otherwise outlive the node.
  CVNHardware* const spare = hardware("spare");
  bench->clearCalls();
  model->setHardware(spare);
  // The one call goes to the old entry. Binding alone calls nothing on the new entry; its
  // subscriptions wait for openConnection().
  EXPECT_EQ(bench->calls(), (std::vector<std::string>{"alpha.setApplicationSubscriber(null)"}));

  // A skip marker: true at once, nothing called.
  bench->clearCalls();
  EXPECT_TRUE(model->openConnection());
  EXPECT_FALSE(model->isConnecting());
  EXPECT_TRUE(bench->calls().empty());
}

TEST_F(LegacyDeviceTest, TheRateTakesEffectAtTheNextConnection) {
  make();
  EXPECT_EQ(model->update_period.value.get(), 100);
  EXPECT_EQ(model->update_rate.value.get(), "100");
  // 100 is left out because it is the default checked above, so each option pressed here is a real
  // change. The last row leaves the period at 1, which the subscription check below relies on.
  const struct {
    ButtonIO* option;
    const char* name;
    int period;
  } rates[] = {{&model->rate_1000, "1000", 1000}, {&model->rate_10, "10", 10}, {&model->rate_1, "1", 1}};
  for (const auto& rate : rates) {
    rate.option->value.set(true);
    EXPECT_EQ(model->update_period.value.get(), rate.period);
    EXPECT_EQ(model->update_rate.value.get(), rate.name);
  }
  // The option is named after its period but labelled with a rate: period 1 is shown as "1k".
  EXPECT_EQ(model->rate_1.label.get(), "1k");
  // Pressing an option changes the two IOs and makes no subscription. The new period reaches the
  // library when reconnect() subscribes again.
  EXPECT_EQ(countCalls("alpha.Subscribe(alpha, 200, 1)"), 0u);
  EXPECT_TRUE(model->reconnect());
  EXPECT_EQ(countCalls("alpha.Subscribe(alpha, 200, 1)"), 1u);
}

TEST_F(LegacyDeviceTest, OperationsAnswerAndLogInTheirWords) {
  // Without hardware the three operations answer false and log nothing, while closeConnection()
  // answers true, as there is nothing to close.
  make(false);
  {
    test::CapturedOutput output;
    EXPECT_FALSE(model->initiate());
    EXPECT_FALSE(model->abort());
    EXPECT_FALSE(model->clearError());
    EXPECT_TRUE(model->closeConnection());
    EXPECT_TRUE(output.messages().empty());
  }
  model->setHardware(hardware("alpha"));

  // The buttons' jobs run on the process context.
  bench->clearCalls();
  model->initiate_button.value.set(true);
  model->abort_button.value.set(true);
  drain();
  // A press only posts a job, so the list is read after the drain. Two entries in press order mean
  // that each button made one library call. The checks compare the start of each entry and leave
  // its remaining arguments open.
  const auto pressed = bench->calls();
  ASSERT_EQ(pressed.size(), 2u);
  EXPECT_EQ(pressed[0].rfind("alpha.Initiate(1, ", 0), 0u) << pressed[0];
  EXPECT_EQ(pressed[1].rfind("alpha.Abort(1, ", 0), 0u) << pressed[1];

  // A callback with a null record answers 0 and posts nothing.
  EXPECT_EQ(model->ProcessTestRecord(nullptr), 0);
  drain();
  EXPECT_FALSE(model->record.hasRecord());

  root.write("/root/config/map.xml", "<map/>");
  bench->clearCalls();
  EXPECT_TRUE(model->uploadMap("/root/config/map.xml"));
  // uploadMap() clears the device's error before it uploads, so one call of the model gives two
  // library calls in this order.
  EXPECT_EQ(bench->calls(), (std::vector<std::string>{"alpha.ClearError()", "alpha.UploadMap(/root/config/map.xml)"}));

  instrument("alpha")->faults().fail("Initiate", 4, "busy", 1);
  instrument("alpha")->faults().fail("ArmMap", 6, "no map", 1);
  test::CapturedOutput output;
  // The injected failure does not reach this answer: it arrives with the completion and appears
  // only in the log. armMap() gets its result within the call, so the same kind of fault makes it
  // answer false.
  EXPECT_TRUE(model->initiate());  // the asynchronous call's own answer
  EXPECT_FALSE(model->armMap());
  EXPECT_TRUE(model->clearError());
  // A result without an error logs nothing. That is why the list below has three lines: one from
  // this static function for the failed result, and one each for ArmMap and Initiate.
  LegacyDevice::logRes(CVN_Return{});
  CVN_Return failed{};
  failed.set(12, "setter refused");
  LegacyDevice::logRes(failed);
  // Completions run in call order: once this one has, the initiate's has.
  completed().store(false);
  ASSERT_TRUE(dynamic_cast<TestModelHardware*>(hardware("alpha"))->SetTestRecord(TestRecord{}, [](CVN_Return) {
    completed().store(true);
  }));
  ASSERT_TRUE(test::wait_until([] { return completed().load(); }));
  // The initiate's line comes from the completion thread, at any point: a
  // loaded host has shown it reaching the output after the later completion.
  const std::string initiate_line = "Error: Failed to Initiate (4) busy";
  // The answer of the wait is not checked. If the line never comes, the comparison below fails and
  // shows what was logged instead.
  test::wait_until([&] {
    const auto seen = output.messages();
    return std::find(seen.begin(), seen.end(), initiate_line) != seen.end();
  });
  auto messages = output.messages();
  // Sorting removes the dependence on which thread wrote first. The digit of "12" sorts before
  // "Failed", and ArmMap before Initiate, which gives the expected order.
  std::sort(messages.begin(), messages.end());
  EXPECT_EQ(messages, (std::vector<std::string>{"Error: 12 setter refused", "Error: Failed to ArmMap (6) no map",
                                                "Error: Failed to Initiate (4) busy"}));
}

TEST_F(LegacyDeviceTest, MessagesAreLoggedWithTheLabel) {
  make();
  DeviceEvent note;
  note.kind = 3;
  std::strcpy(note.text, "calibration done");
  DeviceEvent fault;
  fault.kind = 0;
  std::strcpy(fault.text, "high voltage trip");
  test::CapturedOutput output;
  EXPECT_TRUE(model->onMessage(&note));
  EXPECT_TRUE(model->onMessage(&fault));
  EXPECT_TRUE(model->onMessage(nullptr));
  // Kind 0 gets the "Error: " prefix and kind 3 does not. The null event is answered with true
  // like the others but leaves no line, so three calls give two messages.
  EXPECT_EQ(output.messages(),
            (std::vector<std::string>{"[Alpha] calibration done", "Error: [Alpha] high voltage trip"}));
}

TEST_F(LegacyDeviceTest, RecordsSetTheIOsAndRaiseWriteRequestsOnlyForWritableChanges) {
  make();
  // ProcessTestRecord() only queues the work, so the drain belongs to the delivery: when this
  // returns, the IOs hold the record's values and any write request it caused has been counted.
  auto deliver = [&](float level, bool enabled, std::int32_t count) {
    const TestRecord record{level, std::uint8_t(enabled ? 1 : 0), count};
    EXPECT_EQ(model->ProcessTestRecord(&record), 1);
    drain();
  };
  // The count runs over the whole test, so the checks below compare it with the value taken before
  // each step.
  auto sent = [&] { return model->sentRecords().size(); };

  // Before the first record a change sends nothing: the rest of the record
  // is not known yet.
  {
    test::CapturedOutput output;
    // The change is refused as a write but stays in the IO: an error under the record's path is
    // logged, no request is sent, and enabled keeps the user's value.
    model->enabled.value.set(true);
    EXPECT_EQ(output.messages().size(), 1u);
    EXPECT_NE(output.text().find("Error: [/alpha/record] "), std::string::npos);
  }
  EXPECT_EQ(sent(), 0u);
  EXPECT_TRUE(model->enabled.value.get());

  // The IOs change on the process context with the arrival time.
  std::atomic<int> on_context{0};
  auto watch = model->level.value.get(EVENT_VALUE_CHANGED).connect([&] {
    if (model->process_context.ioContext().get_executor().running_in_this_thread()) ++on_context;
  });
  const std::uint64_t before = xtime::now_ns();
  // enabled is already true from the change above, so this first record alters only level and
  // count. The level's one change is what the watch counts, and it must happen on the process
  // context's thread.
  deliver(1.5f, true, 7);
  EXPECT_FLOAT_EQ(model->level.value.get(), 1.5f);
  EXPECT_EQ(model->count.value.get(), 7);
  EXPECT_GE(model->level.value.timestamp(), before);
  EXPECT_GE(model->count.value.timestamp(), before);
  EXPECT_EQ(on_context.load(), 1);
  watch();

  // Each row is compared with the record before it, starting from 1.5, true, 7. The first row
  // changes level and count, which are read-only, so it raises no request. The third turns enabled
  // to false and raises one. The last changes all three members and still raises one, not one for
  // each member.
  const struct {
    const char* what;
    float level;
    bool enabled;
    std::int32_t count;
    std::size_t requests;
  } records[] = {
      {"read-only members change", 2.5f, true, 9, 0},
      {"identical record", 2.5f, true, 9, 0},
      {"writable member changes", 2.5f, false, 9, 1},
      {"both change", 3.5f, true, 10, 1},
  };
  for (const auto& r : records) {
    SCOPED_TRACE(r.what);
    const std::size_t earlier = sent();
    deliver(r.level, r.enabled, r.count);
    EXPECT_EQ(sent() - earlier, r.requests);
    EXPECT_EQ(model->enabled.value.get(), r.enabled);
    if (r.requests) {
      EXPECT_EQ(model->sentRecords().back().enabled, r.enabled ? 1 : 0);
    }
  }

  // A user's change: one write request at once, with what the node shows.
  const std::size_t earlier = sent();
  // No drain follows, because the request is raised inside set() itself. It carries the whole
  // record, so level must be the 3.5 of the last delivery and not a default.
  model->enabled.value.set(false);
  EXPECT_EQ(sent() - earlier, 1u);
  EXPECT_EQ(model->sentRecords().back().enabled, 0);
  EXPECT_FLOAT_EQ(model->sentRecords().back().level, 3.5f);
}

TEST_F(LegacyDeviceTest, AThrowingRecordHandlerIsLoggedAndLeavesUserWritesWorking) {
  make();
  // A good record has to come first, because a user's change before any record sends nothing. It
  // also leaves enabled at false, so that setting it to true at the end is a real change.
  const TestRecord first{1.0f, 0, 1};
  model->ProcessTestRecord(&first);
  drain();
  model->throw_next.store(true);
  const TestRecord bad{2.0f, 1, 2};
  {
    test::CapturedOutput output;
    model->ProcessTestRecord(&bad);
    drain();
    const auto messages = output.messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].rfind("Error: [/alpha/record] ", 0), 0u) << messages[0];
    EXPECT_NE(messages[0].find("a record the model cannot take"), std::string::npos);
  }
  // The mark for a record in progress has to be cleared on the way out of the exception too. The
  // user's write that follows then raises its one request as usual.
  EXPECT_FALSE(model->record.processing.load());
  const std::size_t earlier = model->sentRecords().size();
  model->enabled.value.set(true);
  EXPECT_EQ(model->sentRecords().size() - earlier, 1u);
}

TEST_F(LegacyDeviceTest, RecordsArriveThroughTheLibrarysStream) {
  make();
  // The record is placed before the connection is opened, so that the subscription has something
  // to deliver at once.
  setRecord(4.25f, true, 42);
  // Sent at the subscription and at every change: a periodic copy still on
  // its way when the user writes would turn the flag back (and be written
  // back in turn).
  model->update_period.value.set(-1);
  ASSERT_TRUE(model->openConnection());
  ASSERT_TRUE(test::wait_until([&] { return model->count.value.get() == 42; }));
  EXPECT_FLOAT_EQ(model->level.value.get(), 4.25f);
  EXPECT_TRUE(model->enabled.value.get());
  // The first record changed the writable flag from its default: written
  // back once, as it arrived.
  ASSERT_TRUE(test::wait_until([&] { return countCalls("alpha.SetTestRecord") == 1; }));
  // A user's change goes back to the instrument through the model's setter.
  model->enabled.value.set(false);
  // The write reaches the instrument later, so its record is polled. The size is checked before
  // the bytes are copied into a TestRecord. Level and count must still be those received: a write
  // that sent defaults for the members the user did not touch would fail here.
  ASSERT_TRUE(test::wait_until([&] {
    auto record = instrument("alpha")->record(kTestRecordId);
    if (!record || record->bytes.size() != sizeof(TestRecord)) return false;
    TestRecord held;
    std::memcpy(&held, record->bytes.data(), sizeof held);
    return held.enabled == 0 && held.count == 42 && held.level == 4.25f;
  }));
  // One write from the first record's arrival and one from the user. A third would mean that the
  // instrument's own echo of the change was written back again.
  EXPECT_EQ(countCalls("alpha.SetTestRecord"), 2u);
}

TEST_F(LegacyDeviceTest, ASilentDeviceTurnsDisconnectedAndIsRetriedEveryTenSeconds) {
  // Has to come before make(), so that the model is made on the manual clock and time passes only
  // through advance().
  useManualClock();
  make();
  model->onStatus(status(1, 1, 0));
  top->evaluate();
  EXPECT_EQ(state(), "ready");
  // At 0.9 s after the last status the node is still ready; the next step brings the silence to
  // 1.1 s and the node turns "disconnected".
  advance(0.9);
  top->evaluate();
  EXPECT_EQ(state(), "ready");
  advance(0.2);
  top->evaluate();
  EXPECT_EQ(state(), "disconnected");  // the watchdog's warning
  EXPECT_EQ(model->connection_watchdog_interlock.value.get(), 2);

  // It stays down: every attempt fails at its announce.
  instrument("alpha")->setLinkUp(false);
  ASSERT_TRUE(test::wait_until([&] { return (hardware("alpha")->linkStatus.load() & CVNHardware::kLinkUp) == 0; }));
  bench->clearCalls();
  std::vector<double> attempts;
  test::CapturedOutput output;
  // Time moves in steps of 0.25 s. An attempt is posted to the process context, so each step
  // drains before it counts; otherwise an attempt could be booked to a later step. The first is
  // expected at about 13 s and the others 10 s apart, so 13, 23, 33 and 43 fit into 44 s and make
  // four.
  for (double t = 0.25; t <= 44; t += 0.25) {
    advance(0.25);
    top->evaluate();
    drain();
    if (countCalls("alpha.PrepareDisconnect()") > attempts.size()) attempts.push_back(t);
  }
  ASSERT_EQ(attempts.size(), 4u);
  EXPECT_NEAR(attempts[0], 13.0, 0.3);
  for (std::size_t i = 1; i < attempts.size(); ++i) EXPECT_NEAR(attempts[i] - attempts[i - 1], 10.0, 0.3);
  const auto calls = bench->calls();
  // A retry takes the old connection down completely before it announces. With the link down the
  // attempt ends at the announce, so no subscription follows.
  EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 4),
            (std::vector<std::string>{"alpha.PrepareDisconnect()", "alpha.Disconnect()", "alpha.ResetLink()",
                                      "alpha.Announce()"}));
  EXPECT_TRUE(output.contains("Error: Failed to Announce /alpha (2) "));
}

TEST_F(LegacyDeviceTest, ReconnectPressedDuringAnAttemptDoesNothing) {
  make();
  std::atomic<int> attempts{0};
  // The hook runs in the middle of an attempt on the process context and presses the button from
  // there, which is when a second attempt could start.
  model->during_open = [&] {
    ++attempts;
    EXPECT_TRUE(model->isConnecting());
    model->reconnect_button.value.set(true);
  };
  model->reconnect_button.value.set(true);
  // The first drain covers the attempt. A job posted by the press inside it could be queued behind
  // that marker, so the second drain gives such a job time to run and be counted.
  drain();
  drain();
  EXPECT_EQ(attempts.load(), 1);
  EXPECT_EQ(countCalls("alpha.PrepareDisconnect()"), 1u);
  EXPECT_FALSE(model->isConnecting());
  // The hook holds references to this function's locals, while the model lives on until
  // TearDown().
  model->during_open = nullptr;
}

TEST_F(LegacyDeviceTest, EvaluationsFasterThanTheContextQueueOneAttempt) {
  useManualClock();
  make();
  top->evaluate();
  EXPECT_EQ(state(), "disconnected");  // no status yet
  advance(3.5);
  top->evaluate();
  advance(10.5);
  // The context is held up while the control loop evaluates on.
  std::promise<void> release;
  auto held = release.get_future().share();
  // The job holds its own copy of the shared future and blocks the queue until the release. The 20
  // evaluations meanwhile all find a retry due with none of them run yet; if each one posted an
  // attempt, 20 disconnects would follow. The release has to come before drain(), whose marker
  // waits behind this job.
  model->postProcess([held] { held.wait(); });
  for (int i = 0; i < 20; ++i) top->evaluate();
  release.set_value();
  drain();
  EXPECT_EQ(countCalls("alpha.PrepareDisconnect()"), 1u);
}

// The first "path" in an element's subtree, depth first.
std::string firstPath(const HTML& element) {
  if (const std::string* path = element.attribute("path")) return *path;
  for (std::size_t i = 0; i < element.childCount(); ++i)
    if (std::string found = firstPath(element.child(i)); !found.empty()) return found;
  return "";
}

// The model with the groups that the device page shows.
class PageModel : public TestModel {
 public:
  explicit PageModel(const VTree& tree)
      : TestModel(tree),
        in(VTree(this).set("name", "in")),
        in_a(VTree(&in).set("name", "a")),
        in_hidden(VTree(&in).set("name", "hidden_one").set("hidden", "true")),
        in_b(VTree(&in).set("name", "b")),
        config(VTree(this).set("name", "config")),
        config_x(VTree(&config).set("name", "x")),
        config_y(VTree(&config).set("name", "y")),
        config_z(VTree(&config).set("name", "z")) {}
  // A destructor's body runs before the members are destroyed, so release() is called while the
  // groups declared here still exist.
  ~PageModel() override { release(); }

  // Members are constructed in the order of their declaration, and the IOs take their group as
  // parent. Each group therefore has to stay declared before its IOs.
  Component in;
  IO<int> in_a;
  IO<int> in_hidden;
  IO<int> in_b;
  Component config;
  IO<int> config_x;
  IO<int> config_y;
  IO<int> config_z;
};

TEST_F(LegacyDeviceTest, TheDevicePageShowsFigureButtonsRateAndMembers) {
  // The page is built under its own parent instead of with make(), and no hardware is bound. Being
  // declared first, the parent outlives the page.
  Component page_top(named(nullptr, "top"));
  PageModel page(named(&page_top, "alpha"));
  page_top.init();
  page.onEvaluate();

  HTML toolbar;
  page.renderToolbarHTML(toolbar);
  ASSERT_GT(toolbar.childCount(), 0u);
  const HTML& state_input = toolbar.child(toolbar.childCount() - 1);
  EXPECT_EQ(test::attr(state_input, "style"), "width: 7rem;");
  EXPECT_EQ(test::attr(state_input, "path"), "/alpha/state");

  HTML content;
  page.renderContentHTML(content);
  ASSERT_EQ(content.childCount(), 1u);
  const HTML& row = content.child(0);
  EXPECT_EQ(test::attr(row, "class"), "row wrap gaps");
  ASSERT_EQ(row.childCount(), 2u);
  const HTML& figure = row.child(0);
  EXPECT_EQ(figure.tag(), "figure");
  EXPECT_EQ(test::attr(figure, "class"), "grow-1");
  EXPECT_EQ(test::attr(figure, "line-settings-area"), "false");
  EXPECT_EQ(test::attr(figure, "right-axis-domain-mode"), "auto");
  ASSERT_EQ(figure.childCount(), 2u);  // one source per listed IO
  for (std::size_t i = 0; i < figure.childCount(); ++i) EXPECT_EQ(test::attr(figure.child(i), "area"), "none");

  const HTML& column = row.child(1);
  EXPECT_EQ(test::attr(column, "class"), "column gaps");
  std::vector<std::string> paths;
  // Child 0 is the row of buttons, checked separately below, so the paths start at 1. hidden_one
  // is missing because of its hidden attribute. z is not hidden and is missing as well, so the
  // page does not simply show the whole config group.
  for (std::size_t i = 1; i < column.childCount(); ++i) paths.push_back(firstPath(column.child(i)));
  EXPECT_EQ(paths, (std::vector<std::string>{"/alpha/update_rate", "/alpha/in/a", "/alpha/in/b", "/alpha/config/x",
                                             "/alpha/config/y"}));
  const HTML& buttons = column.child(0);
  ASSERT_EQ(buttons.childCount(), 3u);
  EXPECT_EQ(firstPath(buttons.child(0)), "/alpha/reconnect_button");
  EXPECT_EQ(firstPath(buttons.child(1)), "/alpha/initiate_button");
  EXPECT_EQ(firstPath(buttons.child(2)), "/alpha/abort_button");

  HTML footer_out;
  HTML& footer = page.renderFooterHTML(footer_out);
  ASSERT_GE(footer.childCount(), 2u);
  // Link and icon are found from the end, so that other footer elements may come before them.
  const HTML& link = footer.child(footer.childCount() - 2);
  EXPECT_EQ(link.tag(), "a");
  EXPECT_EQ(test::attr(link, "target"), "support");
  EXPECT_EQ(link.text(), "Support");
  EXPECT_EQ(test::attr(link, "href").rfind("https://", 0), 0u);
  const HTML& icon = footer.child(footer.childCount() - 1);
  EXPECT_NE(test::attr(icon, "class").find("question_answer"), std::string::npos);
  EXPECT_EQ(test::attr(icon, "style"), "margin-left: 0.2em");
}

// Run under ThreadSanitizer by `make tsan`: the library's threads deliver
// status and records while the test rebinds the hardware, presses the
// buttons and evaluates as the control loop does.
TEST_F(LegacyDeviceTest, CallbacksRebindingAndButtonsRunTogether) {
  make();
  setRecord(1.0f, true, 1);
  model->rate_10.value.set(true);
  std::atomic<int> records{0};
  model->record.get(LegacyDevice::kRecordReceived).connect([&] { ++records; });
  ASSERT_TRUE(model->openConnection());

  CVNHardware* const alpha = hardware("alpha");
  // The loop ends after 200 rounds or 20 s, whichever comes first, so a slow run under the
  // sanitizer still finishes.
  const auto until = Clock::now() + 20s;
  int round = 0;
  while (round < 200 && Clock::now() < until) {
    ++round;
    // An unbinding leaves the entry's stream; taking the stream again keeps
    // deliveries running into the rebinding.
    model->setHardware(round % 3 == 0 ? nullptr : alpha);
    // The rounds go in threes: round 3 unbinds, round 4 binds and takes the stream again, round 5
    // binds the same entry once more. The button intervals do not line up with this, so presses
    // meet both cases: reconnect at round 50 finds the node bound, at round 150 unbound.
    if (round % 3 == 1) model->subscribeApplication();
    if (round % 50 == 0) model->reconnect_button.value.set(true);
    if (round % 20 == 0) model->initiate_button.value.set(true);
    if (round % 20 == 10) model->abort_button.value.set(true);
    // Multiples of 7 alternate between odd and even, so enabled flips each time: false at 7, true
    // at 14. A delivered record then also changes the writable member and not just the read-only
    // ones.
    if (round % 7 == 0) setRecord(static_cast<float>(round), round % 2 == 0, round);
    model->onEvaluate();
    std::this_thread::sleep_for(2ms);
  }
  // The time limit may end the loop in an unbound round, so the node is bound again here. The
  // drain lets attempts still queued by the buttons finish before the connection is opened
  // directly.
  model->setHardware(alpha);
  drain();
  ASSERT_TRUE(model->openConnection());
  // Bound again, the node still gets both streams.
  const int records_before = records.load();
  // Both counts are taken after the connection is open, so only deliveries that arrive on the new
  // binding can satisfy the wait.
  const int status_before = model->status_calls.load();
  EXPECT_TRUE(test::wait_until(
      [&] { return records.load() > records_before && model->status_calls.load() > status_before; }, 10s))
      << records.load() << " records, " << model->status_calls.load() << " status calls";
}

}  // namespace
}  // namespace legacy_test
