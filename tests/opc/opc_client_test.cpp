// The OPC UA client node against the test peer (tests/peers/opcua) on
// 127.0.0.1, on the simulated board's network: connecting once the network
// is up, the reads and writes with their conversions, their failures, a
// server that dies and comes back, and tag accesses racing a reconnect.

#include "opc/OPCClient.h"

#include <gtest/gtest.h>

#include <iostream>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/AnalogIO.h"
#include "core/DigitalIO.h"
#include "core/IO.h"
#include "core/StringIO.h"
#include "core/net/NetworkInterface.h"
#include "core/net/NetworkManager.h"
#include "devices/AM335X.h"
#include "devices/BoardEthernet.h"
#include "opc/OpcPeer.h"
#include "opc/ua/Binary.h"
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

// The log messages of the client: those of the network's start left out.
std::vector<std::string> opc_messages(test::CapturedOutput& output) {
  std::vector<std::string> kept;
  for (const auto& message : output.messages())
    if (message.find("Host command") == std::string::npos && message.rfind("http://", 0) != 0)
      kept.push_back(message);
  return kept;
}

// Stops the node before the test's locals that its poll thread reaches go.
struct StopOpcFirst {
  OPCClient& client;
  // Locals go in reverse order, so a guard declared after the events and counters that the
  // callbacks use stops the client while they still exist. It also runs when an ASSERT leaves the
  // test early.
  ~StopOpcFirst() { client.stop(); }
};

// Events 27 and 28 of a node, in order, and whether they came on the poll thread.
struct ConnectionEvents {
  // Built before client.init(), so that no event is missed. The handlers capture this, so the
  // object must stay in place and outlive the client's polling. The process event of the poll
  // service is what tells the handlers which thread is the poll thread.
  explicit ConnectionEvents(OPCClient& client) {
    client.pollService.get(Service::EVENT_PROCESS).connect([this] {
      std::lock_guard<std::mutex> lock(mutex);
      poll_thread = std::this_thread::get_id();
    });
    client.get(OPCClient::EVENT_CONNECTED).connect([this] { record("connected"); });
    client.get(OPCClient::EVENT_DISCONNECTED).connect([this] { record("disconnected"); });
  }
  void record(const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex);
    seen.push_back(what);
    // Once false it stays false, so a single event on another thread is still visible at the end
    // of the test. An event that came before the first process event would be compared with an
    // empty thread id and count as wrong.
    on_poll_thread = on_poll_thread && std::this_thread::get_id() == poll_thread;
  }
  // Returns a copy taken under the lock, so the caller can compare it while the poll thread goes
  // on recording.
  std::vector<std::string> list() {
    std::lock_guard<std::mutex> lock(mutex);
    return seen;
  }
  long count(const std::string& what) {
    // The lock is taken inside list(); holding it here as well would deadlock, as std::mutex is
    // not recursive.
    const auto all = list();
    return std::count(all.begin(), all.end(), what);
  }
  std::mutex mutex;
  std::thread::id poll_thread;
  std::vector<std::string> seen;
  bool on_poll_thread = true;
};

// Gives each test a simulated board, a tree root and a network that stays down until
// startNetwork() is called. A test can therefore set up its clients and handlers first and choose
// when connecting becomes possible.
class OpcClientTest : public ::testing::Test {
 protected:
  OpcClientTest() {
    host_commands::set_enabled(false);
    // The setting is static and shared by the whole process, so the destructor puts it back to 100
    // for the tests that follow.
    NetworkInterface::pause_percent = 1;
    board->ethernet().setLease({"10.20.30.40", "255.255.255.0", "10.20.30.1"});
  }
  ~OpcClientTest() override {
    NetworkInterface::pause_percent = 100;
    host_commands::clear_recorded();
  }
  void SetUp() override { xtime::now(xtime::cached_ns); }
  void TearDown() override {
    // The network is stopped first, then the clients are destroyed, both while the tree, the board
    // and the device they were built on still exist.
    net.stop();
    clients.clear();
  }

  OPCClient& makeClient(const std::string& url) {
    // Names count up from opc_1, which keeps several clients apart in one tree. The poll rate of
    // 20 replaces the default of 2, so that the many cycles the tests wait for pass sooner.
    clients.push_back(std::make_unique<OPCClient>(VTree(&root)
                                                      .set("name", "opc_" + std::to_string(clients.size() + 1))
                                                      .set("server_endpoint_url/value", url)
                                                      .set("poll/rate/value", "20")));
    // The reference stays valid when more clients are made: growing the vector moves the pointers,
    // not the clients.
    return *clients.back();
  }
  bool startNetwork() {
    net.init();
    return wait_until([&] { return net.isNetworkUp(); }, 20s);
  }
  // A client connected to the peer.
  OPCClient& connectedClient(test::OpcPeer& peer) {
    // EXPECT and not ASSERT, because ASSERT returns without a value and this function has to
    // return a client. A failure is recorded and the calling test goes on. The peer must be
    // listening before the network starts, so that the first attempt can already succeed.
    EXPECT_TRUE(peer.listening()) << peer.out();
    OPCClient& client = makeClient(peer.url());
    client.init();
    EXPECT_TRUE(startNetwork());
    EXPECT_TRUE(wait_until([&] { return client.connected.isTrue(); }, 30s));
    return client;
  }
  static bool cycles(Service& service, int count) {
    // Counts the process events from this call on, not those of earlier cycles. The handler shares
    // ownership of the counter, so a call still running on the poll thread when this function
    // returns does not reach a dead local.
    auto seen = std::make_shared<std::atomic<int>>(0);
    auto subscription = service.get(Service::EVENT_PROCESS).connect([seen] { ++*seen; });
    const bool done = wait_until([&] { return seen->load() >= count; }, 30s);
    subscription();
    return done;
  }

  // The order matters: net and its interface are built on the tree root and dm0 also needs net, so
  // they follow it. Destruction runs the other way, with the clients first.
  test::DeviceRoot device;
  test::SimulatedBoard board;
  test::TestRoot root;
  NetworkManager net{VTree(&root).set("name", "net")};
  NetworkInterface dm0{board_ethernet::dm0(net, AM335X::kLinkStatusRegister), net};
  std::vector<std::unique_ptr<OPCClient>> clients;
};

TEST_F(OpcClientTest, ChildrenAndDefaults) {
  OPCClient client(VTree(&root).set("name", "plain"));
  // The icon is in the tree before the client is constructed, so the check at the end shows that
  // setting up the defaults leaves a configured value alone.
  OPCClient configured(VTree(&root).set("name", "configured").set("icon", "home"));
  StopOpcFirst stop_plain{client};
  StopOpcFirst stop_configured{configured};
  // The network is not started here, so the clients make no attempt to connect and connected keeps
  // its initial false.
  client.init();
  configured.init();
  EXPECT_EQ(client.icon.get(), "feed");
  EXPECT_EQ(client.detail.get(), "OPC UA client component, manages connections.");
  EXPECT_EQ(client.connected.getLabel(), "Connected");
  EXPECT_TRUE(client.connected.readonly.get());
  EXPECT_FALSE(client.connected.value.get());
  EXPECT_EQ(client.namespace_int.getLabel(), "Namespace");
  EXPECT_EQ(client.namespace_int.value.get(), 2);
  EXPECT_EQ(client.namespace_int.store.get(), "config");
  EXPECT_EQ(client.server_endpoint_url.getLabel(), "Server URL");
  EXPECT_EQ(client.server_endpoint_url.icon.get(), "link");
  EXPECT_EQ(client.server_endpoint_url.store.get(), "config");
  EXPECT_EQ(client.server_endpoint_url.value.get(), "opc.tcp://127.0.0.1:4840");
  EXPECT_DOUBLE_EQ(client.pollService.rate.value.get(), 2.0);
  EXPECT_EQ(configured.icon.get(), "home") << "the configuration's values stand over the defaults";
}

TEST_F(OpcClientTest, ConnectsOnceTheNetworkIsUpFiresItsEventsAndClosesTheSessionAtStop) {
  test::OpcPeer peer;
  ASSERT_TRUE(peer.listening()) << peer.out();
  OPCClient& client = makeClient(peer.url());
  ConnectionEvents events(client);
  std::atomic<int> processed{0};
  client.get(OPCClient::EVENT_PROCESS).connect([&] { ++processed; });
  StopOpcFirst stop_first{client};
  client.init();
  // The peer is already listening and the poll thread is seen to run five cycles, so the zero
  // sessions below can only come from the network being down.
  ASSERT_TRUE(cycles(client.pollService, 5));
  EXPECT_EQ(test::count_of(peer.out(), "session created"), 0) << "no attempt before the network is up";
  EXPECT_FALSE(client.connected.value.get());
  EXPECT_EQ(processed.load(), 0);

  ASSERT_TRUE(startNetwork());
  ASSERT_TRUE(wait_until([&] { return client.connected.isTrue(); }, 30s));
  // The flag and the event are waited for separately: seeing connected turn true does not prove
  // that the event's handler has run yet.
  ASSERT_TRUE(wait_until([&] { return events.count("connected") == 1; }, 10s));
  EXPECT_TRUE(peer.waitFor("session activated")) << peer.out();
  const int before = processed.load();
  // Four cycles are awaited but only three events required, because the two counters are read at
  // slightly different moments and one cycle may fall on the edge.
  ASSERT_TRUE(cycles(client.pollService, 4));
  EXPECT_GE(processed.load() - before, 3) << "the process event fires on every connected cycle";

  client.stop();
  EXPECT_TRUE(peer.waitFor("session closed")) << peer.out();
  EXPECT_FALSE(client.connected.value.get());
  // One session for the whole test: the cycles on a live connection did not open another.
  EXPECT_EQ(test::count_of(peer.out(), "session created"), 1);
  EXPECT_TRUE(events.on_poll_thread);
}

// A server that accepts and answers the hello with a message of another kind.
struct GarbageServer {
  // Port 0 takes a free port, which port() reads back. The thread starts in the constructor's
  // body, when the members it uses have all been built.
  GarbageServer() : acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    thread = std::thread([this] {
      while (!done.load()) {
        boost::system::error_code ec;
        // With a blocking accept the loop would not look at done until another client came, and
        // the destructor's join() would hang. This way it looks about every 10 ms.
        acceptor.non_blocking(true);
        boost::asio::ip::tcp::socket socket(io);
        acceptor.accept(socket, ec);
        if (ec) {
          std::this_thread::sleep_for(10ms);
          continue;
        }
        ++accepted;
        // The accepted socket is made blocking, so that the read below waits for the client's
        // bytes.
        socket.non_blocking(false);
        char hello[8];
        boost::asio::read(socket, boost::asio::buffer(hello), ec);
        // A complete message of eight bytes: the type XYZ, the chunk letter F and the size 8 in
        // little-endian order, which is the header alone. Its framing is valid, so the client has
        // to reject it by its type, and the test expects XYZ in the reason.
        const char answer[] = {'X', 'Y', 'Z', 'F', 8, 0, 0, 0};
        boost::asio::write(socket, boost::asio::buffer(answer, sizeof answer), ec);
      }
    });
  }
  ~GarbageServer() {
    // Set before join(), as it is the only thing that ends the thread's loop.
    done = true;
    thread.join();
  }
  int port() const { return acceptor.local_endpoint().port(); }
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor;
  std::atomic<bool> done{false};
  std::atomic<int> accepted{0};
  std::thread thread;
};

// A server that acknowledges the hello and answers the secure channel's
// opening with a response header whose diagnostic info nests `depth` levels
// deep, each a byte, then closes.
struct NestedDiagnosticServer {
  explicit NestedDiagnosticServer(std::size_t depth) : acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    thread = std::thread([this, depth] {
      acceptor.non_blocking(true);
      while (!done.load()) {
        boost::system::error_code ec;
        boost::asio::ip::tcp::socket socket(io);
        acceptor.accept(socket, ec);
        if (ec) {
          std::this_thread::sleep_for(10ms);
          continue;
        }
        ++accepted;
        socket.non_blocking(false);
        // The message read here is the hello; answer() sends the acknowledgement and reads the
        // next message itself. When the hello is cut short the socket just closes and the loop
        // waits for the next client.
        if (!readMessage(socket).empty()) answer(socket, depth);
      }
    });
  }
  ~NestedDiagnosticServer() {
    done = true;
    thread.join();
  }
  // The body of one message after its eight-byte header; empty when cut.
  static std::string readMessage(boost::asio::ip::tcp::socket& socket) {
    boost::system::error_code ec;
    char header[8];
    boost::asio::read(socket, boost::asio::buffer(header), ec);
    if (ec) return {};
    opcua::Decoder d(std::string_view(header, sizeof header));
    // Skips the three type letters and the chunk letter. The size that follows counts the header
    // too: a size of 32 means a body of 24 bytes. The bounds check keeps size - 8 from wrapping
    // around below zero and limits the allocation.
    d.skip(4);
    const std::uint32_t size = d.u32();
    if (size <= 8 || size > 65535) return {};
    std::string body(size - 8, '\0');
    boost::asio::read(socket, boost::asio::buffer(body), ec);
    return ec ? std::string() : body;
  }
  static void answer(boost::asio::ip::tcp::socket& socket, std::size_t depth) {
    boost::system::error_code ec;
    opcua::Encoder ack;
    ack.raw("ACKF");
    // The first field is the message size: the 8-byte header and five fields of 4 bytes make 28.
    // The five are the protocol version, the two buffer sizes and the limits on message size and
    // chunk count, where 0 means no limit.
    for (std::uint32_t field : {28u, 0u, 65535u, 65535u, 0u, 0u}) ack.u32(field);
    boost::asio::write(socket, boost::asio::buffer(ack.bytes()), ec);
    const std::string request = readMessage(socket);
    if (ec || request.empty()) return;
    opcua::Decoder d(request);
    d.u32();  // channel
    // The policy goes back unchanged in the reply, as does the request id read below, by which a
    // client matches a response to its request. The two strings skipped are the certificate and
    // the thumbprint.
    const std::string policy = d.string();
    d.skipString();
    d.skipString();
    d.u32();  // sequence number
    const std::uint32_t id = d.u32();

    opcua::Encoder body;
    body.nodeId(opcua::NodeId::numericId(0, 449));  // OpenSecureChannelResponse
    // The response header starts with the timestamp and the request handle; the status and the
    // diagnostic info follow.
    body.i64(0);
    body.u32(1);
    body.u32(0);  // Good
    // The mask 0x40 says that only an inner diagnostic info follows, so each such byte opens one
    // more level, and the zero byte ends the chain with an empty info. A depth of 60,000 takes
    // 60,001 bytes, which leaves the whole message below the 65,535 announced in the
    // acknowledgement.
    body.raw(std::string(depth, '\x40') + '\0');
    body.i32(0);  // no string table
    body.emptyExtensionObject();
    for (std::uint32_t field : {0u, 1u, 1u}) body.u32(field);  // version, channel, token
    body.i64(0);
    body.u32(600000);
    body.nullString();  // nonce
    opcua::Encoder chunk;
    chunk.raw("OPNF");
    // Holds the place of the message size, which patchU32() fills in at offset 4 once the whole
    // chunk has been written.
    chunk.u32(0);
    chunk.u32(1);
    chunk.string(policy);
    chunk.nullString();
    chunk.nullString();
    // The sequence number, then the id of the request being answered.
    chunk.u32(1);
    chunk.u32(id);
    chunk.raw(body.bytes());
    chunk.patchU32(4, static_cast<std::uint32_t>(chunk.size()));
    boost::asio::write(socket, boost::asio::buffer(chunk.bytes()), ec);
  }
  int port() const { return acceptor.local_endpoint().port(); }
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor;
  std::atomic<bool> done{false};
  std::atomic<int> accepted{0};
  std::thread thread;
};

// Four servers that fail every cycle: none listening, one that answers the
// hello with garbage, one whose diagnostic info nests 60,000 deep, and one
// that offers encrypted channels only. Each
// client tries on every cycle, shows why it fails and logs that reason once,
// not on every cycle.
TEST_F(OpcClientTest, WithoutAServerEveryCycleTriesAgainAndLogsWhyOncePerReason) {
  GarbageServer garbage;
  NestedDiagnosticServer nested(60000);
  test::OpcPeer secure(0, "int32", true);
  ASSERT_TRUE(secure.listening()) << secure.out();
  // The port was bound for a moment and closed again, so a connection to it is refused at once
  // instead of timing out.
  const int refused_port = test::free_loopback_port();
  OPCClient& nobody = makeClient("opc.tcp://127.0.0.1:" + std::to_string(refused_port));
  OPCClient& wrong = makeClient("opc.tcp://127.0.0.1:" + std::to_string(garbage.port()));
  OPCClient& deep = makeClient("opc.tcp://127.0.0.1:" + std::to_string(nested.port()));
  OPCClient& encrypted = makeClient(secure.url());
  std::atomic<int> connected_changes{0};
  // Counts changes to true only, so a brief connection between two of the checks below would still
  // show.
  nobody.connected.value.get(EVENT_VALUE_CHANGED).connect([&] {
    if (nobody.connected.isTrue()) ++connected_changes;
  });
  // Capturing starts before the first init(), so the first failure of each client is in the log
  // that is counted below.
  test::CapturedOutput output;
  {
    // The guards end with this block, so all four poll threads have stopped before the log and the
    // shown reasons are compared.
    StopOpcFirst stop_nobody{nobody};
    StopOpcFirst stop_wrong{wrong};
    StopOpcFirst stop_deep{deep};
    StopOpcFirst stop_encrypted{encrypted};
    nobody.init();
    wrong.init();
    deep.init();
    encrypted.init();
    ASSERT_TRUE(startNetwork());
    ASSERT_TRUE(wait_until([&] { return garbage.accepted.load() >= 3 && nested.accepted.load() >= 3; }, 30s))
        << "a new attempt each cycle";
    // The refused client has no server that could count its attempts, so its poll cycles are
    // counted instead.
    ASSERT_TRUE(cycles(nobody.pollService, 3));
    EXPECT_FALSE(nobody.connected.value.get());
    EXPECT_FALSE(wrong.connected.value.get());
    EXPECT_FALSE(deep.connected.value.get());
    EXPECT_FALSE(encrypted.connected.value.get());
    EXPECT_EQ(connected_changes.load(), 0);
  }
  // This local array hides the fixture's clients; it pairs each client with a part of the reason
  // it must show.
  const struct {
    OPCClient& client;
    std::string reason;
  } clients[] = {
      {nobody, "Connection refused"},
      {wrong, "Expected an acknowledge message, received XYZ"},
      {deep, "diagnostic info nested too deep"},
      {encrypted, "BadSecurityModeRejected"},
  };
  const auto messages = opc_messages(output);
  for (const auto& message : messages) EXPECT_EQ(message.rfind("Error: ", 0), 0u) << message;
  for (const auto& c : clients) {
    SCOPED_TRACE(c.reason);
    const std::string shown = c.client.connection_error.value.get();
    EXPECT_NE(shown.find(c.reason), std::string::npos) << shown;
    // The line up to the bracket is counted first, whatever reason follows: two lines for one
    // client would mean that a repeated reason was logged again. The full line must then carry
    // exactly the text that connection_error shows.
    const std::string line = "Error: OPC connection to " + c.client.server_endpoint_url.value.get() + " failed (";
    EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                            [&](const std::string& m) { return m.rfind(line, 0) == 0; }),
              1);
    EXPECT_NE(std::find(messages.begin(), messages.end(), line + shown + ")"), messages.end());
  }
  EXPECT_EQ(messages.size(), 4u) << "nothing else: the client's own messages of an attempt are its reason";
  if (HasFailure()) std::cerr << output.text();
}

// The log function with printf arguments, as the client calls it.
void log_through(opcua::LogLevel level, const char* format, ...) {
  // logCallback() takes a va_list, which has to come from a variadic function like this one. It is
  // static, and the context passed to it is null.
  va_list args;
  va_start(args, format);
  OPCClient::logCallback(nullptr, level, format, args);
  va_end(args);
}

TEST_F(OpcClientTest, TheLogFunctionPassesErrorAndFatalMessagesOnly) {
  test::CapturedOutput output;
  using L = opcua::LogLevel;
  // The levels count up from 0 for Trace, so Error prints as 4 and Fatal as 5.
  for (L level : {L::Trace, L::Debug, L::Info, L::Warning, L::Error, L::Fatal})
    log_through(level, "level %d of %s", static_cast<int>(level), "six");
  log_through(L::Error, "%s", std::string(3000, 'x').c_str());
  const auto messages = opc_messages(output);
  // Error, Fatal and the long message; the four lower levels leave nothing behind.
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0], "Error: level 4 of six");
  EXPECT_EQ(messages[1], "Error: level 5 of six");
  // A buffer of 1024 bytes holds 1023 characters and the terminating zero. The prefix is not part
  // of that limit.
  EXPECT_EQ(messages[2], "Error: " + std::string(1023, 'x')) << "a long message is cut to the buffer";
}

TEST_F(OpcClientTest, ReadsTheElevenScalarTypesIntoEachIOType) {
  test::OpcPeer peer;
  OPCClient& client = connectedClient(peer);
  StopOpcFirst stop_first{client};
  VTree parent(&root);
  IO<bool> as_bool(VTree(&root).set("name", "b"));
  IO<int> as_int(VTree(&root).set("name", "i"));
  IO<unsigned int> as_uint(VTree(&root).set("name", "u"));
  IO<unsigned long long> as_ull(VTree(&root).set("name", "ull"));
  IO<float> as_float(VTree(&root).set("name", "f"));
  IO<double> as_double(VTree(&root).set("name", "d"));

  // The peer's values: true, -5, 200, -1234, 54321, -123456, 4000000000,
  // 2^40 + 7, 2^63 + 5, 2.5 and 3.9.
  struct Row {
    // The tag to read and the value expected in each type of IO; real serves both float and
    // double.
    const char* tag;
    int i;
    unsigned int u;
    unsigned long long ull;
    double real;
  };
  // Integers convert by keeping the low bits. So -5 becomes 2^32 - 5 = 4294967291 as unsigned int,
  // 4000000000 becomes 4000000000 - 2^32 = -294967296 as int, and 2^40 + 7 keeps only 7 in 32
  // bits. Real values lose their fraction: 3.9 reads as 3.
  const Row rows[] = {
      {"bool", 1, 1u, 1ull, 1.0},
      {"sbyte", -5, 4294967291u, 18446744073709551611ull, -5.0},
      {"byte", 200, 200u, 200ull, 200.0},
      {"int16", -1234, 4294966062u, 18446744073709550382ull, -1234.0},
      {"uint16", 54321, 54321u, 54321ull, 54321.0},
      {"int32", -123456, 4294843840u, 18446744073709428160ull, -123456.0},
      {"uint32", -294967296, 4000000000u, 4000000000ull, 4000000000.0},
      {"int64", 7, 7u, 1099511627783ull, 1099511627783.0},
      {"uint64", 5, 5u, 9223372036854775813ull, 9223372036854775813.0},
      {"float", 2, 2u, 2ull, 2.5},
      {"double", 3, 3u, 3ull, 3.9},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.tag);
    // Reset for each row, so that a true cannot be left over from the row before.
    as_bool.value.set(false);
    ASSERT_TRUE(client.readTag(row.tag, as_bool));
    EXPECT_TRUE(as_bool.value.get()) << "any value but zero is true";
    ASSERT_TRUE(client.readTag(row.tag, as_int));
    EXPECT_EQ(as_int.value.get(), row.i);
    ASSERT_TRUE(client.readTag(row.tag, as_uint));
    EXPECT_EQ(as_uint.value.get(), row.u);
    ASSERT_TRUE(client.readTag(row.tag, as_ull));
    EXPECT_EQ(as_ull.value.get(), row.ull);
    ASSERT_TRUE(client.readTag(row.tag, as_float));
    EXPECT_EQ(as_float.value.get(), static_cast<float>(row.real)) << "the nearest float";
    ASSERT_TRUE(client.readTag(row.tag, as_double));
    // Exact comparison works even for 2^63 + 5, which no double can hold: the expected literal and
    // the value read both round to 2^63.
    EXPECT_EQ(as_double.value.get(), row.real);
  }

  // Truncation toward zero below zero too.
  IO<double> minus(VTree(&root).set("name", "minus"));
  // Rounding down would give -4. The writes from here on change the peer's "double", so they must
  // come after the table, which expects 3.9.
  minus.value.set(-3.9);
  ASSERT_TRUE(client.writeTag("double", minus));
  ASSERT_TRUE(client.readTag("double", as_int));
  EXPECT_EQ(as_int.value.get(), -3);
  IO<double> zero(VTree(&root).set("name", "zero"));
  zero.value.set(0);
  ASSERT_TRUE(client.writeTag("double", zero));
  // Starts as true, so the false below must come from the read.
  as_bool.value.set(true);
  ASSERT_TRUE(client.readTag("double", as_bool));
  EXPECT_FALSE(as_bool.value.get());
}

TEST_F(OpcClientTest, ReadFailuresChangeNothingAndAreLoggedWithTheirStatus) {
  test::OpcPeer peer;
  OPCClient& client = connectedClient(peer);
  StopOpcFirst stop_first{client};
  IO<int> target(VTree(&root).set("name", "target"));
  // Values that no read here would produce, so any change by a failed read shows.
  target.value.set(17);
  StringIO text(VTree(&root).set("name", "text"));
  text.value.set("kept");
  // Capturing starts once the client is connected, so the list below holds only the messages of
  // these four reads, in call order.
  test::CapturedOutput output;
  EXPECT_FALSE(client.readTag("array", target));
  EXPECT_FALSE(client.readTag("string", target));
  EXPECT_FALSE(client.readTag("int32", text)) << "no conversion into a string IO";
  EXPECT_FALSE(client.readTag("no.such.tag", target));
  EXPECT_EQ(target.value.get(), 17);
  EXPECT_EQ(text.value.get(), "kept");
  // A tag that cannot be read is no reason to drop the connection, unlike the closed connection in
  // a later test.
  EXPECT_TRUE(client.connected.isTrue());
  EXPECT_EQ(opc_messages(output), (std::vector<std::string>{
                                   "Error: OPC read failed to convert variant tag: 'array'",
                                   "Error: OPC read failed to convert variant tag: 'string'",
                                   "Error: OPC read failed to convert variant tag: 'int32'",
                                   "Error: OPC read failed (BadNodeIdUnknown) tag: 'no.such.tag'",
                               }));
}

TEST_F(OpcClientTest, WritesConvertToTheVariablesDataType) {
  test::OpcPeer peer;
  OPCClient& client = connectedClient(peer);
  StopOpcFirst stop_first{client};
  IO<double> real(VTree(&root).set("name", "real"));
  real.value.set(3.7);
  IO<bool> flag(VTree(&root).set("name", "flag"));
  flag.value.set(true);
  IO<int> big(VTree(&root).set("name", "big"));
  // Above the 16-bit range on purpose: 70000 = 65536 + 4464, so "uint16" keeps 4464. Written to
  // "bool", the same value becomes 1 because it is not zero.
  big.value.set(70000);
  IO<int> back(VTree(&root).set("name", "back"));
  IO<double> back_real(VTree(&root).set("name", "back_real"));

  test::CapturedOutput output;
  ASSERT_TRUE(client.writeTag("int16", real));
  ASSERT_TRUE(client.readTag("int16", back));
  EXPECT_EQ(back.value.get(), 3) << "truncated toward zero";
  ASSERT_TRUE(client.writeTag("double", flag));
  ASSERT_TRUE(client.readTag("double", back_real));
  EXPECT_EQ(back_real.value.get(), 1.0);
  ASSERT_TRUE(client.writeTag("uint16", big));
  ASSERT_TRUE(client.readTag("uint16", back));
  EXPECT_EQ(back.value.get(), 4464) << "the low 16 bits";
  ASSERT_TRUE(client.writeTag("bool", big));
  ASSERT_TRUE(client.readTag("bool", back));
  EXPECT_EQ(back.value.get(), 1);
  ASSERT_TRUE(client.writeTag("float", real));
  ASSERT_TRUE(client.readTag("float", back_real));
  // The value went through a float on the peer, so as a double it no longer equals 3.7; the
  // comparison is made in float.
  EXPECT_FLOAT_EQ(static_cast<float>(back_real.value.get()), 3.7f);

  EXPECT_FALSE(client.writeTag("string", big));
  EXPECT_FALSE(client.writeTag("no.such.tag", big));
  // The two writes fail at different steps: an unknown tag when its data type is read, "string"
  // only when the value has to be converted to that type. The successful writes above add no
  // message.
  EXPECT_EQ(opc_messages(output), (std::vector<std::string>{
                                   "Error: OPC write failed to set variant (BadDataTypeIdUnknown) tag: 'string'",
                                   "Error: OPC write failed to read data type (BadNodeIdUnknown) tag: 'no.such.tag'",
                               }));
}

TEST_F(OpcClientTest, WhileNotConnectedReadsAndWritesTouchNeitherServerNorLog) {
  test::OpcPeer peer;
  ASSERT_TRUE(peer.listening()) << peer.out();
  OPCClient& client = makeClient(peer.url());
  StopOpcFirst stop_first{client};
  client.init();  // the network never comes up: no client is made
  IO<int> value(VTree(&root).set("name", "value"));
  value.value.set(5);
  test::CapturedOutput output;
  EXPECT_FALSE(client.readTag("int32", value));
  EXPECT_FALSE(client.writeTag("int32", value));
  // With no connection to close, disconnect() reports false as well and logs nothing.
  EXPECT_FALSE(client.disconnect());
  EXPECT_EQ(value.value.get(), 5);
  EXPECT_TRUE(opc_messages(output).empty());
  EXPECT_EQ(test::count_of(peer.out(), "session created"), 0);
}

TEST_F(OpcClientTest, AReadMeetingAClosedConnectionDisconnectsAndTheNextCycleReconnects) {
  auto peer = std::make_unique<test::OpcPeer>();
  // Kept for the second peer, which has to come up on the port that the client's URL names.
  const int port = peer->port();
  ASSERT_TRUE(peer->listening()) << peer->out();
  OPCClient& client = makeClient(peer->url());
  ConnectionEvents events(client);
  StopOpcFirst stop_first{client};
  client.init();
  ASSERT_TRUE(startNetwork());
  ASSERT_TRUE(wait_until([&] { return events.count("connected") == 1; }, 30s));
  IO<int> value(VTree(&root).set("name", "value"));
  test::CapturedOutput output;
  ASSERT_TRUE(client.readTag("int32", value));  // the connectivity check is not due right after
  peer->kill();
  EXPECT_FALSE(client.readTag("int32", value));
  // Checked without waiting: when the failed read returns, the flag has already turned false. The
  // event is left to the poll thread, so the next line has to wait for it.
  EXPECT_FALSE(client.connected.value.get());
  ASSERT_TRUE(wait_until([&] { return events.count("disconnected") == 1; }, 10s));
  // Still one, since nothing listens on the port until the new peer starts.
  EXPECT_EQ(events.count("connected"), 1);

  // The new peer is constructed before the old object is destroyed. That works on one port because
  // kill() has already ended the old process; its destructor only has the directory left to
  // remove.
  peer = std::make_unique<test::OpcPeer>(port);
  ASSERT_TRUE(peer->listening()) << peer->out();
  ASSERT_TRUE(wait_until([&] { return events.count("connected") == 2; }, 30s));
  EXPECT_TRUE(client.connected.isTrue());
  EXPECT_TRUE(client.readTag("int32", value));
  // The new process starts with its own initial values, so this is the peer's starting value for
  // "int32" again.
  EXPECT_EQ(value.value.get(), -123456);
  EXPECT_EQ(events.list(), (std::vector<std::string>{"connected", "disconnected", "connected"}));
  EXPECT_TRUE(events.on_poll_thread);
  const auto messages = opc_messages(output);
  // Searched for and not compared as a whole list, because failed attempts to reconnect may log
  // lines of their own in between.
  EXPECT_NE(std::find(messages.begin(), messages.end(), "Error: OPC read failed (BadConnectionClosed) tag: 'int32'"),
            messages.end());
}

// Under ThreadSanitizer (make tsan): the poll thread reconnects while two
// other threads read and write tags.
TEST_F(OpcClientTest, TagAccessFromTwoThreadsRacesAReconnect) {
  auto peer = std::make_unique<test::OpcPeer>();
  const int port = peer->port();
  OPCClient& client = connectedClient(*peer);
  StopOpcFirst stop_first{client};
  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  std::atomic<int> writes{0};
  // The tree is built before the threads start: only the tag access races.
  IO<int> read_value(VTree(&root).set("name", "read_value"));
  IO<int> write_value(VTree(&root).set("name", "write_value"));
  write_value.value.set(77);
  std::thread reader([&] {
    // The bound ends the thread even if done is never set: 100000 rounds of at least 2 ms are 200
    // seconds or more.
    for (int i = 0; i < 100000 && !done.load(); ++i) {
      if (client.readTag("int32", read_value)) ++reads;
      std::this_thread::sleep_for(2ms);
    }
  });
  std::thread writer([&] {
    for (int i = 0; i < 100000 && !done.load(); ++i) {
      // Writes to another tag than the reader reads, so the two threads share the client but not a
      // variable.
      if (client.writeTag("uint32", write_value)) ++writes;
      std::this_thread::sleep_for(2ms);
    }
  });
  // The results are kept and checked only after both threads are joined. An ASSERT here would
  // leave the test with threads still joinable, and destroying those ends the whole program.
  const bool before = wait_until([&] { return reads.load() > 5 && writes.load() > 5; }, 30s);
  peer->kill();
  const bool lost = wait_until([&] { return !client.connected.isTrue(); }, 30s);
  peer = std::make_unique<test::OpcPeer>(port);
  const bool listening = peer->listening();
  // Taken after the loss and once the new peer listens, so the further reads awaited next must
  // come over the new connection.
  const int reads_before = reads.load();
  const bool again = wait_until([&] { return client.connected.isTrue() && reads.load() > reads_before + 5; }, 60s);
  // Must come before the joins, or each thread would run on to its bound.
  done = true;
  reader.join();
  writer.join();
  EXPECT_TRUE(before);
  EXPECT_TRUE(lost);
  EXPECT_TRUE(listening);
  EXPECT_TRUE(again);
}

}  // namespace
