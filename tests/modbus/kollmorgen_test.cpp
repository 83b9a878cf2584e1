// The servo drive node against the simulated drive on 127.0.0.1, on the
// simulated board's network: its children, the reads and conversions of a
// poll cycle, the write forms and their gates, motion tasks and homing, the
// write-back of a setting changed at the drive, and its page.

#include "modbus/Kollmorgen.h"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>

#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/NodeFactory.h"
#include "core/net/NetworkInterface.h"
#include "core/net/NetworkManager.h"
#include "devices/AM335X.h"
#include "devices/BoardEthernet.h"
#include "sim/AnalogWorld.h"
#include "sim/Ethernet.h"
#include "sim/KollmorgenDrive.h"
#include "std/platform/host_commands.h"
#include "std/xtime.h"
#include "support/CapturedOutput.h"
#include "support/DeviceRoot.h"
#include "support/HtmlElements.h"
#include "support/SimulatedBoard.h"
#include "support/TestRoot.h"
#include "support/WaitUntil.h"

namespace {

using namespace std::chrono_literals;
using test::wait_until;
using Request = sim::ModbusServer::Request;
using Words = std::vector<std::uint16_t>;
using R = Kollmorgen::Registers;

// Expected positions are compared in the drive's own counts, so degrees are multiplied by this
// factor and rounded: 270 degrees becomes llround(270 * kCounts). The test that sets raw positions
// takes 1 << 20 counts for one degree.
constexpr double kCounts = sim::KollmorgenDrive::kCountsPerDegree;

// Members are built in the order they are declared and destroyed in reverse, so a node declared
// last goes before the network, the board and the drive it works with. TearDown() already stops
// and deletes it, which leaves null for the destructor.
class KollmorgenTest : public ::testing::Test {
 protected:
  KollmorgenTest() {
    host_commands::set_enabled(false);
    // This is a static setting that outlives the fixture, so whatever is set here also holds for
    // later tests in the same process until the destructor puts it back to 100.
    NetworkInterface::pause_percent = 1;
    // The lease is given before any test calls start(), because the network asks for its address
    // once net.init() runs.
    board->ethernet().setLease({"10.20.30.40", "255.255.255.0", "10.20.30.1"});
  }
  ~KollmorgenTest() override {
    NetworkInterface::pause_percent = 100;
    host_commands::clear_recorded();
  }
  void SetUp() override {
    xtime::now(xtime::cached_ns);
    // The check stands here because an ASSERT_ macro returns from its function and so needs one
    // that returns void, which a constructor is not. If it fails, the test body is skipped but
    // TearDown() still runs.
    ASSERT_TRUE(drive.server().listening());
  }
  void TearDown() override {
    // The pointer is null in tests that build a Kollmorgen of their own or need no node, and after
    // a failed SetUp(). The node is stopped while the network still stands and deleted only after
    // both have stopped.
    if (node) node->stop();
    net.stop();
    node.reset();
  }

  // The node for the simulated drive, polling at 20 Hz, started before the
  // network as in the program; true once the network's attempt was made.
  bool start() {
    // The port is asked of the simulated drive, so no number is fixed here. The poll rate of 20
    // gives a cycle about every 50 ms, which the waits of 10 and 20 seconds allow for many times
    // over.
    node = std::make_unique<Kollmorgen>(VTree(&root)
                                            .set("name", "drive")
                                            .set("ip/value", "127.0.0.1")
                                            .set("port/value", std::to_string(drive.port()))
                                            .set("poll/rate/value", "20"));
    node->init();
    // Lets the work that init() queued for the configured address run out while there is still no
    // network. Without this wait it could run after the network is up and make a connection
    // attempt of its own.
    if (!settle()) return false;
    net.init();
    // The second settle() waits for the attempt that the network's coming up puts on the poll
    // thread. The result says that the attempt was made, not that it succeeded: with the drive not
    // listening, start() still returns true and connected is false.
    return wait_until([&] { return net.isNetworkUp(); }, 20s) && settle();
  }
  // Two process events enclose one whole cycle wherever in the cycle they fire, so on return each
  // polled register has been read at least once.
  bool startConnected() { return start() && node->connected.isTrue() && cycles(2); }
  // Waits until the work queued on the poll thread so far has run.
  bool settle() {
    // The flag is shared with the posted handler because the handler may still run after this
    // function has timed out and returned; a local variable would be gone by then.
    auto done = std::make_shared<std::atomic<bool>>(false);
    // The handler goes behind the work already queued on the poll thread. Once it has run, a write
    // queued by an earlier value.set() has been handled too, and the tests can look at the drive's
    // request log.
    boost::asio::post(node->poll.ioContext(), [done] { done->store(true); });
    return wait_until([&] { return done->load(); }, 10s);
  }
  // Waits for `count` more poll cycles.
  bool cycles(int count) {
    auto seen = std::make_shared<std::atomic<int>>(0);
    // The handler holds its own share of the counter, so an event that arrives around the time of
    // a timeout still has a valid object to count in.
    auto subscription = node->poll.get(Service::EVENT_PROCESS).connect([seen] { ++*seen; });
    const bool done = wait_until([&] { return seen->load() >= count; }, 20s);
    // Ends the subscription whether or not the count was reached, so repeated calls do not pile up
    // handlers on the node.
    subscription();
    return done;
  }
  // The writes the drive received at an address, in order.
  std::vector<Words> writesTo(int address) const {
    // Function 16 is Modbus "write multiple registers". The start address must match exactly: a
    // longer write that begins elsewhere and merely covers the address is not listed. The log
    // reaches back to the last clearRequests(), or to the start of the drive when there was none.
    std::vector<Words> out;
    for (const Request& request : drive.server().requests())
      if (request.function == 16 && request.address == address) out.push_back(request.words);
    return out;
  }
  // Puts the drive in position mode, enabled, and waits for the node to see it.
  bool positionModeAtTheDrive() {
    // A 32-bit value takes two registers, high word first, so the small numbers set here belong in
    // the second one, at address + 1. The high word stays as it was.
    drive.server().setWord(R::kDriveEnable + 1, 1);
    drive.server().setWord(R::kOperationMode + 1, 2);
    // The node treats a changed setting as something to write back to the drive. The extra cycle
    // gives that write time to go out, so that it does not mix with the writes a test looks for
    // afterwards.
    return wait_until([&] { return node->drv_opmode.value.get() == 2; }, 10s) && cycles(1);
  }
  // Splits the value into four registers, most significant word first. The cast to unsigned keeps
  // the shifts of a negative value well defined: -1048576 is 0xFFFFFFFFFFF00000 and goes out as
  // 0xFFFF, 0xFFFF, 0xFFF0, 0x0000.
  void setInt64(int address, std::int64_t value) {
    const auto bits = static_cast<std::uint64_t>(value);
    drive.server().setWords(address, {static_cast<std::uint16_t>(bits >> 48), static_cast<std::uint16_t>(bits >> 32),
                                      static_cast<std::uint16_t>(bits >> 16), static_cast<std::uint16_t>(bits)});
  }

  test::DeviceRoot device;
  test::SimulatedBoard board;
  // Mutable because writesTo() is const and still has to reach the drive's server through it.
  mutable sim::KollmorgenDrive drive;
  test::TestRoot root;
  NetworkManager net{VTree(&root).set("name", "net")};
  // The interface keeps to the network it is given, so net must be declared above it, and net in
  // turn takes its place in the tree under root.
  NetworkInterface dm0{board_ethernet::dm0(net, AM335X::kLinkStatusRegister), net};
  std::unique_ptr<Kollmorgen> node;
};

TEST_F(KollmorgenTest, ChildrenInTheirOrderWithTheirTextsAndRegistration) {
  Kollmorgen k(VTree().set("name", "k"));
  k.init();
  // A null label marks a child of which only the name and the place in the order are checked here.
  // The others must be IOs, and their texts are compared as well.
  struct Child {
    const char* name;
    const char* label;
    const char* detail;
  };
  const Child children[] = {
      {"state", nullptr, nullptr},
      {"connected", nullptr, nullptr},
      {"ip", nullptr, nullptr},
      {"port", nullptr, nullptr},
      {"poll", nullptr, nullptr},
      {"home_move", "Home", "Starts a homing procedure; active in opmode 2 (position) only."},
      {"mt_complete", "Motion Task Complete",
       "Will be set after the motion task has finished it\u2019s \u201ctrajectory\u201d AND the actual position is "
       "within the motion task target position window."},
      {"mt_move", "Motion Task", "Starts a motion task; active in opmode 2 (position) only."},
      {"mt_load", "Motion Task Load",
       "Reads/loads a motion task number from the drive; active in opmode 2 (position) only."},
      {"mt_set", "Motion Task Set", "Sets the motion task in the drive; active in opmode 2 (position) only."},
      {"mt_cntl", "Motion task control",
       "Specifies the motion task control word, which is used by Motion task set and Motion task load."},
      {"mt_num", "Motion task number", "Sets the motion task number; active in opmode 2 (position) only."},
      {"mt_tnum", "Motion task customer table",
       "Sets the motion task customer table number; active in opmode 2 (position) only."},
      {"pl_fb", "Position", "Reads the position feedback value."},
      {"drv_motionstat", "Drive Motion Status", "This command indicates the current status of the drive internal motion"},
      {"drv_en", "Drive enable", "Enables the axis."},
      {"drv_stop", "Drive stop", "This command stops all drive motion."},
      {"drv_cmdsource", "Drive command source",
       "Command source (service or TCP/IP, fieldbus, gearing, analog input, digital, Bode/program). If set to "
       "3(analog) drv_opmode must be set to 3."},
      {"drv_opmode", "Drive operation mode",
       "Specifies the operation mode of the drive (Current (torque), velocity, position)."},
      {"motor_brakerls", "Motor brake release", "Allows a user to release or apply the motor brake."},
      {"ain_value", "Analog in", "Value of the analog input."},
      {"din1_state", "Digital in 1", "Reads digital input 1 state."},
      {"fb2_source", "Feedback 2 source",
       "Sets the source for the second feedback input. Choices are the EEO connectors (X9) which are RS485 inputs, or "
       "the X7 connector\u2019s high speed opto inputs (pins 9 and 10)."},
      {"fb2_pin", "Feedback 2 PIN", "Sets gear IN for fb2_p"},
      {"fb2_pout", "Feedback 2 POUT", "Sets gear OUT for fb2_p"},
      {"unit_pin", "Unit PIN", "Sets gear IN for the unit conversion."},
      {"unit_pout", "Unit POUT", "Sets gear OUT for the unit conversion."},
  };
  const auto nodes = k.childNodes();
  // This has to be an ASSERT: the loop below indexes the table once per node, and a surplus child
  // would read past its end.
  ASSERT_EQ(nodes.size(), std::size(children));
  std::size_t i = 0;
  for (const Node* child : nodes) {
    const Child& expected = children[i++];
    SCOPED_TRACE(expected.name);
    EXPECT_EQ(std::string(child->getName()), expected.name);
    if (!expected.label) continue;
    const auto* io = dynamic_cast<const IOBase*>(child);
    ASSERT_NE(io, nullptr);
    EXPECT_EQ(io->label.get(), expected.label);
    EXPECT_EQ(io->detail.get(), expected.detail);
    EXPECT_EQ(io->store.get(), "");
    // Five values are reported by the drive and cannot be set by a user. Each remaining labelled
    // child must be writable, so a new read-only child needs its name added here.
    const bool readonly = std::string(expected.name) == "mt_complete" || std::string(expected.name) == "pl_fb" ||
                          std::string(expected.name) == "drv_motionstat" ||
                          std::string(expected.name) == "ain_value" || std::string(expected.name) == "din1_state";
    EXPECT_EQ(io->readonly.get(), readonly);
  }
  EXPECT_EQ(k.home_move.icon.get(), "home");
  EXPECT_EQ(k.pl_fb.units.get(), "\u00b0");
  EXPECT_EQ(k.ain_value.units.get(), "V");
  for (const char* name : {"kollmorgen", "Kollmorgen"}) {
    // The factory hands over a raw pointer that the unique_ptr takes over. A dynamic_cast of null
    // gives null, so a null result fails the check below just as a node of another class does.
    std::unique_ptr<Node> made(NodeFactory::create(name, VTree().set("name", "made")));
    EXPECT_NE(dynamic_cast<Kollmorgen*>(made.get()), nullptr) << name;
  }
}

TEST_F(KollmorgenTest, APollCycleReadsAndConvertsTheDrivesValues) {
  ASSERT_TRUE(startConnected());
  struct Position {
    std::int64_t raw;
    double degrees;
  };
  const std::int64_t m = 1 << 20;
  // The angle is the remainder of whole turns with the sign kept: 360 gives 0, and -725 loses two
  // turns of 360 and gives -5, not 355. Each case differs from the one before it, so the wait
  // cannot be met by the previous value.
  for (const Position& p : {Position{90 * m, 90.0}, Position{360 * m, 0.0}, Position{-m, -1.0},
                            Position{-725 * m, -5.0}, Position{m / 2, 0.5}}) {
    SCOPED_TRACE(p.raw);
    setInt64(R::kPosition, p.raw);
    // Exact comparison of doubles works because the divisor is a power of two and the chosen
    // angles have exact binary forms.
    EXPECT_TRUE(wait_until([&] { return node->pl_fb.value.get() == p.degrees; }, 10s)) << node->pl_fb.value.get();
  }
  struct Status {
    std::uint16_t status;
    bool complete;
  };
  // Completion hangs on bit 11 alone, 0x0800. 0x07FF has all the bits below it and is not
  // complete, while 0xF800 has it together with the bits above and is.
  for (const Status& s : {Status{0x07FF, false}, Status{0x0800, true}, Status{0x0000, false}, Status{0xF800, true}}) {
    SCOPED_TRACE(s.status);
    drive.server().setWords(R::kMotionStatus, {0, s.status});
    ASSERT_TRUE(wait_until([&] { return node->drv_motionstat.value.get() == s.status; }, 10s));
    EXPECT_EQ(node->mt_complete.value.get(), s.complete);
  }
  // The first word is filled with 0x7777 to show that it is ignored. The second counts millivolts,
  // so 2500 reads as 2.5 V.
  drive.server().setWords(R::kAnalogInput, {0x7777, 2500});
  EXPECT_TRUE(wait_until([&] { return node->ain_value.value.get() == 2.5; }, 10s)) << node->ain_value.value.get();
  drive.setDigitalInput(true);
  EXPECT_TRUE(wait_until([&] { return node->din1_state.isTrue(); }, 10s));
  // The two words join as 0xFFFFFFFE, which is -2 as a signed 32-bit number. The unit out value
  // below, 1 and 0, joins as 65536, which would be 1 if the words were swapped.
  drive.server().setWords(R::kUnitIn, {0xFFFF, 0xFFFE});
  drive.server().setWords(R::kUnitOut, {0x0001, 0x0000});
  drive.server().setWords(R::kFeedback2Out, {0, 7});
  // Just the lowest byte counts for this register: 0x1234 and 0x0102 must arrive as 2.
  drive.server().setWords(R::kFeedback2Source, {0x1234, 0x0102});
  drive.server().setWords(R::kCommandSource, {0, 3});
  EXPECT_TRUE(wait_until(
      [&] {
        return node->unit_pin.value.get() == -2 && node->unit_pout.value.get() == 65536 &&
               node->fb2_pout.value.get() == 7 && node->fb2_source.value.get() == 2 &&
               node->drv_cmdsource.value.get() == 3;
      },
      10s));
}

TEST_F(KollmorgenTest, WriteFormsAndTheOpmodeGate) {
  // The mode is set before the node starts, so the gate for position mode is closed from the first
  // read on.
  drive.server().setWord(R::kOperationMode + 1, 1);
  ASSERT_TRUE(startConnected());
  ASSERT_TRUE(wait_until([&] { return node->drv_opmode.value.get() == 1; }, 10s));
  drive.server().clearRequests();

  struct Case {
    const char* what;
    std::function<void()> change;
    int address;
    std::vector<Words> writes;  // the first writes seen at the address
  };
  // The expected words show the three write forms. A full 32-bit write splits the value: 65537
  // becomes 1 and 1. The 16-bit form sends a zero and the low word: 0x12345 becomes 0 and 0x2345.
  // The byte form keeps the low 8 bits: 300 is 0x12C and becomes 0x2C. An empty list stands for a
  // change that the gate must hold back.
  const Case cases[] = {
      {"mt_cntl outside opmode 2", [&] { node->mt_cntl.value.set(77); }, R::kMotionTaskControl, {}},
      {"mt_load outside opmode 2", [&] { node->mt_load.value.set(true); }, R::kMotionTaskLoad, {}},
      {"home_move outside opmode 2", [&] { node->home_move.value.set(true); }, R::kHoming, {}},
      {"drv_en", [&] { node->drv_en.value.set(true); }, R::kDriveEnable, {{0, 1}}},
      {"drv_stop", [&] { node->drv_stop.value.set(true); }, R::kDriveStop, {{0, 1}}},
      {"motor_brakerls", [&] { node->motor_brakerls.value.set(0x12345); }, R::kBrakeRelease, {{0, 0x2345}}},
      {"fb2_pin", [&] { node->fb2_pin.value.set(65537); }, R::kFeedback2In, {{1, 1}}},
      {"unit_pout", [&] { node->unit_pout.value.set(-2); }, R::kUnitOut, {{0xFFFF, 0xFFFE}}},
      {"drv_opmode 300", [&] { node->drv_opmode.value.set(300); }, R::kOperationMode, {{0, 0x2C}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.change();
    ASSERT_TRUE(settle());
    std::vector<Words> writes = writesTo(c.address);
    // Cuts the log to the expected length, because a setting that is read back differently may
    // already have been written again. Where nothing is expected one entry is kept, so an unwanted
    // write still makes the comparison fail.
    writes.resize(std::min(writes.size(), c.writes.size() + (c.writes.empty() ? 1 : 0)));
    EXPECT_EQ(writes, c.writes);
  }
  // 300 went out as 44: read back, and written back once.
  ASSERT_TRUE(wait_until([&] { return node->drv_opmode.value.get() == 0x2C; }, 10s));
  ASSERT_TRUE(cycles(3));
  // The first entry is the user's 300 cut to its low byte, the second the write-back after the
  // read changed the IO to 44. Later reads bring 44 again, which is no change, so no third write
  // follows.
  EXPECT_EQ(writesTo(R::kOperationMode), (std::vector<Words>{{0, 0x2C}, {0, 0x2C}}));
  // The value refused at the start of the test was dropped and not kept for later.
  EXPECT_TRUE(writesTo(R::kMotionTaskControl).empty());
}

TEST_F(KollmorgenTest, OutsidePositionModeAMotionTaskNumberIsNotWrittenAndReadBack) {
  drive.server().setWord(R::kOperationMode + 1, 1);
  drive.server().setWord(R::kMotionTaskNumber + 1, 7);
  ASSERT_TRUE(startConnected());
  ASSERT_TRUE(wait_until([&] { return node->mt_num.value.get() == 7; }, 10s));
  ASSERT_EQ(node->drv_opmode.value.get(), 1);
  std::atomic<int> changes{0};
  node->mt_num.value.get(EVENT_VALUE_CHANGED).connect([&] { ++changes; });
  node->mt_num.value.set(5);
  // At least one whole cycle lies between two process events, so the register has been read again
  // after the change to 5.
  ASSERT_TRUE(cycles(2));
  EXPECT_EQ(node->mt_num.value.get(), 7);
  EXPECT_EQ(changes.load(), 2) << "to 5, and back to 7 by the next read";
  // The log was not cleared since the start, so this also shows that the 7 taken over from the
  // drive at first was not written back while the gate was closed.
  EXPECT_TRUE(writesTo(R::kMotionTaskNumber).empty());
  EXPECT_EQ(drive.server().words(R::kMotionTaskNumber, 2), (Words{0, 7}));
  // In position mode the same change goes out.
  ASSERT_TRUE(positionModeAtTheDrive());
  node->mt_num.value.set(0x105);
  ASSERT_TRUE(settle());
  // The front() below needs at least one entry, so an empty log has to end the test here.
  ASSERT_FALSE(writesTo(R::kMotionTaskNumber).empty());
  // 0x105 is cut to its low byte, 5. Only the first write is compared, since the drive then reads
  // back as 5, which differs from the IO's 0x105 and may bring a write-back.
  EXPECT_EQ(writesTo(R::kMotionTaskNumber).front(), (Words{0, 5}));
}

TEST_F(KollmorgenTest, AMotionTaskMovesTheDriveAndCompletes) {
  ASSERT_TRUE(startConnected());
  ASSERT_TRUE(positionModeAtTheDrive());
  ASSERT_TRUE(wait_until([&] { return node->mt_complete.isTrue(); }, 10s)) << "the drive stands at its target";
  drive.server().clearRequests();

  // The handler below runs on the poll thread while the test thread reads the list, so both sides
  // take this mutex.
  std::mutex mutex;
  std::vector<double> positions;
  node->pl_fb.value.get(EVENT_VALUE_CHANGED).connect([&] {
    std::lock_guard<std::mutex> lock(mutex);
    positions.push_back(node->pl_fb.value.get());
  });
  node->mt_move.value.set(3);
  // This is checked right after set(), without waiting for the poll thread: starting a task clears
  // the flag in the caller's own call, so a completion left from an earlier task cannot be taken
  // for the new one.
  EXPECT_FALSE(node->mt_complete.value.get()) << "cleared at the start";
  ASSERT_TRUE(settle());
  EXPECT_EQ(writesTo(R::kMotionTaskStart), (std::vector<Words>{{0, 3}}));
  // Completion and position come from separate registers, so each gets a wait of its own. In these
  // tests task 1 ends at 90 degrees, task 2 at 180 and task 3 at 270.
  ASSERT_TRUE(wait_until([&] { return node->mt_complete.isTrue(); }, 20s));
  ASSERT_TRUE(wait_until([&] { return node->pl_fb.value.get() == 270.0; }, 10s));
  EXPECT_EQ(drive.position(), std::llround(270 * kCounts));
  {
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_FALSE(positions.empty());
    EXPECT_EQ(positions.back(), 270.0);
  }

  // A slow task seen under way, halted by a stop, then homed.
  drive.setSpeed(20);
  node->mt_move.value.set(1);
  // The task runs from 270 down towards 90. Falling below 269 shows that it has left its start,
  // and the wait for a still lower value shows real motion rather than a single jump.
  ASSERT_TRUE(wait_until([&] { return node->pl_fb.value.get() < 269.0; }, 20s));
  const double moving = node->pl_fb.value.get();
  ASSERT_TRUE(wait_until([&] { return node->pl_fb.value.get() < moving; }, 20s)) << "it goes on moving";
  node->drv_stop.value.set(true);
  ASSERT_TRUE(wait_until([&] { return !drive.moving(); }, 10s));
  // The drive may stand still before the node has read its last position. Using the node's own
  // conversion makes both sides of the comparison round alike.
  ASSERT_TRUE(wait_until(
      [&] { return node->pl_fb.value.get() == Kollmorgen::degrees(drive.position()); }, 10s));
  const double halted = node->pl_fb.value.get();
  // Above 90 means that the stop came before the target was reached, so the false mt_complete
  // checked below is that of an interrupted task.
  EXPECT_GT(halted, 90.0);
  ASSERT_TRUE(cycles(3));
  EXPECT_EQ(node->pl_fb.value.get(), halted);
  EXPECT_FALSE(node->mt_complete.value.get());

  drive.setSpeed(360);
  node->drv_stop.value.set(false);
  // Clears the log so that the exact comparison of homing writes below starts from an empty one.
  drive.server().clearRequests();
  node->home_move.value.set(true);  // a press: true, then back to false
  EXPECT_FALSE(node->home_move.value.get());
  ASSERT_TRUE(settle());
  EXPECT_EQ(writesTo(R::kHoming), (std::vector<Words>{{0, 1}})) << "the release writes nothing";
  ASSERT_TRUE(wait_until([&] { return node->mt_complete.isTrue() && node->pl_fb.value.get() == 0.0; }, 20s));
}

// A task that starts and arrives between two reads of the motion status:
// the node never sees the status word change, yet the task completed.
TEST_F(KollmorgenTest, AMotionTaskShorterThanAPollCycleCompletes) {
  ASSERT_TRUE(startConnected());
  ASSERT_TRUE(positionModeAtTheDrive());
  ASSERT_TRUE(wait_until([&] { return node->mt_complete.isTrue(); }, 10s)) << "the drive stands at its target";
  // At this speed a move is over almost at once, so it fits between two polls.
  drive.setSpeed(1e9);
  // Once the start has reached the drive, each status read is answered only
  // after the drive has arrived: the node never reads it moving.
  auto started = std::make_shared<std::atomic<bool>>(false);
  // Function 16 marks the start of the task, function 3 is a register read. The wait is limited to
  // 200 ms so that a drive that does not arrive cannot hold the server thread for good.
  drive.server().onRequest([this, started](const Request& request) {
    if (request.function == 16 && request.address == R::kMotionTaskStart) started->store(true);
    if (request.function == 3 && request.address == R::kMotionStatus && started->load())
      wait_until([&] { return !drive.moving(); }, 200ms);
  });
  std::atomic<int> statusChanges{0};
  std::mutex mutex;
  std::vector<std::int64_t> completedAt;  // the drive's position at each change of mt_complete to true
  node->drv_motionstat.value.get(EVENT_VALUE_CHANGED).connect([&] { ++statusChanges; });
  // Records where the drive stood when completion was reported. A flag raised from a status read
  // made before the task began would leave the old position in the list.
  node->mt_complete.value.get(EVENT_VALUE_CHANGED).connect([&] {
    std::lock_guard<std::mutex> lock(mutex);
    if (node->mt_complete.value.get()) completedAt.push_back(drive.position());
  });
  node->mt_move.value.set(2);
  EXPECT_FALSE(node->mt_complete.value.get());
  EXPECT_TRUE(wait_until([&] { return node->mt_complete.isTrue(); }, 10s));
  EXPECT_TRUE(wait_until([&] { return node->pl_fb.value.get() == 180.0; }, 10s));
  drive.server().onRequest(nullptr);
  EXPECT_TRUE(started->load());
  EXPECT_EQ(statusChanges.load(), 0) << "the status word read the same before and after the task";
  std::lock_guard<std::mutex> lock(mutex);
  // One entry at 180 degrees means that completion was reported once, and after the arrival. With
  // no change of the status word to go by, the node has to judge each fresh read of it.
  EXPECT_EQ(completedAt, (std::vector<std::int64_t>{std::llround(180 * kCounts)}));
}

TEST_F(KollmorgenTest, AWriteWhileDisconnectedIsDroppedForGood) {
  // The drive refuses connections before the node starts, so the one attempt made in start()
  // fails.
  drive.server().stopListening();
  ASSERT_TRUE(start());
  ASSERT_FALSE(node->connected.value.get());
  node->drv_en.value.set(true);
  drive.server().listenAgain();
  // The address is the same as before, and a plain set() of an equal value is no change.
  // setAlways() announces it anyway, which makes the node connect anew.
  node->ip.value.setAlways("127.0.0.1");
  ASSERT_TRUE(wait_until([&] { return node->connected.isTrue(); }, 10s));
  ASSERT_TRUE(cycles(3));
  // Guards the next check: without any requests at all, the absence of a write would prove
  // nothing.
  EXPECT_FALSE(drive.server().requests().empty());
  EXPECT_TRUE(writesTo(R::kDriveEnable).empty());
  EXPECT_EQ(drive.server().words(R::kDriveEnable, 2), (Words{0, 0}));
  // Three cycles of polling have not replaced the user's true with the drive's 0 either.
  EXPECT_TRUE(node->drv_en.value.get()) << "the IO keeps the user's value";
}

TEST_F(KollmorgenTest, ASettingChangedAtTheDriveIsWrittenBackOnce) {
  drive.server().setWords(R::kFeedback2In, {0, 16});
  ASSERT_TRUE(startConnected());
  ASSERT_TRUE(wait_until([&] { return node->fb2_pin.value.get() == 16; }, 10s));
  // Lets the write-back of the 16 found at the start go out before the log is cleared.
  ASSERT_TRUE(cycles(1));
  drive.server().clearRequests();
  drive.setAtPanel(R::kFeedback2In, 70000);
  ASSERT_TRUE(wait_until([&] { return node->fb2_pin.value.get() == 70000; }, 10s));
  ASSERT_TRUE(cycles(5));
  // 70000 is 65536 + 4464, hence the words 1 and 4464. The write returns the value the drive
  // already has, so the next reads find no change, and five cycles leave one write instead of a
  // loop.
  EXPECT_EQ(writesTo(R::kFeedback2In), (std::vector<Words>{{1, 4464}}));
  EXPECT_EQ(drive.server().words(R::kFeedback2In, 2), (Words{1, 4464}));
}

// A user's setting made while a poll cycle is under way: the cycle's read of
// the register, issued before the write went out, brings the drive's old
// value. The write must still land and stay: the stale read neither takes the
// IO back nor is written to the drive after the user's value.
TEST_F(KollmorgenTest, AReadIssuedBeforeAUsersWriteDoesNotUndoIt) {
  drive.server().setWord(R::kOperationMode + 1, 1);
  drive.server().setWords(R::kFeedback2In, {0, 16});
  ASSERT_TRUE(startConnected());
  ASSERT_TRUE(wait_until([&] { return node->drv_opmode.value.get() == 1 && node->fb2_pin.value.get() == 16; }, 10s));
  struct Case {
    const char* what;
    int heldRead;  // the user acts while the drive holds its answer to this read
    std::function<void()> act;
    // Points at the IO whose final value is checked, which need not belong to the register whose
    // read is held.
    IO<int>* io;
    int address;
    int expected;
  };
  // The second case holds a read that comes earlier in the cycle: the mode is then read later in
  // that same cycle, still ahead of the user's queued write. In the third the held answer may
  // bring the panel's 70000, and the user's 5 must win.
  const Case cases[] = {
      {"drv_opmode set during its own read", R::kOperationMode, [&] { node->drv_opmode.value.set(2); },
       &node->drv_opmode, R::kOperationMode, 2},
      {"drv_opmode set during the cycle's first read", R::kMotionTaskControl, [&] { node->drv_opmode.value.set(2); },
       &node->drv_opmode, R::kOperationMode, 2},
      {"fb2_pin set while the panel changes it too", R::kFeedback2In,
       [&] {
         drive.setAtPanel(R::kFeedback2In, 70000);
         node->fb2_pin.value.set(5);
       },
       &node->fb2_pin, R::kFeedback2In, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // An earlier case leaves the mode at 2, and setting 2 again would be no change and send
    // nothing. Each case therefore starts from 1, and the two cycles below let the write-back of
    // that 1 finish before the log is cleared.
    drive.server().setWord(R::kOperationMode + 1, 1);
    ASSERT_TRUE(wait_until([&] { return node->drv_opmode.value.get() == 1; }, 10s));
    ASSERT_TRUE(cycles(2));
    drive.server().clearRequests();
    // The hook runs on the server thread, between the read's request and its
    // answer, as a session thread would set the value.
    auto armed = std::make_shared<std::atomic<bool>>(true);
    auto acted = std::make_shared<std::atomic<bool>>(false);
    drive.server().onRequest([&c, armed, acted](const Request& request) {
      // The order of the conditions matters: exchange() is reached only by the matching read, so
      // other requests do not use up the single shot, and a repeat of the read in the next cycle
      // does nothing.
      if (request.function != 3 || request.address != c.heldRead || !armed->exchange(false)) return;
      c.act();
      acted->store(true);
    });
    ASSERT_TRUE(wait_until([&] { return acted->load(); }, 10s));
    drive.server().onRequest(nullptr);
    // The user's write waits on the poll thread behind the cycle that was held up; after this it
    // has gone out.
    ASSERT_TRUE(settle());
    ASSERT_TRUE(cycles(3));
    EXPECT_EQ(c.io->value.get(), c.expected);
    EXPECT_EQ(drive.server().words(c.address, 2), (Words{0, static_cast<std::uint16_t>(c.expected)}));
    EXPECT_EQ(writesTo(c.address), (std::vector<Words>{{0, static_cast<std::uint16_t>(c.expected)}}))
        << "the user's write alone";
  }
}

TEST_F(KollmorgenTest, TheAnalogInputComesFromTheAnalogWorld) {
  sim::AnalogWorld world;
  world.setSource("kollmorgen/ain", std::make_shared<sim::ConstantSource>(-1.25));
  // Port 0 lets the system choose a free one, so this drive can run beside the fixture's. The
  // world is declared first because the drive keeps reading from it and must be gone before it.
  sim::KollmorgenDrive wired(0, &world);
  ASSERT_TRUE(wait_until([&] { return wired.server().word(R::kAnalogInput + 1) == static_cast<std::uint16_t>(-1250); },
                         10s));
  // The source is replaced while the drive runs, so the drive has to look it up by name again and
  // not hold on to the first one.
  world.setSource("kollmorgen/ain", std::make_shared<sim::ConstantSource>(2.5));
  EXPECT_TRUE(wait_until([&] { return wired.server().word(R::kAnalogInput + 1) == 2500; }, 10s));

  // A machine document's section starts one, its input named there.
  world.setSource("drive_in", std::make_shared<sim::ConstantSource>(0.5));
  auto made = sim::KollmorgenDrive::fromDocument(R"({"servo drive": {"port": 0, "analog input": "drive_in"}})", world);
  ASSERT_NE(made, nullptr);
  EXPECT_TRUE(made->server().listening());
  EXPECT_TRUE(wait_until([&] { return made->server().word(R::kAnalogInput + 1) == 500; }, 10s));
  // A document without the section yields no drive, and a section with a port above 65535 yields
  // none either but also reports an error.
  EXPECT_EQ(sim::KollmorgenDrive::fromDocument(R"({"signal sources": {}})", world), nullptr);
  test::CapturedOutput output;
  EXPECT_EQ(sim::KollmorgenDrive::fromDocument(R"({"servo drive": {"port": 70000}})", world), nullptr);
  EXPECT_EQ(output.messages(), (std::vector<std::string>{"Error: sim/machine.json servo drive not taken: port out of range"}));
}

TEST_F(KollmorgenTest, ThePageGroupsTheIOsInFiveFieldsets) {
  Kollmorgen k(VTree().set("name", "k"));
  k.init();
  HTML page;
  k.renderContentHTML(page);
  struct Group {
    const char* legend;
    std::vector<std::string> names;
  };
  const Group groups[] = {
      {"Connection", {"connected", "ip"}},
      {"Motion Task", {"home_move", "mt_complete", "mt_move"}},
      {"Drive", {"drv_motionstat", "pl_fb", "drv_en", "drv_stop", "drv_cmdsource", "drv_opmode", "motor_brakerls"}},
      {"IO", {"ain_value", "din1_state"}},
      {"Units", {"unit_pin", "unit_pout", "fb2_source", "fb2_pin", "fb2_pout"}},
  };
  ASSERT_EQ(page.childCount(), std::size(groups));
  for (std::size_t i = 0; i < std::size(groups); ++i) {
    const HTML& fieldset = page.child(i);
    SCOPED_TRACE(groups[i].legend);
    EXPECT_EQ(fieldset.tag(), "fieldset");
    EXPECT_EQ(test::attr(fieldset, "class"), "column gaps input");
    ASSERT_GE(fieldset.childCount(), 1u);
    EXPECT_EQ(fieldset.child(0).tag(), "legend");
    EXPECT_EQ(fieldset.child(0).text(), groups[i].legend);
    // The extra child is the legend, which comes first; the IOs follow from index 1, hence the j +
    // 1 below. The exact count also rules out controls that the table does not name.
    ASSERT_EQ(fieldset.childCount(), groups[i].names.size() + 1);
    for (std::size_t j = 0; j < groups[i].names.size(); ++j) {
      const std::string& name = groups[i].names[j];
      const HTML& item = fieldset.child(j + 1);
      std::vector<std::string> paths;
      test::collect_paths(item, paths);
      ASSERT_FALSE(paths.empty()) << name;
      EXPECT_EQ(paths.front(), k.findChild(name)->getPath()) << name;
      // The label a person sees: a form group's "label", else the element's own.
      const std::vector<const HTML*> labels = test::all(item, "label");
      // Not each control is wrapped in a form group, so a control without a label element is asked
      // for its attribute instead.
      const std::string shown = labels.empty() ? test::attr(item, "label") : labels.front()->text();
      if (name == "din1_state") {
        EXPECT_EQ(shown, "") << "the input control only";
      } else if (name == "home_move") {
        EXPECT_EQ(item.tag(), "x-button") << "the button only";
      } else {
        EXPECT_EQ(shown, dynamic_cast<const Node*>(k.findChild(name))->getLabel()) << name;
      }
    }
  }
  // Searches the whole page as text. The slash before and the quote after the name make it match
  // the last part of a quoted path, not a longer name that contains it.
  const std::string written = test::written(page);
  for (const char* hidden : {"mt_load", "mt_set", "mt_cntl", "mt_num", "mt_tnum", "poll"})
    EXPECT_EQ(written.find(std::string("/") + hidden + "\""), std::string::npos) << hidden;
}

}  // namespace
