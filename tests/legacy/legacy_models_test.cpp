// The BK790, BK730 and EV9100 nodes, bound by hand to their simulated
// instruments: the EV9100's record in its IOs, the BK730's own way of
// connecting its loop and boards, and the status of healthy instruments.

#include <future>

#include "LegacyFixture.h"
#include "LegacyLog.h"
#include "core/NodeFactory.h"
#include "core/TimerIO.h"
#include "legacy/BK730.h"
#include "legacy/BK790.h"
#include "legacy/EV9100.h"
#include "sim/legacy/LegacyEV9100.h"
#include "support/CapturedOutput.h"
#include "support/ClockedTest.h"

namespace legacy_test {
namespace {

using namespace std::chrono_literals;
using test::named;
using Lines = std::vector<std::string>;

inline const char* kModelsSystem = R"(<?xml version="1.0"?>
<cvn_system>
  <rpc_host/>
  <loop_controller name="loop" model="TEST-LOOP">
    <device name="bk790" model="BK790"/>
    <device name="ev9100" model="EV9100"/>
    <device name="bk730/boards/device" model="TEST-RECORDS"/>
  </loop_controller>
  <loop_controller name="bk730" model="BK730">
    <board name="bk730/boards/board_1" model="BK730-BOARD"/>
  </loop_controller>
</cvn_system>
)";

class LegacyModelsTest : public LegacyFixture {
 protected:
  void SetUp() override {
    xtime::now(xtime::cached_ns);
    ASSERT_NE(load(kModelsSystem), 0);
    for (auto* loop : system->GetLoops()) ASSERT_TRUE(loop->Start());
    ASSERT_TRUE(system->StartSystem());
    ASSERT_TRUE(test::wait_until([&] { return linkUp("bk790") && linkUp("bk730"); }));
  }
  void TearDown() override {
    board_1.reset();
    child.reset();
    boards.reset();
    bk730.reset();
    ev9100.reset();
    bk790.reset();
    top.reset();
    if (saved_clock_) TimerIO::clock.store(saved_clock_);
  }

  bool linkUp(const std::string& name) { return (hardware(name)->linkStatus.load() & CVNHardware::kLinkUp) != 0; }
  // The nodes under "top" as the demonstration places them, made after the
  // clock is chosen; none of them bound.
  void make() {
    top = std::make_unique<Component>(named(nullptr, "top"));
    bk790 = std::make_unique<::BK790>(named(top.get(), "bk790").set("label", "BK790"));
    ev9100 = std::make_unique<::EV9100>(named(top.get(), "ev9100"));
    bk730 = std::make_unique<::BK730>(named(top.get(), "bk730"));
    boards = std::make_unique<Component>(named(bk730.get(), "boards"));
    board_1 = std::make_unique<::BK790>(named(boards.get(), "board_1"));
    child = std::make_unique<::BK790>(named(boards.get(), "device"));
    top->init();
  }

  std::unique_ptr<Component> top;
  std::unique_ptr<::BK790> bk790;
  std::unique_ptr<::EV9100> ev9100;
  std::unique_ptr<::BK730> bk730;
  std::unique_ptr<Component> boards;
  std::unique_ptr<::BK790> board_1;
  std::unique_ptr<::BK790> child;

 private:
};

TEST_F(LegacyModelsTest, ModelsAreRegisteredAndTheEV9100HasItsInputs) {
  const std::pair<const char*, const char*> models[] = {{"bk790", "BK790"}, {"bk730", "BK730"}, {"ev9100", "EV9100"}};
  for (const auto& [element, key] : models) {
    for (const char* name : {element, key}) {
      std::unique_ptr<Node> node(NodeFactory::create(name, named("made")));
      ASSERT_NE(node, nullptr) << name;
      EXPECT_EQ(node->typeName(), key);
      EXPECT_NE(dynamic_cast<LegacyDevice*>(node.get()), nullptr);
    }
  }
  make();
  EXPECT_EQ(ev9100->in.getPath(), "/ev9100/in");
  EXPECT_EQ(ev9100->data_in.size(), 32u);
  for (unsigned i = 1; i <= 32; ++i) {
    auto* input = dynamic_cast<AnalogIO*>(ev9100->findPath("in/data_in/" + std::to_string(i)));
    ASSERT_NE(input, nullptr) << i;
    EXPECT_TRUE(input->readonly.get());
  }
  EXPECT_TRUE(ev9100->time.readonly.get());
  EXPECT_EQ(ev9100->findPath("in/time"), &ev9100->time);
  // The accessors answer the library's model class only.
  ev9100->setHardware(hardware("bk790"));
  bk790->setHardware(hardware("bk790"));
  bk730->setHardware(hardware("bk730"));
  EXPECT_EQ(ev9100->ev9100(), nullptr);
  EXPECT_EQ(bk790->bk790(), hardware("bk790"));
  EXPECT_EQ(bk730->bk730(), hardware("bk730"));
  ev9100->setHardware(hardware("ev9100"));
  EXPECT_EQ(ev9100->ev9100(), hardware("ev9100"));
}

TEST_F(LegacyModelsTest, TheEV9100SubscribesItsDataAtEveryAcquisitionAndShowsIt) {
  // The simulated instrument's inputs read the analog world.
  sim::LegacyEV9100::simulate(*instrument("ev9100"), {});
  instrument("ev9100")->setAcquisitionPeriodMs(20);
  for (int i = 1; i <= 32; ++i)
    machine->analog().setSource("ev9100/in" + std::to_string(i), std::make_shared<sim::ConstantSource>(i * 0.5 - 4));
  make();
  ev9100->rate_1000.value.set(true);  // the rate has no say over the data
  ev9100->setHardware(hardware("ev9100"));
  bench->clearCalls();
  EXPECT_TRUE(ev9100->openConnection());
  const Lines calls = bench->calls();
  const auto status = std::find(calls.begin(), calls.end(), "ev9100.Subscribe(ev9100, 121, -1)");
  ASSERT_NE(status, calls.end());
  ASSERT_NE(status + 1, calls.end());
  EXPECT_EQ(*(status + 1), "ev9100.Subscribe(ev9100, 160, 1)");
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const auto& c) { return c.rfind("ev9100.Subscribe(", 0) == 0; }), 2);

  ASSERT_TRUE(test::wait_until([&] {
    for (int i = 1; i <= 32; ++i)
      if (ev9100->data_in[i - 1].value.isUnset() || ev9100->data_in[i - 1].value.get() != i * 0.5 - 4) return false;
    return ev9100->time.value.get() > 0;
  }));
  // The acquisitions' time moves on.
  const double first = ev9100->time.value.get();
  ASSERT_TRUE(test::wait_until([&] { return ev9100->time.value.get() > first; }));
  // A source that moves shows in its input.
  machine->analog().setSource("ev9100/in7", std::make_shared<sim::ConstantSource>(12.25));
  ASSERT_TRUE(test::wait_until([&] { return ev9100->data_in[6].value.get() == 12.25; }));
}

TEST_F(LegacyModelsTest, AnEV9100RecordChangesOnlyWhatDiffers) {
  make();
  int changes_in1 = 0;
  int changes_time = 0;
  auto count_in1 = ev9100->data_in[0].get(EVENT_VALUE_CHANGED).connect([&] { ++changes_in1; });
  auto count_time = ev9100->time.get(EVENT_VALUE_CHANGED).connect([&] { ++changes_time; });

  // A null record: nothing posted.
  EXPECT_EQ(ev9100->ProcessData(nullptr), 0);
  drain(*ev9100);
  EXPECT_FALSE(ev9100->in.hasRecord());
  EXPECT_TRUE(ev9100->time.value.isUnset());

  ::EV9100::Record record{};
  for (int i = 0; i < 32; ++i) record.inputs[i] = 0.25f * static_cast<float>(i);
  record.time = 1.5f;
  EXPECT_EQ(ev9100->ProcessData(&record), 1);
  drain(*ev9100);
  EXPECT_DOUBLE_EQ(ev9100->data_in[31].value.get(), 7.75);
  EXPECT_DOUBLE_EQ(ev9100->time.value.get(), 1.5);
  std::vector<std::uint64_t> stamps;
  for (int i = 0; i < 32; ++i) stamps.push_back(ev9100->data_in[i].value.timestamp());
  const std::uint64_t time_stamp = ev9100->time.value.timestamp();
  EXPECT_EQ(changes_in1, 1);
  EXPECT_EQ(changes_time, 1);

  const struct {
    const char* what;
    float time;
    int changed_input;  // -1: none
  } cases[] = {
      {"the same inputs at a new time", 1.75f, -1},
      {"the same record again", 1.75f, -1},
      {"input 5 moved", 1.75f, 4},
  };
  std::uint64_t last_time_stamp = time_stamp;
  float last_time = 1.5f;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::this_thread::sleep_for(2ms);  // a change would carry a later stamp
    record.time = c.time;
    if (c.changed_input >= 0) record.inputs[c.changed_input] += 1.0f;
    ASSERT_EQ(ev9100->ProcessData(&record), 1);
    drain(*ev9100);
    for (int i = 0; i < 32; ++i) {
      if (i == c.changed_input) {
        EXPECT_GT(ev9100->data_in[i].value.timestamp(), stamps[i]);
        stamps[i] = ev9100->data_in[i].value.timestamp();
      } else {
        EXPECT_EQ(ev9100->data_in[i].value.timestamp(), stamps[i]) << "input " << i + 1;
      }
    }
    if (c.time != last_time)
      EXPECT_GT(ev9100->time.value.timestamp(), last_time_stamp);
    else
      EXPECT_EQ(ev9100->time.value.timestamp(), last_time_stamp);
    last_time_stamp = ev9100->time.value.timestamp();
    last_time = c.time;
  }
  EXPECT_DOUBLE_EQ(ev9100->data_in[4].value.get(), 2.0);
  EXPECT_EQ(changes_in1, 1);
  EXPECT_EQ(changes_time, 2);
  count_in1();
  count_time();
}

TEST_F(LegacyModelsTest, TheBK790ConnectsAsTheCommonDeviceAndForwardsItsCallbacks) {
  make();
  bk790->setHardware(hardware("bk790"));
  bench->clearCalls();
  EXPECT_TRUE(bk790->openConnection());
  EXPECT_EQ(bench->calls(), (Lines{"bk790.Announce()", "bk790.Subscribe(bk790, 121, -1)",
                                   "bk790.setApplicationSubscriber(application)", "bk790.AddHostToUpdateList()"}));
  // Status and messages of the instrument reach the node.
  LegacyLog log;
  instrument("bk790")->postEvent(1, "self test passed");
  instrument("bk790")->postEvent(0, "fan stalled");
  ASSERT_TRUE(test::wait_until([&] { return bk790->status_state.value.get() == 1; }));
  ASSERT_TRUE(test::wait_until([&] { return bk790->state.value.get() == "ready"; }));
  ASSERT_TRUE(log.waitFor("Error: [BK790] fan stalled"));
  EXPECT_TRUE(test::in_order(log.lines(), {"[BK790] self test passed", "Error: [BK790] fan stalled"}));
  EXPECT_TRUE(bk790->ProcessTimesliceDatabase(nullptr));
}

TEST_F(LegacyModelsTest, HealthyBK790AndEV9100ShowReadyAndAreNotReconnected) {
  useManualClock();
  make();
  for (LegacyDevice* node : std::initializer_list<LegacyDevice*>{bk790.get(), ev9100.get()}) {
    node->setHardware(hardware(node->getName()));
    ASSERT_TRUE(node->openConnection());
  }
  const std::size_t announced = countCalls("bk790.Announce()") + countCalls("ev9100.Announce()");
  EXPECT_EQ(announced, 2u);
  // Half a minute of evaluations.
  expectStayReady(*top, {bk790.get(), ev9100.get()}, 60, 0.5);
  EXPECT_EQ(countCalls("bk790.Announce()") + countCalls("ev9100.Announce()"), announced);
  EXPECT_EQ(countCalls("bk790.PrepareDisconnect()") + countCalls("ev9100.PrepareDisconnect()"), 0u);
}

TEST_F(LegacyModelsTest, TheBK730ConnectsItsLoopAndItsBoardsInItsOwnOrder) {
  make();
  bk730->setHardware(hardware("bk730"));
  board_1->setHardware(hardware("bk730/boards/board_1"));
  child->setHardware(hardware("bk730/boards/device"));  // no board: no "CONN"
  bench->clearCalls();
  {
    test::CapturedOutput output;
    EXPECT_TRUE(bk730->openConnection());
    EXPECT_EQ(output.messages(), (Lines{"1", "CONN"}));
  }
  EXPECT_EQ(bench->calls(), (Lines{"bk730.IsHostMode()", "bk730.SetHostMode(1)", "bk730.Connect()",
                                   "bk730/boards/board_1.Connect()",
                                   "bk730/boards/board_1.setApplicationSubscriber(application)",
                                   "bk730.EnableFastUpdate(true, 0, 2)", "bk730.Connect()"}));
  EXPECT_EQ(instrument("bk730")->setting("host mode"), 1);
  EXPECT_EQ(instrument("bk730")->setting("fast update"), 1);
  EXPECT_EQ(instrument("bk730")->setting("fast update divider"), 2);
  EXPECT_FALSE(bk730->isConnecting());

  // In host mode already: the setter is not called again.
  bench->clearCalls();
  EXPECT_TRUE(bk730->openConnection());
  EXPECT_EQ(countCalls("bk730.SetHostMode(1)"), 0u);
  EXPECT_EQ(countCalls("bk730.Connect()"), 2u);

  // An unbound BK730: true, nothing called.
  bk730->setHardware(nullptr);
  bench->clearCalls();
  EXPECT_TRUE(bk730->openConnection());
  EXPECT_TRUE(bench->calls().empty());
}

TEST_F(LegacyModelsTest, ABK730ThatCannotReachItsLoopLogsBothConnects) {
  make();
  bk730->setHardware(hardware("bk730"));
  instrument("bk730")->faults().fail("Connect", 9, "loop open");
  test::CapturedOutput output;
  EXPECT_TRUE(bk730->openConnection());
  const Lines messages = output.messages();
  const std::string failure = "Error: Could not connect to BK730 bk730 (9) loop open";
  EXPECT_EQ(std::count(messages.begin(), messages.end(), failure), 2) << ::testing::PrintToString(messages);
  EXPECT_EQ(countCalls("bk730.EnableFastUpdate(true, 0, 2)"), 1u);
}

TEST_F(LegacyModelsTest, ABK730KeepsBeingReconnectedAfterItsLinkCameBack) {
  useManualClock();
  make();
  bk730->setHardware(hardware("bk730"));
  board_1->setHardware(hardware("bk730/boards/board_1"));
  top->evaluate();
  EXPECT_EQ(bk730->state.value.get(), "disconnected");  // a loop controller has no status stream

  instrument("bk730")->setLinkUp(false);
  ASSERT_TRUE(test::wait_until([&] { return !linkUp("bk730"); }));
  bench->clearCalls();
  test::CapturedOutput output;
  auto attempts = [&] { return countCalls("bk730.EnableFastUpdate(true, 0, 2)"); };
  std::vector<double> at;
  for (double t = 0.25; t <= 40 && at.size() < 3; t += 0.25) {
    advance(0.25);
    top->evaluate();
    drain(*bk730);
    if (attempts() > at.size()) {
      at.push_back(t);
      // The first attempt finds the link down; it is back for the others.
      if (at.size() == 1) {
        instrument("bk730")->setLinkUp(true);
        ASSERT_TRUE(test::wait_until([&] { return linkUp("bk730"); }));
      }
    }
  }
  ASSERT_EQ(at.size(), 3u);
  EXPECT_NEAR(at[0], 13.0, 0.3);
  EXPECT_NEAR(at[1] - at[0], 10.0, 0.3);
  EXPECT_NEAR(at[2] - at[1], 10.0, 0.3);
  EXPECT_FALSE(bk730->isConnecting());
  const Lines messages = output.messages();
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "CONN"), 3);
  EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                          [](const auto& m) { return m.rfind("Error: Could not connect to BK730 bk730 (2) ", 0) == 0; }),
            2);
}

}  // namespace
}  // namespace legacy_test
