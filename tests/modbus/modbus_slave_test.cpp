// The Modbus slave device node against the simulated Modbus server on
// 127.0.0.1, on the simulated board's network: connecting and reconnecting,
// the poll cycles, the readers, queued writes, a lost connection and a stop
// in the middle of a request.

#include "modbus/ModbusSlave.h"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/AnalogIO.h"
#include "core/DigitalIO.h"
#include "core/IO.h"
#include "core/NodeFactory.h"
#include "core/net/NetworkInterface.h"
#include "core/net/NetworkManager.h"
#include "devices/AM335X.h"
#include "devices/BoardEthernet.h"
#include "sim/Ethernet.h"
#include "sim/ModbusServer.h"
#include "std/platform/host_commands.h"
#include "std/xtime.h"
#include "support/CapturedOutput.h"
#include "support/DeviceRoot.h"
#include "support/SimulatedBoard.h"
#include "support/TestRoot.h"
#include "support/WaitUntil.h"

namespace {

using namespace std::chrono_literals;
using test::wait_until;
using Lines = std::vector<std::string>;
using Event = sim::ModbusServer::ConnectionEvent;

// What the access layer's seams saw, in order: "pause <ms>" and "free".
std::mutex seam_mutex;
// Filled from the poll thread and read from the test thread, so each access goes through
// seam_mutex. The list is global because the hooks are plain functions without a context; SetUp()
// empties it for each test.
Lines seam_events;
std::vector<std::thread::id> free_threads;

// Takes the place of the access layer's sleep and returns at once, so failing requests cost the
// tests no real waiting and the pauses can be counted instead.
void seam_pause(std::chrono::milliseconds pause) {
  std::lock_guard<std::mutex> lock(seam_mutex);
  seam_events.push_back("pause " + std::to_string(pause.count()));
}

void seam_free(modbus_t*) {
  std::lock_guard<std::mutex> lock(seam_mutex);
  seam_events.push_back("free");
  // The thread is kept so that a test can show that a context was released on the poll thread.
  free_threads.push_back(std::this_thread::get_id());
}

// Returns a copy made under the lock, so callers can search it while the poll thread goes on
// adding events.
Lines seams() {
  std::lock_guard<std::mutex> lock(seam_mutex);
  return seam_events;
}

// Counts whole entries, so "pause 10" and "pause 100" are kept apart.
long seams_of(const std::string& event) {
  const Lines lines = seams();
  return std::count(lines.begin(), lines.end(), event);
}

long frees() { return seams_of("free"); }

// A device class in miniature: IOs whose process events read registers.
struct Bindings {
  // The IOs become children of the slave, which fires their process events while it is connected.
  // The handlers hold this object's address, so the slave has to be stopped before a Bindings goes
  // away. The four reads cover registers 10 to 19 without overlap.
  explicit Bindings(ModbusSlave& slave)
      : speed(VTree(&slave).set("name", "speed")),
        flag(VTree(&slave).set("name", "flag")),
        volts(VTree(&slave).set("name", "volts")),
        position(VTree(&slave).set("name", "position")) {
    speed.get(Service::EVENT_PROCESS).connect([&slave, this] { slave.read_int32(10, 2, speed); });
    flag.get(Service::EVENT_PROCESS).connect([&slave, this] { slave.read_low_byte(12, 2, flag); });
    volts.get(Service::EVENT_PROCESS).connect([&slave, this] { slave.read_voltage_16bit_mv(14, 2, volts); });
    // Takes four registers as one signed 64-bit count, and the function given turns it into the
    // IO's value: -1000 counts become -1.0.
    position.get(Service::EVENT_PROCESS).connect([&slave, this] {
      slave.read_int64_analog(16, 4, position, [](std::int64_t counts) { return static_cast<double>(counts) / 1000.0; });
    });
  }
  IO<int> speed;
  DigitalIO flag;
  AnalogIO volts;
  AnalogIO position;
};

// Stops the node before the test's locals that its poll thread reaches go:
// declared after them.
struct StopFirst {
  ModbusSlave& slave;
  // Being a destructor, it also runs when a failed ASSERT leaves the test early, so the handlers
  // do not outlive the locals they refer to on that path either.
  ~StopFirst() { slave.stop(); }
};

class ModbusSlaveTest : public ::testing::Test {
 protected:
  ModbusSlaveTest() {
    host_commands::set_enabled(false);
    NetworkInterface::pause_percent = 1;
    board->ethernet().setLease({"10.20.30.40", "255.255.255.0", "10.20.30.1"});
  }
  ~ModbusSlaveTest() override {
    NetworkInterface::pause_percent = 100;
    host_commands::clear_recorded();
  }
  void SetUp() override {
    xtime::now(xtime::cached_ns);
    ASSERT_TRUE(server.listening());
    // Both hooks are global and have to be in place before a node runs, since its poll thread
    // calls them. TearDown() takes them out after the last node is gone.
    modbus::set_sleep(&seam_pause);
    modbus::set_release_observer(&seam_free);
    std::lock_guard<std::mutex> lock(seam_mutex);
    // The lists survive from one test to the next, and the tests count events from zero.
    seam_events.clear();
    free_threads.clear();
  }
  void TearDown() override {
    // Each test has stopped its nodes (StopFirst) while their IOs stood.
    net.stop();
    // Deletes the nodes while the hooks are still installed, so that anything released here does
    // not reach the access layer halfway through a change of hooks.
    slaves.clear();
    modbus::set_sleep(nullptr);
    modbus::set_release_observer(nullptr);
  }

  // A device node for the server, polling at 20 Hz; the extra keys go into
  // its configuration.
  ModbusSlave& makeSlave(const std::map<std::string, std::string>& keys = {}) {
    VTree tree = VTree(&root)
                     .set("name", "device_" + std::to_string(slaves.size() + 1))
                     .set("ip/value", "127.0.0.1")
                     .set("port/value", std::to_string(server.port()))
                     .set("poll/rate/value", "20");
    // The extra keys are applied after the defaults, so a caller can replace one of them, such as
    // the poll rate.
    for (const auto& [key, value] : keys) tree.set(key, value);
    slaves.push_back(std::make_unique<ModbusSlave>(tree));
    // The reference stays good when more nodes are made: the vector may move its unique_ptrs, but
    // not the nodes they own.
    return *slaves.back();
  }
  // Waits until the work queued on the poll thread so far has run.
  static bool settle(ModbusSlave& slave) {
    // Shared with the posted handler, which may run after a timeout has ended this call.
    auto done = std::make_shared<std::atomic<bool>>(false);
    boost::asio::post(slave.poll.ioContext(), [done] { done->store(true); });
    return wait_until([&] { return done->load(); }, 10s);
  }
  // Waits for `count` more poll cycles.
  static bool cycles(ModbusSlave& slave, int count) {
    // Counts process events of the poll node itself, which fire with or without a connection, so
    // this works for a disconnected slave as well.
    auto seen = std::make_shared<std::atomic<int>>(0);
    auto subscription = slave.poll.get(Service::EVENT_PROCESS).connect([seen] { ++*seen; });
    const bool done = wait_until([&] { return seen->load() >= count; }, 20s);
    subscription();
    return done;
  }
  void startNetwork() { net.init(); }
  // Started before the network, as in the program: the configured address
  // makes no attempt, and the network coming up makes the one attempt.
  bool startWithNetwork(ModbusSlave& slave) {
    // True means that the network is up and its attempt is over, not that the device answered.
    // Tests check connected themselves, and one of them starts with the server off.
    slave.init();
    if (!settle(slave)) return false;
    startNetwork();
    return wait_until([&] { return net.isNetworkUp(); }, 20s) && settle(slave);
  }

  test::DeviceRoot device;
  test::SimulatedBoard board;
  sim::ModbusServer server;
  test::TestRoot root;
  NetworkManager net{VTree(&root).set("name", "net")};
  NetworkInterface dm0{board_ethernet::dm0(net, AM335X::kLinkStatusRegister), net};
  // Declared last so that remaining nodes are destroyed before the network and the server they
  // use.
  std::vector<std::unique_ptr<ModbusSlave>> slaves;
};

TEST_F(ModbusSlaveTest, ChildrenAndRegistration) {
  ModbusSlave& slave = makeSlave();
  StopFirst stop_first{slave};
  slave.init();
  EXPECT_EQ(slave.connected.detail.get(), "True if there is an active working connection to the device.");
  EXPECT_TRUE(slave.connected.readonly.get());
  EXPECT_FALSE(slave.connected.value.get());
  EXPECT_EQ(slave.ip.getLabel(), "IP");
  EXPECT_EQ(slave.ip.detail.get(), "The IP address of the modbus device.");
  EXPECT_EQ(slave.ip.store.get(), "config");
  EXPECT_EQ(slave.port.getLabel(), "Port");
  EXPECT_EQ(slave.port.store.get(), "config");
  // A node without any configuration shows the defaults: port 502, the standard Modbus TCP port,
  // and a poll rate of 0.9.
  ModbusSlave plain(VTree().set("name", "plain"));
  plain.init();
  StopFirst stop_plain{plain};
  EXPECT_EQ(plain.port.value.get(), 502);
  EXPECT_DOUBLE_EQ(plain.poll.rate.value.get(), 0.9);
  for (const char* name : {"modbus_slave", "ModbusSlave"}) {
    std::unique_ptr<Node> node(NodeFactory::create(name, VTree().set("name", "made")));
    EXPECT_NE(dynamic_cast<ModbusSlave*>(node.get()), nullptr) << name;
  }
}

TEST_F(ModbusSlaveTest, NoAttemptBeforeTheNetworkHasAnAddressThenConnectsAndPollsItsIOs) {
  ModbusSlave& slave = makeSlave();
  Bindings io(slave);
  // Registers 10 and 11 join to 0xFFFFFFFE, which is -2. Of 12 and 13 the low byte, 1, makes the
  // flag true. Of 14 and 15 the second word holds -1500 mV, so -1.5 V, and the 0x1234 before it
  // must be ignored.
  server.setWords(10, {0xFFFF, 0xFFFE, 0x0000, 0x0001, 0x1234, static_cast<std::uint16_t>(-1500)});
  server.setWords(16, {0xFFFF, 0xFFFF, 0xFFFF, 0xFC18});  // -1000
  std::mutex mutex;
  Lines order;
  std::thread::id poll_thread;
  std::vector<std::thread::id> change_threads;
  auto record = [&](const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex);
    order.push_back(what);
  };
  int speed_changes = 0;
  io.speed.get(EVENT_VALUE_CHANGED).connect([&] {
    std::lock_guard<std::mutex> lock(mutex);
    ++speed_changes;
    change_threads.push_back(std::this_thread::get_id());
  });
  // Four children report by name. The volts and position IOs are left out on purpose of the
  // record, so they do not appear in the map expected further down.
  for (Node* child : {static_cast<Node*>(&slave.connected), static_cast<Node*>(&slave.ip),
                      static_cast<Node*>(&io.speed), static_cast<Node*>(&io.flag)})
    child->get(Service::EVENT_PROCESS).connect([&, child] { record(child->getName()); });
  slave.poll.get(Service::EVENT_PROCESS).connect([&] {
    record("cycle");
    // record() has taken and released the mutex by now. A std::mutex cannot be locked twice by one
    // thread, so this lock must not be moved above that call.
    std::lock_guard<std::mutex> lock(mutex);
    poll_thread = std::this_thread::get_id();
  });

  StopFirst stop_first{slave};
  slave.init();  // the network is not started: no primary address
  ASSERT_TRUE(settle(slave));
  ASSERT_TRUE(cycles(slave, 3));
  EXPECT_TRUE(server.connectionEvents().empty()) << "no attempt without an address";
  EXPECT_FALSE(slave.connected.value.get());
  {
    std::lock_guard<std::mutex> lock(mutex);
    // While disconnected, "cycle" must be the sole entry: the count of it equals the length of the
    // list.
    EXPECT_EQ(std::count(order.begin(), order.end(), "cycle"), static_cast<long>(order.size()))
        << "no IO child's process event while not connected";
    order.clear();
  }

  startNetwork();
  ASSERT_TRUE(wait_until([&] { return slave.connected.isTrue(); }, 20s));
  ASSERT_TRUE(wait_until([&] { return !server.connectionEvents().empty(); }, 10s));
  EXPECT_EQ(server.connectionEvents(), (std::vector<Event>{{1, true}}));
  // The server's -1000 counts arrive as -1.0, which shows that reading has begun; the record is
  // then emptied so that it holds connected cycles.
  ASSERT_TRUE(wait_until([&] { return io.position.value.get() == -1.0; }, 10s));
  {
    std::lock_guard<std::mutex> lock(mutex);
    order.clear();
  }
  ASSERT_TRUE(cycles(slave, 3));
  EXPECT_EQ(io.speed.value.get(), -2);
  EXPECT_TRUE(io.flag.isTrue());
  EXPECT_FLOAT_EQ(static_cast<float>(io.volts.value.get()), -1.5f);
  {
    std::lock_guard<std::mutex> lock(mutex);
    // Several cycles have read the same -2, and only the first of them changed the IO.
    EXPECT_EQ(speed_changes, 1) << "an equal value is not set again";
    ASSERT_FALSE(change_threads.empty());
    EXPECT_EQ(change_threads[0], poll_thread) << "readers set their IOs on the poll thread";
    // Every connected cycle fires each IO child once.
    const auto first = std::find(order.begin(), order.end(), "cycle");
    // base() of a reverse iterator points one past the element it stands for, so one is taken off
    // to land on the last "cycle" itself.
    const auto last = std::find(order.rbegin(), order.rend(), "cycle").base() - 1;
    ASSERT_LT(first, last);
    std::map<std::string, int> seen;
    // Counts the names between one "cycle" and the next and compares at each marker. Starting
    // after the first and ending with the last marker leaves out the incomplete cycles at both
    // ends of the record.
    for (auto it = first + 1; it != last + 1; ++it) {
      if (*it != "cycle") {
        ++seen[*it];
        continue;
      }
      EXPECT_EQ(seen, (std::map<std::string, int>{{"connected", 1}, {"flag", 1}, {"ip", 1}, {"speed", 1}}));
      seen.clear();
    }
  }

  // Failed reads leave the values; new words arrive by the value rule.
  server.exceptions().failAlways(6);
  server.setWords(10, {0x0000, 0x0007});
  // The register already holds 7, but the reads fail, so the IO must keep -2 and not fall to zero.
  ASSERT_TRUE(cycles(slave, 2));
  EXPECT_EQ(io.speed.value.get(), -2);
  server.exceptions().clear();
  ASSERT_TRUE(wait_until([&] { return io.speed.value.get() == 7; }, 10s));
  // This lock is declared after stop_first and so is released before the node is stopped. Handlers
  // on the poll thread take the same mutex and could otherwise block the stop.
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(speed_changes, 2);
}

TEST_F(ModbusSlaveTest, AQueuedWriteRunsAfterTheQueuedWorkWithTheValuesGivenThen) {
  // The slower rate replaces the default 20. No IOs are bound in this test, so the request log
  // holds nothing but the two writes.
  ModbusSlave& slave = makeSlave({{"poll/rate/value", "0.5"}});
  StopFirst stop_first{slave};
  ASSERT_TRUE(startWithNetwork(slave));
  ASSERT_TRUE(slave.connected.isTrue());
  server.clearRequests();

  std::atomic<bool> release{false};
  std::vector<sim::ModbusServer::Request> before, after;
  std::thread::id job_thread;
  // Keeps the poll thread busy until release is set, which happens after both writes are queued.
  // The empty snapshot taken at its end proves that neither write overtook it or ran on the
  // calling thread.
  boost::asio::post(slave.poll.ioContext(), [&] {
    // Work queued before the write: the write waits for it.
    while (!release.load()) std::this_thread::sleep_for(1ms);
    before = server.requests();
    job_thread = std::this_thread::get_id();
  });
  // 65537 is 0x00010001, so both registers must become 1. Had the later 3 been taken, they would
  // read 0 and 3.
  int value = 65537;
  slave.queueWrite(532, 2, value, &modbus::write_int32);
  value = 3;  // too late: the value was taken when queued
  slave.queueWrite(600, 4, std::int64_t{-5}, &modbus::write_int64);
  // Queued behind both writes, so its snapshot holds them in the order they were given.
  boost::asio::post(slave.poll.ioContext(), [&] { after = server.requests(); });
  release.store(true);
  // The snapshots are plain variables filled on the poll thread; they may be read here because
  // settle() returns after that work is done.
  ASSERT_TRUE(settle(slave));
  EXPECT_TRUE(before.empty());
  using Request = sim::ModbusServer::Request;
  EXPECT_EQ(after, (std::vector<Request>{{16, 532, 2, {0x0001, 0x0001}}, {16, 600, 4, {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFB}}}));
  EXPECT_EQ(server.words(532, 2), (std::vector<std::uint16_t>{1, 1}));
}

TEST_F(ModbusSlaveTest, ADeviceOffAtStartStaysDisconnectedUntilIpChanges) {
  server.stopListening();
  // Set up before the node starts, so the count of error lines at the end covers the first attempt
  // as well.
  test::CapturedOutput output;
  ModbusSlave& slave = makeSlave();
  Bindings io(slave);
  std::atomic<int> processed{0};
  io.speed.get(Service::EVENT_PROCESS).connect([&] { ++processed; });
  StopFirst stop_first{slave};
  ASSERT_TRUE(startWithNetwork(slave));
  EXPECT_FALSE(slave.connected.value.get());

  server.listenAgain();
  // The server listens again by now, but the node is not connected, so the write is dropped and
  // must not turn up after the later connection.
  slave.queueWrite(20, 2, 9, &modbus::write_word);
  ASSERT_TRUE(cycles(slave, 5));
  EXPECT_FALSE(slave.connected.value.get());
  EXPECT_EQ(processed.load(), 0);
  EXPECT_TRUE(server.connectionEvents().empty()) << "no timed retry";
  EXPECT_TRUE(server.requests().empty()) << "no write while not connected, nor later";

  // "" releases the failed context without an attempt; the address again connects.
  slave.ip.value.set("");
  ASSERT_TRUE(settle(slave));
  // The context of the failed attempt was kept until ip changed, and this is its one release.
  EXPECT_EQ(frees(), 1);
  EXPECT_FALSE(slave.connected.value.get());
  slave.ip.value.set("127.0.0.1");
  ASSERT_TRUE(wait_until([&] { return slave.connected.isTrue(); }, 10s));
  ASSERT_TRUE(wait_until([&] { return processed.load() > 0; }, 10s));
  EXPECT_TRUE(server.requests().size() >= 1);
  for (const auto& request : server.requests()) EXPECT_EQ(request.function, 3) << "the dropped write never came";
  const Lines messages = output.messages();
  // Exactly one refusal in the whole test confirms that no further attempt was made behind the
  // scenes. The text comes from strerror(), so it fits the platform's wording.
  EXPECT_EQ(std::count(messages.begin(), messages.end(), std::string("Error: ") + std::strerror(ECONNREFUSED) +
                                                              " modbus_connect"),
            1);
}

TEST_F(ModbusSlaveTest, AddressesThatAreNoDeviceMakeNoAttempt) {
  ModbusSlave& slave = makeSlave();
  StopFirst stop_first{slave};
  ASSERT_TRUE(startWithNetwork(slave));
  ASSERT_TRUE(slave.connected.isTrue());

  struct Case {
    const char* ip;
    Lines log;
  };
  // An address with three parts is not a full dotted quad, which inet_pton requires, so it is
  // logged. The other two are skipped silently.
  const Case cases[] = {
      {"", {}},
      {"0.0.0.0", {}},
      {"10.0.0", {"Error: inet_pton failed to convert address 10.0.0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ip);
    // Brings the connection back after the previous case. In the first round the value is
    // unchanged and the existing connection simply stays.
    slave.ip.value.set("127.0.0.1");
    ASSERT_TRUE(settle(slave));
    ASSERT_TRUE(slave.connected.isTrue());
    ASSERT_TRUE(wait_until([&] { return server.openConnections() == 1; }, 10s));
    const std::size_t connections = server.connectionEvents().size();
    // Created after the reconnect, so it holds just the messages caused by this case's address.
    test::CapturedOutput output;
    slave.ip.value.set(c.ip);
    ASSERT_TRUE(settle(slave));
    EXPECT_EQ(output.messages(), c.log);
    EXPECT_TRUE(slave.connected.isTrue()) << "connected keeps its value";
    ASSERT_TRUE(wait_until([&] { return server.openConnections() == 0; }, 10s)) << "the old context was released";
    EXPECT_EQ(server.connectionEvents().size(), connections + 1) << "a close, and no attempt";
  }
}

TEST_F(ModbusSlaveTest, ChangingIpWhileConnectedClosesTheOldConnectionFirstOnThePollThread) {
  ModbusSlave& slave = makeSlave();
  // Written on the poll thread and read by the test thread, hence atomic.
  std::atomic<std::thread::id> poll_thread{};
  slave.poll.get(Service::EVENT_PROCESS).connect([&] { poll_thread.store(std::this_thread::get_id()); });
  StopFirst stop_first{slave};
  ASSERT_TRUE(startWithNetwork(slave));
  ASSERT_TRUE(slave.connected.isTrue());
  ASSERT_TRUE(cycles(slave, 1));

  // The same address written again counts as a change of it.
  slave.ip.value.setAlways("127.0.0.1");
  ASSERT_TRUE(wait_until([&] { return server.connectionEvents().size() == 3; }, 10s));
  ASSERT_TRUE(settle(slave));
  // The numbers tell the connections apart: the first must be closed before the second is opened,
  // with no time at which both are open.
  EXPECT_EQ(server.connectionEvents(), (std::vector<Event>{{1, true}, {1, false}, {2, true}}));
  EXPECT_TRUE(slave.connected.isTrue());
  // Declared after stop_first and therefore released before it. The stop frees a context, and
  // seam_free() takes this same mutex, so holding it longer would deadlock.
  std::lock_guard<std::mutex> lock(seam_mutex);
  ASSERT_EQ(free_threads.size(), 1u);
  EXPECT_EQ(free_threads[0], poll_thread.load());
}

TEST_F(ModbusSlaveTest, ALostConnectionIsReopenedByTheLibraryInsideALaterRequest) {
  ModbusSlave& slave = makeSlave();
  Bindings io(slave);
  server.setWords(10, {0, 1});
  std::atomic<int> connected_changes{0};
  slave.connected.value.get(EVENT_VALUE_CHANGED).connect([&] { ++connected_changes; });
  StopFirst stop_first{slave};
  ASSERT_TRUE(startWithNetwork(slave));
  ASSERT_TRUE(wait_until([&] { return io.speed.value.get() == 1; }, 20s));
  ASSERT_TRUE(slave.connected.isTrue());
  const int changes = connected_changes.load();

  test::CapturedOutput output;
  // Listening ends before the open connection is dropped; the other way round, a request could
  // reconnect in between.
  server.stopListening();
  server.closeAfter(0);
  ASSERT_TRUE(wait_until([&] { return server.openConnections() == 0; }, 10s));
  // Cycle after cycle, every request fails, logged and paced.
  const long failed = seams_of("pause 100");
  // Bindings makes four reads a cycle, so eight more pauses stand for about two cycles of
  // failures, enough for the two refused reads of register 10 counted at the end.
  ASSERT_TRUE(wait_until([&] { return seams_of("pause 100") >= failed + 8; }, 20s));
  // A new value is stored before listening resumes, so seeing 2 can only come from a read on the
  // new connection.
  server.setWords(10, {0, 2});
  ASSERT_TRUE(server.listenAgain());
  ASSERT_TRUE(wait_until([&] { return io.speed.value.get() == 2; }, 20s));
  EXPECT_TRUE(slave.connected.isTrue());
  EXPECT_EQ(connected_changes.load(), changes) << "connected stayed true throughout";
  EXPECT_EQ(server.connectionEvents().back(), (Event{2, true})) << "re-opened without a change of ip";
  const Lines messages = output.messages();
  EXPECT_GE(std::count(messages.begin(), messages.end(),
                       std::string("Error: ") + std::strerror(ECONNREFUSED) + " modbus_read_registers 10 2"),
            2);
}

TEST_F(ModbusSlaveTest, StoppingDuringARequestReleasesTheContextOnceAfterIt) {
  ModbusSlave& slave = makeSlave();
  Bindings io(slave);
  ASSERT_TRUE(startWithNetwork(slave));
  ASSERT_TRUE(slave.connected.isTrue());
  ASSERT_TRUE(cycles(slave, 1));
  server.delayAnswers(300ms);
  const std::size_t requests = server.requests().size();
  // Two further requests are awaited, so that the latest was received with the delay in force and
  // is still unanswered when stop() is called.
  ASSERT_TRUE(wait_until([&] { return server.requests().size() > requests + 1; }, 10s));
  const std::size_t seen = seams().size();
  slave.stop();  // a read is waiting for its answer
  const Lines all = seams();
  // Keeps just the events from the stop onwards; the pauses of earlier reads would hide the order
  // that matters here.
  const Lines after(all.begin() + static_cast<std::ptrdiff_t>(seen), all.end());
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(after.back(), "free");
  // The pause of 10 follows the answered read. Were the context freed under the running request,
  // "free" would come first.
  EXPECT_EQ(after.front(), "pause 10") << "the read in progress ended before the release";
  EXPECT_EQ(frees(), 1);
  slave.stop();  // a second stop finds no context
  EXPECT_EQ(frees(), 1);
}

TEST_F(ModbusSlaveTest, StoppingWhileTheDeviceIsAwayCompletes) {
  ModbusSlave& slave = makeSlave();
  Bindings io(slave);
  StopFirst stop_first{slave};
  ASSERT_TRUE(startWithNetwork(slave));
  ASSERT_TRUE(wait_until([&] { return server.openConnections() == 1; }, 10s));
  // As in the test of a lost connection, listening ends first so that every try to reconnect is
  // refused.
  server.stopListening();
  server.closeAfter(0);
  const long failed = seams_of("pause 100");
  ASSERT_TRUE(wait_until([&] { return seams_of("pause 100") >= failed + 4; }, 20s));
  // The stop runs on another thread so that a hang shows up as a failed check after 20 seconds
  // rather than blocking the test.
  auto stopped = std::async(std::launch::async, [&] { slave.stop(); });
  const bool done = stopped.wait_for(20s) == std::future_status::ready;
  EXPECT_TRUE(done) << "the stop waits for a request that waits for the device";
  if (!done) server.listenAgain();  // lets it end
  // The task refers to the local slave, so it has to be finished before the test goes on to its
  // end, also after a timeout.
  stopped.wait();
  EXPECT_EQ(frees(), 1);
}

}  // namespace
