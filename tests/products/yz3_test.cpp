// The interlock tester on the simulated AM335x, wired to the equipment
// model of the simulated banks: its start pass (pads, directions, start
// levels) and start-up trip, the poll's agreement check and the blinking
// indicator, the interrupt test passing and failing on the equipment's
// faults, both service threads running together, and its pages.
#include "products/YZ3.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/post.hpp>

#include "core/NodeFactory.h"
#include "formats/HTML.h"
#include "sim/GpioBank.h"
#include "sim/InterlockEquipment.h"
#include "sim/PruSubsystem.h"
#include "support/ClockedTest.h"
#include "support/DeviceRoot.h"
#include "support/HtmlElements.h"
#include "support/SimulatedBoard.h"
#include "support/StopAndDestroy.h"
#include "support/TestRoot.h"
#include "support/WaitUntil.h"

namespace {

using namespace std::chrono_literals;
using Write = sim::PhysicalMemory::Write;
using SteadyClock = std::chrono::steady_clock;

// One GPIO line by its place on the board: the number of the bank, which bank() turns into the
// simulated model, and the channel within that bank.
struct Yz3TestLine {
  unsigned bank, channel;
};
// Index i belongs to loop i + 1: loop 1 reads its interlock on bank 2 channel 3 and is tripped
// through bank 1 channel 12. The two tables wire the equipment model, so the product has to drive
// and read these very lines for a loop to respond.
constexpr Yz3TestLine kYz3TestInterlocks[8] = {{2, 3}, {1, 30}, {3, 19}, {3, 21}, {3, 16}, {3, 17}, {3, 18}, {0, 20}};
constexpr Yz3TestLine kYz3TestOutputs[8] = {{1, 12}, {2, 24}, {0, 26}, {1, 13}, {0, 27}, {2, 1}, {1, 17}, {0, 11}};

// Time source for the equipment model, in nanoseconds. It is the same steady clock the tests time
// with, so a lag of 150'000'000 given to the model is 150 ms of real waiting in the product.
std::uint64_t yz3_steady_ns() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now().time_since_epoch()).count());
}

// Fixture holding the simulated board, the equipment wired to its banks and the product under
// test. The equipment keeps pointers into the banks of the simulated board, so it has to go before
// the board does; TearDown() sees to that.
struct Yz3Board : test::ClockedTest {
  test::DeviceRoot device;
  test::SimulatedBoard simulated;
  test::TestRoot root;
  std::unique_ptr<sim::InterlockEquipment> equipment;
  std::unique_ptr<YZ3> product;

  // Prepares what the product finds at its start: an image and a data file of four zero bytes for
  // both PRUs, and the equipment on its lines. The product itself is left to build() or make(), so
  // a test can still set a fault or a configuration first.
  void SetUp() override {
    test::ClockedTest::SetUp();
    for (const char* name : {"zek6_pru0", "zek6_pru1"}) {
      device.write(std::string("/root/bin/") + name + "_app.bin", sim::PruSubsystem::stubImage(name));
      device.write(std::string("/root/bin/") + name + "_data.bin", std::string(4, '\0'));
    }
    // The flag is static and outlives a product, so a mismatch left by an earlier test in the same
    // process would otherwise carry over into this one.
    YZ3::mismatch_pending.store(false);
    sim::InterlockEquipment::Wiring wiring;
    for (std::size_t i = 0; i < 8; ++i) {
      wiring.test_outputs[i] = {&bank(kYz3TestOutputs[i].bank), kYz3TestOutputs[i].channel};
      wiring.interlocks[i] = {&bank(kYz3TestInterlocks[i].bank), kYz3TestInterlocks[i].channel};
    }
    // The summary line is the one the product knows as expected_line, gpio_1[31]. Its level is the
    // status the equipment reports, to be compared with the status measured from the eight
    // interlocks.
    wiring.summary = {&bank(1), 31};
    // The product's waits are real ones: so is the equipment's time.
    equipment = std::make_unique<sim::InterlockEquipment>(wiring, yz3_steady_ns);
  }
  // The product goes first, while the banks and the equipment that its threads may still be using
  // exist. Only then are the equipment and the base fixture taken down.
  void TearDown() override {
    test::stop_and_destroy(product, &root.async);
    equipment.reset();
    test::ClockedTest::TearDown();
  }
  // Looks the model up by name, 2 giving "gpio2", and dereferences the result without a check, so
  // the number has to be that of a bank the board has. The tests use 0 to 3.
  sim::GpioBank& bank(unsigned number) {
    return *simulated->memory().model<sim::GpioBank>("gpio" + std::to_string(number));
  }
  // The services stay paused unless asked for: the test polls by hand.
  void build(bool services = false) {
    // Constructs the product without starting it. The two services are switched off in the
    // configuration tree, which is complete before the constructor sees it, so a test that polls
    // by hand has no second poller to compete with.
    VTree tree;
    tree.setParent(&root);
    tree.set("name", "yz3");
    if (!services) tree.set("gpio_poll/enabled/value", "false").set("indicator_update/enabled/value", "false");
    product = std::make_unique<YZ3>(tree);
  }
  // Builds the product and runs its start in one call. The start pass test calls build() and the
  // separate init steps instead, because it has to look at the board between them.
  void make(bool services = false) {
    build(services);
    product->init();
  }
  // Test output n as the bank drives it.
  bool outputHigh(std::size_t n) {
    // n counts from 1 like the loops, the table from 0: output 5 is entry 4, bank 0 channel 27.
    const Yz3TestLine& line = kYz3TestOutputs[n - 1];
    // The level alone would not do, since a line that is still an input can be high from outside.
    // Both conditions together mean that the product itself drives it high.
    return bank(line.bank).outputEnabled(line.channel) && bank(line.bank).level(line.channel);
  }
  bool allOutputsHigh() {
    for (std::size_t n = 1; n <= 8; ++n)
      if (!outputHigh(n)) return false;
    return true;
  }
  // Not the opposite of allOutputsHigh(): with some outputs high and some low, this is true and
  // the other false. "At rest" is therefore checked as no output high, and "tripped" as all of
  // them high.
  bool anyOutputHigh() {
    for (std::size_t n = 1; n <= 8; ++n)
      if (outputHigh(n)) return true;
    return false;
  }
  // Reads the indicator at the pin, bank 2 channel 4, and not from the product's field, so a
  // command that did not reach the bank would show.
  bool indicatorHigh() { return bank(2).outputEnabled(4) && bank(2).level(4); }
};

TEST_F(Yz3Board, TheStartPassSetsPadsDirectionsAndLevelsThenTripsEveryInterlockFor3s) {
  build();
  for (const char* name : {"yz3", "YZ3"}) EXPECT_TRUE(NodeFactory::has(name)) << name;
  product->init0();
  // Drops the writes of init0(), so that the pad sequence searched for below has to come from
  // init1().
  simulated->memory().clearWriteLog();
  product->init1();

  // The expected writes are four bytes wide: eight pads with 0x2F, then one with 0x37, then nine
  // more with 0x2F, eighteen in all.
  std::vector<Write> expected;
  for (std::uint32_t pad : {0x44E10998, 0x44E1099C, 0x44E109A0, 0x44E109A4, 0x44E109A8, 0x44E109AC, 0x44E10880,
                            0x44E10884})
    expected.push_back({pad, 4, 0x2F});
  expected.push_back({0x44E10898, 4, 0x37});
  for (std::uint32_t pad : {0x44E10830, 0x44E10894, 0x44E10834, 0x44E10828, 0x44E1088C, 0x44E1082C, 0x44E108DC,
                            0x44E10844, 0x44E108E8})
    expected.push_back({pad, 4, 0x2F});
  std::vector<Write> pads;
  // Keeps the writes from 0x44E10800 up to 0x44E109FF. The search then wants the eighteen as one
  // unbroken run among them: other pad writes may come before or after but not in between, while
  // writes outside this range do not matter.
  for (const Write& w : simulated->memory().writeLog())
    if (w.physical >= 0x44E10800 && w.physical < 0x44E10A00) pads.push_back(w);
  EXPECT_NE(std::search(pads.begin(), pads.end(), expected.begin(), expected.end()), pads.end())
      << "the eighteen pads in their order";

  // The state between init1() and the trip: the test outputs are already driven but low, so no
  // loop is opened yet, and the interlock lines are inputs.
  for (std::size_t i = 0; i < 8; ++i) {
    EXPECT_TRUE(product->test_outputs[i]->output_enable.value.get()) << i;
    EXPECT_FALSE(product->test_outputs[i]->command.value.get()) << i;
    EXPECT_FALSE(product->interlock_inputs[i]->output_enable.value.get()) << i;
  }
  EXPECT_FALSE(product->expected_line.output_enable.value.get());
  EXPECT_TRUE(product->indicator_line.output_enable.value.get());
  EXPECT_TRUE(product->indicator_line.command.value.get());
  // Comparing addresses shows that the named lines are the bank's own channel objects and not
  // copies, so a change through either name acts on the same line.
  EXPECT_EQ(&product->expected_line, &product->gpio_1[31]);
  EXPECT_EQ(&product->indicator_line, &product->gpio_2[4]);
  EXPECT_EQ(&product->ready_line, &product->gpio_0[8]);

  // The order of the directions. The board's own pass already runs this
  // one (the operation is virtual), so the pass after it changes only the
  // lines the board turns back into inputs and cannot show the order: it is
  // read from one more run with the nine lines made inputs first.
  const std::vector<std::pair<unsigned, unsigned>> turned_on = {{0, 26}, {0, 27}, {0, 11}, {1, 12}, {1, 13},
                                                                 {1, 17}, {2, 4},   {2, 1},  {2, 24}};
  // Collects the lines as they become outputs: the eight test outputs and the indicator (2, 4).
  std::vector<std::pair<unsigned, unsigned>> outputs;
  GPIOModule* banks[] = {&product->gpio_0, &product->gpio_1, &product->gpio_2, &product->gpio_3};
  std::vector<Disconnector> order_watch;
  for (const auto& [b, c] : turned_on) {
    DigitalIO& enable = (*banks[b])[c].output_enable;
    // Made an input before the listener is connected, so this change is not recorded, while
    // resetOutputs() turning the line on again is a real change that raises the event.
    enable.value.set(false);
    // The bindings are copied with b = b and c = c because C++17 does not let a lambda capture
    // structured bindings by name. enable refers to the product's own field, so the reference
    // stays good after this turn of the loop.
    order_watch.push_back(enable.value.get(EVENT_VALUE_CHANGED).connect([&outputs, &enable, b = b, c = c] {
      if (enable.value.get()) outputs.emplace_back(b, c);
    }));
  }
  product->resetOutputs();
  // Ends the recording here, so direction changes later in the start cannot add to the list.
  for (const Disconnector& disconnect : order_watch) disconnect();
  EXPECT_EQ(outputs, turned_on);

  // The trip, timed from the commands' changes on the start thread.
  std::vector<std::pair<bool, SteadyClock::time_point>> first_output;
  // Records value and time at each change of test output 1. One trip gives two entries, high and
  // then low, and the distance between them is how long the trip lasted.
  product->test_outputs[0]->command.value.get(EVENT_VALUE_CHANGED).connect([&] {
    first_output.emplace_back(product->test_outputs[0]->command.value.get(), SteadyClock::now());
  });
  std::atomic<bool> tripped{false};
  // The start calls below keep this thread busy for the whole trip, so a second thread has to look
  // at the pins meanwhile. It gives up after 10 s, and the outputs are then read once more so that
  // a timeout leaves tripped false.
  std::thread watcher([&] {
    test::wait_until([&] { return allOutputsHigh() && !indicatorHigh(); }, 10s);
    tripped.store(allOutputsHigh());
  });
  product->init2();
  product->init3();
  watcher.join();
  EXPECT_TRUE(tripped.load()) << "all eight test outputs high, the indicator low";
  ASSERT_EQ(first_output.size(), 2u);
  EXPECT_TRUE(first_output[0].first);
  EXPECT_FALSE(first_output[1].first);
  // Only a lower bound is checked, so a busy machine that stretches the trip does not fail the
  // test.
  EXPECT_GE(first_output[1].second - first_output[0].second, 3000ms);
  EXPECT_FALSE(anyOutputHigh());
  EXPECT_TRUE(indicatorHigh());
  EXPECT_EQ(product->label.get(), "YZ3");
  EXPECT_EQ(product->detail.get(), "YZ3 Demonstration");
  EXPECT_EQ(product->test_status.value.get(), "Null");
  EXPECT_EQ(product->test_status.color.get(), "white");
  // The start-up trip is not an interrupt test: the state stays unset until a run is started,
  // which the test with both services relies on to see its run begin.
  EXPECT_TRUE(product->test_state.value.isUnset());
}

TEST_F(Yz3Board, TwoDisagreeingPollsFlagAMismatchAndTheIndicatorBlinksUntilOneAgrees) {
  make();
  product->poll();
  EXPECT_TRUE(product->measured_status.value.get());
  EXPECT_TRUE(product->expected_status.value.get());
  EXPECT_EQ(product->expected_status.color.get(), "green");
  EXPECT_FALSE(product->isMismatchFlagged());
  EXPECT_TRUE(indicatorHigh()) << "agreeing on true";
  EXPECT_TRUE(bank(0).outputEnabled(8) && bank(0).level(8)) << "the ready line";

  // Loop 2 open while the summary line sticks high: they disagree.
  equipment->setSummaryStuck(true);
  // A test output driven high opens its loop. Index 1 is loop 2, so its interlock goes low and the
  // measured status false, while the stuck summary still says true.
  product->test_outputs[1]->command.value.set(true);
  product->poll();
  EXPECT_FALSE(product->measured_status.value.get());
  EXPECT_EQ(product->measured_status.color.get(), "red");
  EXPECT_FALSE(product->interlock[1].value.get());
  EXPECT_EQ(product->interlock[1].color.get(), "red");
  EXPECT_EQ(product->interlock[0].color.get(), "green");
  EXPECT_FALSE(product->isMismatchFlagged()) << "one poll is not enough";
  product->stepIndicator();
  EXPECT_TRUE(indicatorHigh()) << "no blinking yet";
  // One agreeing poll between two that disagree starts the count again.
  equipment->setSummaryStuck(std::nullopt);
  // Loop 2 is still open, but the released summary now says so too, and the two agree on false.
  // The count of disagreeing polls runs 1 (above), 0 (here), 1, 2, and the flag comes with the 2.
  product->poll();
  equipment->setSummaryStuck(true);
  product->poll();
  EXPECT_FALSE(product->isMismatchFlagged());
  product->poll();
  EXPECT_TRUE(product->isMismatchFlagged());
  std::vector<bool> levels;
  // Four steps give three comparisons. Whether the first step shows high or low is left open; what
  // counts is that neighbours differ.
  for (int step = 0; step < 4; ++step) {
    product->stepIndicator();
    levels.push_back(indicatorHigh());
  }
  for (std::size_t i = 1; i < levels.size(); ++i) EXPECT_NE(levels[i], levels[i - 1]) << "each step inverts it";

  // Agreement on false: the flag goes, the indicator shows false and stays.
  equipment->setSummaryStuck(std::nullopt);
  // One agreeing poll is enough to clear the flag, where it took two in a row to set it. The poll
  // also writes the agreed status to the indicator, so the blinking cannot leave it at a wrong
  // level.
  product->poll();
  EXPECT_FALSE(product->isMismatchFlagged());
  EXPECT_FALSE(product->expected_status.value.get());
  EXPECT_FALSE(indicatorHigh());
  product->stepIndicator();
  EXPECT_FALSE(indicatorHigh());
  product->test_outputs[1]->command.value.set(false);
  // Closing the loop brings both statuses back to true, and the poll alone sets the indicator
  // high, without a stepIndicator().
  product->poll();
  EXPECT_TRUE(indicatorHigh());
}

// The services are off, so the run itself has to read the interlocks: the changes recorded below
// come from within runInterruptTest(), which returns when the run is over.
TEST_F(Yz3Board, AnInterruptTestTripsEachLoopInTurnAndPasses) {
  make();
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> statuses;
  // The colour is read inside the change event of the text, so it has to be right already when the
  // text changes. A colour set afterwards would show up here as the one before.
  product->test_status.value.get(EVENT_VALUE_CHANGED).connect([&] {
    std::lock_guard<std::mutex> lock(mutex);
    statuses.emplace_back(product->test_status.value.get(), product->test_status.color.get());
  });
  std::vector<std::size_t> tripped;
  for (std::size_t i = 0; i < 8; ++i) {
    StateIO<bool>& io = product->interlock[i];
    // Notes a loop when its interlock falls and ignores its return to true, so a loop that tripped
    // twice or out of turn would spoil the list.
    io.value.get(EVENT_VALUE_CHANGED).connect([&, i] {
      if (!io.value.get()) tripped.push_back(i + 1);
    });
  }
  const auto start = SteadyClock::now();
  product->runInterruptTest();
  // At least 1600 ms for eight loops, or 200 ms a loop on average.
  EXPECT_GE(SteadyClock::now() - start, 1600ms);
  // State 1 stands for a passed run and 2 for a failed one; 0 is the state at the start of a run.
  EXPECT_EQ(product->test_state.value.get(), 1);
  EXPECT_EQ(statuses, (std::vector<std::pair<std::string, std::string>>{{"progress", "orange"}, {"passed", "green"}}));
  EXPECT_EQ(tripped, (std::vector<std::size_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_FALSE(anyOutputHigh());
  EXPECT_FALSE(product->isMismatchFlagged());
}

// Runs the test once for each fault on the same product. A failed run leaves all the outputs high,
// so the next one begins from there and has to lower them before a rise can be recorded.
TEST_F(Yz3Board, TheEquipmentsFaultsFailTheTestAtTheirLoop) {
  make();
  // The test outputs switched high, in order, during one run.
  std::vector<std::size_t> switched;
  for (std::size_t i = 0; i < 8; ++i) {
    DigitalIO& command = product->test_outputs[i]->command;
    command.value.get(EVENT_VALUE_CHANGED).connect([&, i] {
      if (command.value.get()) switched.push_back(i + 1);
    });
  }
  // apply puts the fault on with true and takes it off with false. The list holds the outputs
  // expected to rise first, before the failure switches on the rest.
  struct Fault {
    const char* name;
    std::function<void(sim::InterlockEquipment&, bool)> apply;
    std::vector<std::size_t> switched_before_failing;
  };
  const std::vector<std::size_t> all = {1, 2, 3, 4, 5, 6, 7, 8};
  // A broken loop 3 lets loops 1 and 2 pass and fails when output 3 has no effect. A summary stuck
  // low already disagrees with closed loops, so no output need be switched. One stuck high, or 150
  // ms late, does not follow the opening of loop 1 in time.
  const std::vector<Fault> faults = {
      {"broken loop 3", [](sim::InterlockEquipment& e, bool on) { e.setBroken(3, on); }, {1, 2, 3}},
      {"summary stuck low",
       [](sim::InterlockEquipment& e, bool on) { e.setSummaryStuck(on ? std::optional<bool>(false) : std::nullopt); },
       {}},
      {"summary stuck high",
       [](sim::InterlockEquipment& e, bool on) { e.setSummaryStuck(on ? std::optional<bool>(true) : std::nullopt); },
       {1}},
      {"summary 150 ms late", [](sim::InterlockEquipment& e, bool on) { e.setSummaryLagNs(on ? 150'000'000 : 0); }, {1}},
  };
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.name);
    fault.apply(*equipment, true);
    switched.clear();
    product->runInterruptTest();
    EXPECT_EQ(product->test_state.value.get(), 2);
    EXPECT_EQ(product->test_status.value.get(), "failed");
    EXPECT_EQ(product->test_status.color.get(), "red");
    EXPECT_TRUE(allOutputsHigh());
    // A failure flags the mismatch directly, without waiting for two disagreeing polls; the
    // services are off and nothing here calls poll().
    EXPECT_TRUE(product->isMismatchFlagged());
    // The last run switches every output high at its failure.
    ASSERT_GE(switched.size(), fault.switched_before_failing.size());
    EXPECT_EQ(std::vector<std::size_t>(switched.begin(), switched.begin() + fault.switched_before_failing.size()),
              fault.switched_before_failing);
    fault.apply(*equipment, false);
    // The summary shows the inputs again (a late one catches up).
    ASSERT_TRUE(test::wait_until([&] {
      // The summary should be high exactly when all loops are. Without this wait the next fault,
      // or the poll after the loop, could start with a disagreement left from the one before.
      bool all_high = true;
      for (std::size_t loop = 1; loop <= sim::InterlockEquipment::kLoops; ++loop) all_high = all_high && equipment->interlockLevel(loop);
      return equipment->summaryLevel() == all_high;
    }, 5s));
  }

  // A poll that sees agreement ends the blinking; the outputs stay high
  // until a user switches one or a test passes.
  product->poll();
  EXPECT_FALSE(product->isMismatchFlagged());
  EXPECT_TRUE(allOutputsHigh());
  // A user's change to one output holds: the next poll neither raises output 5 again nor lowers
  // its neighbours.
  product->test_outputs[4]->command.value.set(false);
  product->poll();
  EXPECT_FALSE(outputHigh(5));
  EXPECT_TRUE(outputHigh(4));
  // With the faults gone a run passes although most outputs were high at its start, and it leaves
  // them all low.
  product->runInterruptTest();
  EXPECT_EQ(product->test_state.value.get(), 1);
  EXPECT_EQ(product->test_status.value.get(), "passed");
  EXPECT_FALSE(anyOutputHigh());
}

// Both service threads against a broken loop, the button pressed from
// another thread: the poll, the test and the indicator step meet on the
// indicator line (also a race check under the thread sanitizer).
TEST_F(Yz3Board, BothServicesRunTheTestAndTheBlinkingTogether) {
  // Loop 5 makes the run end as failed, which leaves the outputs high and the loops open. The
  // blinking part below needs that state.
  equipment->setBroken(5, true);
  make(true);
  // The callbacks run on the service threads while this thread reads what they collect, so runs
  // and toggles are touched under this lock.
  std::mutex mutex;
  int runs = 0;
  std::vector<SteadyClock::time_point> toggles;
  // A run sets the state to 0 when it begins, so counting the changes to 0 counts the runs.
  product->test_state.value.get(EVENT_VALUE_CHANGED).connect([&] {
    std::lock_guard<std::mutex> lock(mutex);
    if (product->test_state.value.get() == 0) ++runs;
  });
  product->indicator_line.command.value.get(EVENT_VALUE_CHANGED).connect([&] {
    std::lock_guard<std::mutex> lock(mutex);
    toggles.push_back(SteadyClock::now());
  });
  product->test_button.value.set(true);
  // Waits until the run has really begun; a second press before that would not be one made during
  // a run.
  ASSERT_TRUE(test::wait_until([&] { return !product->test_state.value.isUnset(); }, 10s));
  // A press while the test runs queues nothing.
  product->test_button.value.set(true);
  ASSERT_TRUE(test::wait_until([&] { return product->test_state.value.get() == 2; }, 20s));
  // A run the second press queued would be on the poll's thread before this.
  std::atomic<bool> drained{false};
  boost::asio::post(product->gpio_poll.ioContext(), [&] { drained = true; });
  ASSERT_TRUE(test::wait_until([&] { return drained.load(); }, 20s));
  {
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(runs, 1);
  }
  EXPECT_EQ(product->test_status.value.get(), "failed");
  EXPECT_TRUE(allOutputsHigh());

  // A summary stuck high disagrees with the open loops for good: blinking.
  equipment->setSummaryStuck(true);
  ASSERT_TRUE(test::wait_until([&] { return product->isMismatchFlagged(); }, 10s));
  {
    std::lock_guard<std::mutex> lock(mutex);
    // Forgets the changes made by the start, the test and the polls, so that the intervals
    // measured below belong to the blinking.
    toggles.clear();
  }
  ASSERT_TRUE(test::wait_until(
      [&] {
        std::lock_guard<std::mutex> lock(mutex);
        return toggles.size() >= 4;
      },
      20s));
  {
    std::lock_guard<std::mutex> lock(mutex);
    // Four changes give at least three intervals. The bound is a lower one only: a loaded machine
    // may blink more slowly, but two writers toggling the line in turn would come closer together
    // than 240 ms.
    for (std::size_t i = 1; i < toggles.size(); ++i) EXPECT_GE(toggles[i] - toggles[i - 1], 240ms) << i;
  }
  // Agreement again: the indicator shows the common status (false) and stays.
  equipment->setSummaryStuck(std::nullopt);
  // The flag and the pin are waited for together, since this thread may look between the poll
  // clearing the one and setting the other.
  ASSERT_TRUE(test::wait_until([&] { return !product->isMismatchFlagged() && !indicatorHigh(); }, 10s));
  // Two more steps of the indicator's service leave it as it is.
  std::atomic<int> steps{0};
  product->indicator_update.get(Service::EVENT_PROCESS).connect([&] { ++steps; });
  // The first event counted may belong to a step already under way when the listener was
  // connected; the third shows that two further ones have followed.
  ASSERT_TRUE(test::wait_until([&] { return steps.load() >= 3; }, 10s));
  EXPECT_FALSE(indicatorHigh());
  EXPECT_FALSE(product->measured_status.value.get());
}

// Needs the constructed product alone: build() without a start is enough to render its pages.
TEST_F(Yz3Board, ThePagesShowTheStatusTheInterlocksAndTheTest) {
  build();
  HTML value("div");
  product->renderValueHTML(value);
  EXPECT_EQ(value.childCount(), 0u);

  HTML links("div");
  product->renderLinksHTML(links);
  ASSERT_GE(links.childCount(), 1u);
  const HTML& plot = links.child(0);
  EXPECT_EQ(test::attr(plot, "path"), "/yz3/plot");
  EXPECT_EQ(test::attr(plot, "icon"), "timeline-line-chart");
  EXPECT_EQ(test::attr(plot, "label"), "Time Series Plot");
  std::vector<std::string> legends;
  for (const HTML* legend : test::all(plot, "legend")) legends.push_back(legend->text());
  EXPECT_EQ(legends, (std::vector<std::string>{"System Status", "Interlock Status", "Interrupt Test", "Test All"}));
  const std::vector<std::string> paths = test::paths_of(plot);
  // Positions in one vector can be compared, so the checks below read as "stands earlier on the
  // page". A path that is not there gives end().
  const auto at = [&paths](const std::string& path) { return std::find(paths.begin(), paths.end(), path); };
  EXPECT_LT(at("/yz3/expected_status"), at("/yz3/measured_status"));
  EXPECT_LT(at("/yz3/interlock_1"), at("/yz3/interlock_8"));
  EXPECT_LT(at("/yz3/test_button"), at("/yz3/test_status"));
  // gpio_1/12 is the command of test output 1, so the outputs are plotted after the button and the
  // status of the test.
  EXPECT_LT(at("/yz3/test_status"), at("/yz3/gpio_1/12/command"));
  EXPECT_NE(at("/yz3/gpio_0/11/command"), paths.end()) << "test output 8";
  const std::string written = test::written(plot);
  EXPECT_NE(written.find("Test 8"), std::string::npos);
  EXPECT_EQ(written.find("Double Histogram"), std::string::npos);
  EXPECT_EQ(test::written(links).find("Double Histogram"), std::string::npos) << "the device's own links only";

  HTML configuration("div");
  product->renderConfigurationHTML(configuration);
  const std::string page = test::written(configuration);
  EXPECT_NE(page.find("Digital Inputs and Outputs"), std::string::npos);
  // find() gives offsets into the written page, and a smaller one means the part is rendered
  // earlier.
  EXPECT_LT(page.find("/yz3/fr1"), page.find("/yz3/ft1"));
  EXPECT_LT(page.find("/yz3/digital_expansion"), page.find("/yz3/relay_a"));
  EXPECT_LT(page.find("/yz3/relay_a"), page.find("/yz3/relay_b"));
  EXPECT_EQ(page.find("256 Input Array"), std::string::npos);
}

}  // namespace
