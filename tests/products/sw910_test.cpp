/*
 * Checks the SW910 product on a simulated AM572x: the tests build it under a test root, call
 * init() where the rings or relays are needed, and then look at three places where its work shows.
 * Those are the node tree, the log of register writes with the GPIO banks, and the ring block in
 * the shared RAM of the second PRU subsystem. Construction and init() are separate stages, as the
 * board lines and pads are written in the first and the ring block in the second. Several tests
 * fill the block or limit the memory pool between the two. The later tests set the watchdog status
 * by hand and follow its effect on the relays, the reset line and the poll cycle.
 */
#include "products/SW910.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#include "core/NodeFactory.h"
#include "formats/HTML.h"
#include "products/FiberSlave.h"
#include "support/CapturedOutput.h"
#include "support/ClockedTest.h"
#include "support/DeviceRoot.h"
#include "support/SimulatedBoard.h"
#include "support/StubFirmware.h"
#include "support/TestRoot.h"
#include "support/WaitUntil.h"
#include "sim/GpioBank.h"

namespace {

// Members are destroyed in reverse order, so the root goes before the board whose memory its nodes
// use. A product declared inside a test goes earlier still, before TearDown() runs.
struct SW910Test : test::ClockedTest {
  test::DeviceRoot device;
  test::SimulatedBoard board{sim::Profile::kAm572xMachine};
  test::TestRoot root;

  // The three firmware files are put in place before a test builds the product, whose constructor
  // names them as the ones to install.
  void SetUp() override {
    ClockedTest::SetUp();
    test::install_stub_firmware(device, {"sw910_watchdog", "sw910_pru0", "sw910_pru1"});
  }
  // Stops and joins the root's asynchronous work before the base class takes down the clock, so
  // that no late task runs into a fixture that is half gone.
  void TearDown() override {
    root.async.stop();
    root.async.join();
    ClockedTest::TearDown();
  }
  // The start of the shared RAM, 0x10000 above the subsystem's base and 32 KiB long. The offsets
  // in the tests count from here and must stay below 0x8000.
  std::uint8_t* shared() { return board->memory().host(0x4B280000 + 0x10000, 0x8000); }
  std::uint32_t word(std::uint32_t offset) {
    // The read is atomic because other threads may use the same memory. The offset must be a
    // multiple of 4, as atomic_ref demands an aligned object; half() below needs a multiple of 2.
    return std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(shared() + offset)).load();
  }
  std::uint16_t half(std::uint32_t offset) {
    return std::atomic_ref<std::uint16_t>(*reinterpret_cast<std::uint16_t*>(shared() + offset)).load();
  }
};

TEST_F(SW910Test, RingSetUpInTheSecondSubsystem) {
  std::unique_ptr<Node> made(NodeFactory::create("sw910", test::named(&root, "sw910")));
  auto* sw910 = dynamic_cast<SW910*>(made.get());
  ASSERT_NE(sw910, nullptr);
  // Fills the ring block with a pattern before init(), so that a field left unwritten shows up as
  // 0xAA. The 324 bytes are the length word and two tables of ten 16-byte rows, which end at
  // 0x228.
  std::memset(shared() + 0xE4, 0xAA, 4 + 32 * 10);
  root.init();

  EXPECT_EQ(sw910->getLabel(), "SW910");
  EXPECT_EQ(sw910->icon.get(), "data-lineage");
  EXPECT_EQ(sw910->detail.get(), "10 loop fiber optic controller.");
  EXPECT_EQ(sw910->pruss_1.pru0.install.value.get(), "sw910_watchdog");
  EXPECT_EQ(sw910->pruss_2.pru0.install.value.get(), "sw910_pru0");
  EXPECT_EQ(sw910->pruss_2.pru1.install.value.get(), "sw910_pru1");
  EXPECT_EQ(sw910->poll.getLabel(), "Poll");
  EXPECT_EQ(sw910->poll.detail.get(), "The primary service for fiber communications.");
  EXPECT_EQ(sw910->poll.rate.value.get(), 20.0);

  // Compared byte by byte, which fixes the order in memory: read as a little-endian word the
  // length is 0xFFFF, or 65535.
  const std::uint8_t length[] = {0xFF, 0xFF, 0x00, 0x00};
  EXPECT_EQ(std::memcmp(shared() + 0xE4, length, 4), 0);
  std::set<std::uint32_t> addresses;
  for (unsigned i = 0; i < 10; ++i) {
    // Rows are 16 bytes apart in two tables, at 0xE8 and 0x188. Each row holds two buffer
    // addresses, at +0 and +4, and two 16-bit indexes, at +8 and +12: for loop 3, i is 2 and the
    // first index lies at 0xF0 + 32 = 0x110.
    for (std::uint32_t index : {0xF0u, 0xF4u, 0x190u, 0x194u}) EXPECT_EQ(half(index + 16 * i), 0) << i;
    for (std::uint32_t column : {0xE8u, 0xECu, 0x188u, 0x18Cu}) {
      EXPECT_NE(word(column + 16 * i), 0u) << i;
      addresses.insert(word(column + 16 * i));
    }
    // The loops are numbered from 1 in names and in loop(), but from 0 in pru_index and in the
    // ring block. Loop 10 therefore uses row 9.
    FiberLoop& loop = sw910->loop(i + 1);
    EXPECT_EQ(loop.getName(), "loop_" + std::to_string(i + 1));
    EXPECT_EQ(loop.getLabel(), "Fiber Loop " + std::to_string(i + 1));
    EXPECT_EQ(loop.pru_index.value.get(), static_cast<int>(i));
    EXPECT_TRUE(loop.attached());
  }
  // Four addresses for each of ten loops, gathered in a set: fewer than 40 entries would mean that
  // two rings share a buffer and overwrite each other's data.
  EXPECT_EQ(addresses.size(), 40u);
  // The reserved halves stay as they were.
  EXPECT_EQ(half(0xF2), 0xAAAA);
  EXPECT_EQ(half(0x196 + 16 * 9), 0xAAAA);
}

TEST_F(SW910Test, ConfigurationWinsAndContentShowsTheTenLoops) {
  // Here a configured value stands and the product supplies the rest: pru1 takes "other" while
  // pru0, which the tree does not name, keeps the product's firmware. The tree reaches down to a
  // loop's label by its path.
  SW910 sw910(test::named(&root, "sw910")
                  .set("pruss_2/pru1/install/value", "other")
                  .set("poll/rate/value", "5")
                  .set("loop_3/label", "Beam Line"));
  root.init();
  EXPECT_EQ(sw910.pruss_2.pru1.install.value.get(), "other");
  EXPECT_EQ(sw910.pruss_2.pru0.install.value.get(), "sw910_pru0");
  EXPECT_EQ(sw910.poll.rate.value.get(), 5.0);
  EXPECT_EQ(sw910.loop(3).getLabel(), "Beam Line");

  HTML page("div");
  sw910.renderContentHTML(page);
  ASSERT_EQ(page.childCount(), 1u);
  const HTML& row = page.child(0);
  EXPECT_NE(row.attribute("class")->find("gaps align-center justify-between"), std::string::npos);
  EXPECT_NE(row.attribute("class")->find("grow-1 wrap"), std::string::npos);
  ASSERT_EQ(row.childCount(), 10u);
  for (std::size_t i = 0; i < 10; ++i) {
    EXPECT_EQ(row.child(i).tag(), "fieldset");
    EXPECT_EQ(*row.child(i).attribute("style"), "max-width: 16rem; width: 16rem;");
  }
  // Index 2 is loop 3, and the first child of its fieldset carries the configured label, which
  // ties the order on the page to the loop numbers.
  EXPECT_EQ(row.child(2).child(0).text(), "Beam Line");
}

// Construction drives the board's lines before anything is mapped, and its
// register writes come in the board's order.
TEST_F(SW910Test, ConstructionDrivesTheLinesAndWritesThePadsInOrder) {
  // No init() follows, since the lines and pads must already be right when the constructor
  // returns.
  SW910 sw910(test::named(&root, "sw910"));
  struct Line {
    GPIOModule::Channel& channel;
    const char* label;
    bool command;
  };
  const Line lines[] = {{sw910.gpio_2[3], "Board Power", true},     {sw910.gpio_2[31], "Hard Relay", true},
                        {sw910.gpio_3[6], "Soft Relay", true},      {sw910.gpio_4[11], "Utility Relay", true},
                        {sw910.gpio_4[8], "Watchdog Tickle", false}, {sw910.gpio_4[9], "Watchdog Reset", false}};
  for (const Line& line : lines) {
    SCOPED_TRACE(line.label);
    EXPECT_EQ(line.channel.getLabel(), line.label);
    EXPECT_TRUE(line.channel.output_enable.isTrue());
    // Both questions are asked because a value can also be unset, as the watchdog status is before
    // its first read. A command that was not written at all must not pass for false.
    EXPECT_EQ(line.channel.command.isTrue(), line.command);
    EXPECT_EQ(line.channel.command.isFalse(), !line.command);
  }
  EXPECT_EQ(&sw910.board_power, &sw910.gpio_2[3]);
  EXPECT_EQ(&sw910.watchdog_status, &sw910.relay_status_bits.channels[1]);
  EXPECT_EQ(&sw910.hard_relay_sense, &sw910.relay_status_bits.channels[4]);
  EXPECT_EQ(&sw910.enable_sense, &sw910.relay_status_bits.channels[3]);

  using Write = sim::PhysicalMemory::Write;
  // The first writes bring up the board power: its pad, then the output enable of gpio2, where a 0
  // bit means output, so 0xFFFFFFF7 opens bit 3, and then 0x8 sets that same bit high.
  std::vector<Write> expected{{0x4A003474, 4, 0x2E}, {0x48055134, 4, 0xFFFFFFF7}, {0x48055194, 4, 0x00000008}};
  for (std::uint32_t pad : {0x4A0034E0u, 0x4A0034FCu, 0x4A003590u, 0x4A003584u, 0x4A003588u})
    expected.push_back({pad, 4, 0x2E});
  const std::uint32_t pairs[][2] = {{0x4A0035E8, 0x4A003608}, {0x4A0035EC, 0x4A00360C}, {0x4A0035F0, 0x4A003610},
                                    {0x4A0035F4, 0x4A003614}, {0x4A0035F8, 0x4A003618}, {0x4A003740, 0x4A0036B4},
                                    {0x4A003744, 0x4A0036B8}, {0x4A003748, 0x4A0036D4}, {0x4A003648, 0x4A0036D8},
                                    {0x4A00364C, 0x4A0036DC}};
  // Each pair is written together, its first pad with 0x0004000C and its second with 0x0000000D,
  // before the next pair starts. The order of the table is thus part of what is tested.
  for (const auto& pair : pairs) {
    expected.push_back({pair[0], 4, 0x0004000C});
    expected.push_back({pair[1], 4, 0x0000000D});
  }
  for (std::uint32_t pad : {0x4A003624u, 0x4A003628u, 0x4A003780u, 0x4A0036E8u, 0x4A0036ECu, 0x4A00374Cu})
    expected.push_back({pad, 4, 0x0000000D});
  const std::vector<Write> log = board->memory().writeLog();
  // The comparison starts at the board power's pad and runs to the end of the log. Earlier writes
  // are passed over, but an extra write in between or afterwards makes the test fail.
  const auto first = std::find(log.begin(), log.end(), expected.front());
  ASSERT_NE(first, log.end());
  EXPECT_EQ(std::vector<Write>(first, log.end()), expected);

  // The bank's hardware: channel 3 its only output, driven high.
  auto* gpio2 = board->memory().model<sim::GpioBank>("gpio2");
  ASSERT_NE(gpio2, nullptr);
  // Bit 31, the hard relay's line, is still 1 and so not yet an output, although its command is
  // already true. The commands checked above are the nodes' state, and just the board power has
  // reached this bank.
  EXPECT_EQ(gpio2->outputEnableWord(), 0xFFFFFFF7u);
  EXPECT_TRUE(gpio2->level(3));
}

// The display and the expanders sit on "i2c2"; the watchdog interlocks under
// the hard and soft relays' permits, none under the utility relay's.
TEST_F(SW910Test, MembersSitOnTheirBusAndPermits) {
  SW910 sw910(test::named(&root, "sw910"));
  root.init();
  EXPECT_EQ(sw910.oled.getParent(), &sw910.i2c2);
  EXPECT_EQ(sw910.oled.address.value.get(), 60);
  EXPECT_TRUE(sw910.oled.upsidedown.isTrue());
  struct Expander {
    const PCF8574& chip;
    int address;
    bool readonly;
  };
  // The outputs expander is the one of the three whose pins may be written. The flag is checked on
  // each pin, because a single writable input pin would let a user overwrite a sensed state.
  for (const Expander& expander : {Expander{sw910.digital_inputs, 0x21, true}, Expander{sw910.digital_outputs, 0x23, false},
                                   Expander{sw910.relay_status_bits, 0x22, true}}) {
    SCOPED_TRACE(expander.chip.getName());
    EXPECT_EQ(expander.chip.getParent(), &sw910.i2c2);
    EXPECT_EQ(expander.chip.address.value.get(), expander.address);
    for (const DigitalIO& pin : expander.chip.channels) EXPECT_EQ(pin.readonly.get(), expander.readonly);
  }
  EXPECT_EQ(sw910.watchdog_status.getLabel(), "Watchdog Status");
  EXPECT_EQ(sw910.hard_relay_sense.getLabel(), "Hard Relay Sense");
  EXPECT_EQ(sw910.hard_relay_watchdog_interlock.getParent(), &sw910.hard_relay.permit);
  EXPECT_EQ(sw910.soft_relay_watchdog_interlock.getParent(), &sw910.soft_relay.permit);
  // A false fault polarity makes a low status the fault, so a watchdog that has dropped out
  // withholds the permit.
  EXPECT_FALSE(sw910.hard_relay_watchdog_interlock.fault_polarity.value.get());
  EXPECT_TRUE(sw910.hard_relay.sense_agreement_interlock.inverted.value.get());
  for (const Relay* relay : {static_cast<const Relay*>(&sw910.hard_relay), static_cast<const Relay*>(&sw910.soft_relay),
                             static_cast<const Relay*>(&sw910.utility_relay)})
    EXPECT_TRUE(relay->permit.inverted_output.value.get()) << relay->getName();
  // Counts the interlocks placed directly under a relay's permit. The exact numbers matter: an
  // interlock missing there would let a relay close without the check, and one too many on the
  // utility relay would tie it to the watchdog.
  const auto interlocks = [](const Relay& relay) {
    std::size_t count = 0;
    relay.permit.forEachChildNode<InterlockIO>([&](InterlockIO*) { ++count; });
    return count;
  };
  EXPECT_EQ(interlocks(sw910.hard_relay), 2u);  // with the sense agreement
  EXPECT_EQ(interlocks(sw910.soft_relay), 1u);
  EXPECT_EQ(interlocks(sw910.utility_relay), 0u);
  EXPECT_EQ(sw910.reset_watchdog_button.getLabel(), "Reset Watchdog");
  EXPECT_EQ(sw910.reset_watchdog_button.icon.get(), "reset");
}

// With the pool short of loop 7's receive buffers no loop gets a ring and
// the ring block tells the PRU nothing.
TEST_F(SW910Test, NoRingAtAllWhenOneLoopsBuffersFail) {
  SW910 sw910(test::named(&root, "sw910"));
  std::memset(shared() + 0xE4, 0xAA, 4 + 32 * 10);
  // Six loops and loop 7's transmit buffers, not its receive buffers.
  board->memory().setPoolCapacity(board->memory().poolInUse() + 26 * 65536 + 4096);
  test::CapturedOutput output;
  root.init();
  // The allocator logs its own refusal; of the loops' lines only one, for
  // the buffer that failed.
  std::vector<std::string> errors;
  bool refused = false;
  for (const std::string& message : output.messages()) {
    // Searching backwards from position 0 can match at the start alone, so this keeps the messages
    // that begin with "Error: ". The allocator's refusal and the loops' own line are then told
    // apart by their text.
    if (message.rfind("Error: ", 0) != 0) continue;
    if (message.find("mmap failed") != std::string::npos) refused = true;
    if (message.find("fiber loop") != std::string::npos) errors.push_back(message);
  }
  EXPECT_TRUE(refused);
  ASSERT_EQ(errors.size(), 1u);
  // The message counts loops from 0 and also gives the node's name, so "fiber loop 6" and "loop_7"
  // are the same loop.
  EXPECT_NE(errors[0].find("/sw910 fiber loop 6 \"loop_7\" receive data"), std::string::npos) << errors[0];
  // The length is set to 0 and the rows keep their pattern, so a PRU program that reads the block
  // finds a ring length of zero. The buffers already taken for the first six loops are given back,
  // as the empty pool below shows.
  EXPECT_EQ(word(0xE4), 0u);
  for (unsigned i = 0; i < 10; ++i) {
    for (std::uint32_t column : {0xE8u, 0xECu, 0x188u, 0x18Cu}) EXPECT_EQ(word(column + 16 * i), 0xAAAAAAAAu) << i;
    EXPECT_FALSE(sw910.loop(i + 1).attached());
  }
  EXPECT_EQ(board->memory().poolBlocks(), 0u);
}

// A press pulses the watchdog's reset line for a second, but only while the
// status has been read and is low.
TEST_F(SW910Test, ResetButtonPulsesTheResetLineOnlyWhileTheStatusIsLow) {
  SW910 sw910(test::named(&root, "sw910"));
  root.init();
  auto* gpio4 = board->memory().model<sim::GpioBank>("gpio4");
  ASSERT_NE(gpio4, nullptr);
  // The line is let go a second after the press, possibly on another thread, so the recorded
  // levels are guarded and seen() hands out a copy. The listener holds references to these locals
  // and is removed before they go.
  std::mutex mutex;
  std::vector<bool> levels;
  const int listener = gpio4->addListener([&](unsigned line, bool level) {
    std::lock_guard<std::mutex> lock(mutex);
    if (line == 9) levels.push_back(level);
  });
  const auto seen = [&] {
    std::lock_guard<std::mutex> lock(mutex);
    return levels;
  };
  // Unset is a state of its own, different from low. A press in it must do nothing, as a status
  // that was not read cannot tell whether the watchdog needs a reset.
  ASSERT_TRUE(sw910.watchdog_status.value.isUnset());
  sw910.reset_watchdog_button.value.set(true);  // never read
  sw910.watchdog_status.value.set(true);
  tick();
  sw910.reset_watchdog_button.value.set(true);  // high
  EXPECT_TRUE(sw910.watchdog_reset.command.isFalse());
  EXPECT_TRUE(seen().empty());

  sw910.watchdog_status.value.set(false);
  tick();
  // The time is taken before the press, so the measured span covers the whole pulse and cannot
  // come out shorter than it was. The wait allows up to 20 s for a slow machine, while the lower
  // limit of 1000 ms is strict.
  const auto pressed = std::chrono::steady_clock::now();
  sw910.reset_watchdog_button.value.set(true);
  EXPECT_TRUE(sw910.watchdog_reset.command.isTrue());
  EXPECT_EQ(seen(), std::vector<bool>{true});
  ASSERT_TRUE(test::wait_until([&] { return seen().size() == 2; }, std::chrono::seconds(20)));
  EXPECT_GE(std::chrono::steady_clock::now() - pressed, std::chrono::milliseconds(1000));
  EXPECT_EQ(seen(), (std::vector<bool>{true, false}));
  EXPECT_TRUE(sw910.watchdog_reset.command.isFalse());
  gpio4->removeListener(listener);
}

// The status low withholds the hard and soft relays' permits; the utility
// relay does not depend on the watchdog.
TEST_F(SW910Test, LowWatchdogStatusWithholdsTheHardAndSoftRelays) {
  SW910 sw910(test::named(&root, "sw910"));
  root.init();
  auto* gpio2 = board->memory().model<sim::GpioBank>("gpio2");
  auto* gpio3 = board->memory().model<sim::GpioBank>("gpio3");
  auto* gpio4 = board->memory().model<sim::GpioBank>("gpio4");
  // Driven high at construction and by the revoked or open permits: open.
  EXPECT_TRUE(gpio2->level(31));
  EXPECT_TRUE(gpio3->level(6));
  EXPECT_TRUE(gpio4->level(11));

  sw910.watchdog_status.value.set(false);
  tick();
  EXPECT_FALSE(sw910.hard_relay.isPermitted());
  EXPECT_FALSE(sw910.soft_relay.isPermitted());
  EXPECT_TRUE(sw910.utility_relay.isPermitted());
  // A relay without a permit refuses: close() returns false and the line keeps its high, open
  // level. The utility relay closes in the same state, which its line shows by going low.
  EXPECT_FALSE(sw910.hard_relay.close());
  EXPECT_FALSE(sw910.soft_relay.close());
  EXPECT_TRUE(sw910.utility_relay.close());
  EXPECT_TRUE(gpio2->level(31));
  EXPECT_TRUE(gpio3->level(6));
  EXPECT_FALSE(gpio4->level(11));  // inverted: low closes

  // A returning status gives the permits back but closes nothing by itself in this test: the soft
  // relay's line goes low after an explicit close().
  sw910.watchdog_status.value.set(true);
  tick();
  EXPECT_TRUE(sw910.hard_relay.isPermitted());
  EXPECT_TRUE(sw910.soft_relay.isPermitted());
  EXPECT_TRUE(sw910.soft_relay.close());
  EXPECT_FALSE(gpio3->level(6));

  // Low again: the soft relay opens itself.
  sw910.watchdog_status.value.set(false);
  tick();
  EXPECT_FALSE(sw910.soft_relay.isPermitted());
  EXPECT_TRUE(gpio3->level(6));
  EXPECT_FALSE(gpio4->level(11));
}

// A probe slave on two loops: the cycles it sees, in order, with their times.
class SW910PollProbe : public FiberSlave {
 public:
  SW910PollProbe(const VTree& tree, unsigned loop, std::mutex& mutex,
                 std::vector<std::pair<unsigned, std::chrono::steady_clock::time_point>>& seen)
      : FiberSlave(tree), loop_(loop), mutex_(mutex), seen_(seen) {}
  void evaluateState(FiberLoop&) override {
    std::lock_guard<std::mutex> lock(mutex_);
    seen_.emplace_back(loop_, std::chrono::steady_clock::now());
  }

 private:
  unsigned loop_;
  std::mutex& mutex_;
  std::vector<std::pair<unsigned, std::chrono::steady_clock::time_point>>& seen_;
};

// "poll" evaluates the loops in order, waiting its period after each cycle:
// 49 ms at the default 20 Hz, 199 ms at a configured 5 Hz.
TEST_F(SW910Test, PollEvaluatesTheLoopsInOrderAtItsRate) {
  for (const char* rate : {"20", "5"}) {
    SCOPED_TRACE(rate);
    // Each rate gets a root of its own, so that the second product does not meet the first one's
    // nodes or services. The inner block destroys the product before the root's asynchronous work
    // is stopped.
    test::TestRoot cycle_root;
    {
      VTree tree = test::named(&cycle_root, "sw910");
      // For "20" nothing is configured, so the first pass tests the product's default and not a
      // value handed to it.
      if (std::string(rate) != "20") tree.set("poll/rate/value", rate);
      std::mutex mutex;
      std::vector<std::pair<unsigned, std::chrono::steady_clock::time_point>> seen;
      SW910 sw910(tree);
      // The probes sit on the first and the last loop, so one cycle adds two entries, 1 and then
      // 10. They are declared after the product and are therefore destroyed before it.
      SW910PollProbe first(VTree(&sw910.loop(1)).set("name", "first").set("address/value", "3"), 1, mutex, seen);
      SW910PollProbe last(VTree(&sw910.loop(10)).set("name", "last").set("address/value", "3"), 10, mutex, seen);
      cycle_root.init();
      const int period = sw910.poll.period_ms.value.get();
      // The wait is the whole period less one millisecond: 1000 / 20 - 1 = 49 and 1000 / 5 - 1 =
      // 199.
      EXPECT_EQ(period, std::string(rate) == "20" ? 49 : 199);
      const auto count = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        return seen.size();
      };
      // Eight entries are four cycles, which gives three gaps between cycles to measure.
      ASSERT_TRUE(test::wait_until([&] { return count() >= 8; }, std::chrono::seconds(30)));
      // Stopped before the probes go.
      sw910.poll.Context::stop();
      sw910.poll.join();
      std::lock_guard<std::mutex> lock(mutex);
      // Steps from cycle to cycle, two entries at a time. From the second cycle on, loop 1's time
      // is compared with its time one cycle earlier; only a lower limit is checked, because a busy
      // machine may stretch the gap but must not shorten it.
      for (std::size_t i = 0; i + 1 < seen.size(); i += 2) {
        EXPECT_EQ(seen[i].first, 1u);
        EXPECT_EQ(seen[i + 1].first, 10u);
        if (i >= 2) EXPECT_GE(seen[i].second - seen[i - 2].second, std::chrono::milliseconds(period));
      }
    }
    cycle_root.async.stop();
    cycle_root.async.join();
  }
}

}  // namespace
