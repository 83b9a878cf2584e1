// The TCP socket node against servers of the test's own on 127.0.0.1.

#include "core/TCPSocket.h"

#include <gtest/gtest.h>
#include <net/if.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/NodeFactory.h"
#include "std/xtime.h"
#include "support/CapturedOutput.h"
#include "support/ClockedTest.h"
#include "support/WaitUntil.h"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// A server on 127.0.0.1 that accepts one connection on its own thread and
// runs the session function on it.
class OneConnectionServer {
 public:
  // Port 0 lets the system choose a free port. The acceptor already listens when the constructor
  // returns, so a client may connect at once, even before the thread reaches accept().
  explicit OneConnectionServer(std::function<void(tcp::socket&)> session)
      : acceptor_(io_, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0)) {
    thread_ = std::thread([this, session = std::move(session)] {
      boost::system::error_code error;
      tcp::socket socket(io_);
      acceptor_.accept(socket, error);
      // Without a connection the session is skipped and the thread ends.
      if (!error) session(socket);
    });
  }
  // join() waits for the session, so a session must come to an end by itself, for example when its
  // peer closes. The overload with an error code keeps close() from throwing in a destructor.
  ~OneConnectionServer() {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    thread_.join();
  }
  int port() const { return acceptor_.local_endpoint().port(); }

 private:
  // Declared first because the acceptor is built on it and must be destroyed before it.
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::thread thread_;
};

// The probe closes on return, so nothing listens on the port afterwards. The test of refused
// connections relies on just that.
int free_port() {
  asio::io_context io;
  tcp::acceptor probe(io, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
  return probe.local_endpoint().port();
}

class TCPSocketTest : public test::ClockedTest {
 protected:
  // The base class goes first here and last in TearDown(), so the socket runs only within the time
  // the base has prepared.
  void SetUp() override {
    ClockedTest::SetUp();
    socket.init();
  }
  void TearDown() override {
    // Qualified with Node, because the socket also has the stop() of its Context.
    socket.Node::stop();
    ClockedTest::TearDown();
  }
  TCPSocket socket{VTree().set("name", "tcp")};
};

TEST_F(TCPSocketTest, QueuedTextsGoOutInOrderAndTextsWhileDisconnectedAreDropped) {
  {
    test::CapturedOutput out;
    // Written before any connection: the text is not queued for later and causes no message. It
    // must also be missing from what the server receives.
    socket.write("lost");
    EXPECT_TRUE(socket.isWriteQueueEmpty());
    EXPECT_TRUE(out.messages().empty());
  }
  std::string received;
  std::mutex mutex;
  OneConnectionServer server([&](tcp::socket& peer) {
    char buffer[64];
    boost::system::error_code error;
    // Reads until an error, which the close() at the end of the test brings about; this lets the
    // server's destructor join its thread.
    for (;;) {
      std::size_t n = peer.read_some(asio::buffer(buffer), error);
      if (error) return;
      std::lock_guard<std::mutex> lock(mutex);
      received.append(buffer, n);
    }
  });
  std::atomic<int> connected_events{0};
  socket.get(TCPSocket::kConnectedEvent).connect([&] { ++connected_events; });
  socket.connect("127.0.0.1", server.port());
  // "connected" turns true just before the event fires, on the socket's thread.
  ASSERT_TRUE(test::wait_until([&] { return socket.connected.isTrue() && connected_events.load() > 0; }));
  EXPECT_EQ(connected_events.load(), 1);
  socket.write("alpha,");
  socket.write("beta,");
  socket.write("gamma");
  ASSERT_TRUE(test::wait_until([&] {
    std::lock_guard<std::mutex> lock(mutex);
    // 16 bytes are 6 for "alpha,", 5 for "beta," and 5 for "gamma". The length is awaited and the
    // content compared afterwards, since TCP may deliver the texts in any split.
    return received.size() >= 16;
  }));
  {
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(received, "alpha,beta,gamma");
  }
  // The server can have the bytes before the socket has counted its last write, so the counter is
  // awaited as well.
  ASSERT_TRUE(test::wait_until([&] { return socket.successful_write_bytes.value.get() == 16; }));
  EXPECT_TRUE(socket.isWriteQueueEmpty());
  socket.close();
  EXPECT_FALSE(socket.connected.isTrue());
}

TEST_F(TCPSocketTest, RepliesArriveInChunksAndThePeerClosingIsOneReadError) {
  std::string reply(5000, '\0');
  // A running alphabet instead of one repeated letter, so lost or swapped chunks show up in the
  // joined text.
  for (std::size_t i = 0; i < reply.size(); ++i) reply[i] = static_cast<char>('a' + i % 26);
  OneConnectionServer server([&](tcp::socket& peer) {
    boost::system::error_code error;
    // Sends everything and returns; the server's socket is then destroyed, which the client sees
    // as end of file.
    asio::write(peer, asio::buffer(reply), error);
  });
  std::mutex mutex;
  std::vector<TCPSocket::Bytes> chunks;
  socket.receiveEvent().connect([&](const TCPSocket::Bytes& chunk) {
    std::lock_guard<std::mutex> lock(mutex);
    chunks.push_back(chunk);
  });
  test::CapturedOutput out;
  socket.connect("127.0.0.1", server.port());
  ASSERT_TRUE(test::wait_until([&] { return socket.successful_read_bytes.value.get() == 5000; }));
  // The peer has closed: the read that follows fails.
  std::this_thread::sleep_for(200ms);
  {
    std::lock_guard<std::mutex> lock(mutex);
    // Only a lower bound, because TCP may cut the 5000 bytes into more pieces than the buffer size
    // demands.
    EXPECT_GE(chunks.size(), 3u);
    std::string joined;
    for (const auto& chunk : chunks) {
      EXPECT_LE(chunk.size(), TCPSocket::kReadSize);
      joined.append(chunk.begin(), chunk.end());
    }
    EXPECT_EQ(joined, reply);
  }
  EXPECT_TRUE(socket.connected.isTrue()) << "a read error leaves the flag as it was";
  const auto last = socket.lastActivity();
  std::this_thread::sleep_for(50ms);
  // No activity after the end of file: the failed read is not followed by others that would move
  // the time.
  EXPECT_EQ(socket.lastActivity(), last);
  std::vector<std::string> errors;
  for (const std::string& m : out.messages())
    if (m.rfind("Error: ", 0) == 0) errors.push_back(m);
  // Exactly one entry, so the read loop ended with the error instead of repeating it. Messages
  // without the "Error: " prefix are left out of the comparison.
  EXPECT_EQ(errors, std::vector<std::string>{"Error: read End of file"});
}

// Uses one port without a listener for both halves: first a single attempt with its log line, then
// persistent attempts without any.
TEST_F(TCPSocketTest, AFailedConnectionIsLoggedOnceUnlessPersistent) {
  const int port = free_port();
  {
    test::CapturedOutput out;
    socket.connect("127.0.0.1", port);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(out.messages(), std::vector<std::string>{"Error: Connection refused 127.0.0.1:" + std::to_string(port) +
                                                       " " + socket.getPath()});
    EXPECT_TRUE(socket.connected.isFalse());
  }
  // Persistent: attempts go on every second, silently, until a server comes.
  test::CapturedOutput out;
  socket.persistent.value.set(true);
  socket.connect("127.0.0.1", port);
  // Longer than the second between attempts, so at least one repetition has also failed before the
  // server appears.
  std::this_thread::sleep_for(1500ms);
  EXPECT_TRUE(socket.connected.isFalse());
  asio::io_context io;
  // Listening is enough: the system completes the connection without a call to accept(), so the
  // socket can report itself connected.
  tcp::acceptor late(io, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port)));
  ASSERT_TRUE(test::wait_until([&] { return socket.connected.isTrue(); }, 10s));
  EXPECT_TRUE(out.messages().empty());
  socket.persistent.value.set(false);
  socket.close();
}

// Checks parsing first by itself, then through connect(), where a bad text must throw before
// anything has changed.
TEST_F(TCPSocketTest, AddressTextsParseAsIPv6ThenIPv4) {
  const TCPSocket::Endpoint scoped = TCPSocket::parseEndpoint("fe80::1%lo", 5025);
  EXPECT_TRUE(scoped.address().is_v6());
  EXPECT_EQ(scoped.address().to_v6().scope_id(), if_nametoindex("lo"));
  EXPECT_EQ(scoped.port(), 5025);
  // A number after the percent sign is taken as the scope id itself, while a name such as "lo" is
  // looked up among the interfaces.
  EXPECT_EQ(TCPSocket::parseEndpoint("fe80::1%7", 1).address().to_v6().scope_id(), 7u);
  EXPECT_TRUE(TCPSocket::parseEndpoint("::1", 1).address().is_v6());
  EXPECT_EQ(TCPSocket::parseEndpoint("192.168.1.5", 80).address().to_string(), "192.168.1.5");

  // Set by hand, with no connection behind it, so a connect() that cleared the flag before parsing
  // would be caught below.
  socket.connected.value.set(true);
  // No address at all, an IPv4 address with three parts, and an IPv6 address whose interface does
  // not exist.
  for (const char* bad : {"not-an-ip", "192.168.1", "fe80::1%no-such-interface"}) {
    try {
      socket.connect(bad, 1);
      ADD_FAILURE() << bad << " was accepted";
    } catch (const boost::system::system_error& error) {
      EXPECT_EQ(error.code(), boost::system::errc::invalid_argument) << bad;
    }
  }
  EXPECT_TRUE(socket.connected.isTrue()) << "a bad text leaves the flag alone";
}

TEST(TCPSocketIdle, AConnectWhileTheContextIsNotRunningOpensNothing) {
  // This test does not use the fixture, so it sets the cached time itself before the node is
  // built.
  xtime::cached_ns.store(1000);
  TCPSocket socket(VTree().set("name", "idle"));
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
  // With nobody connecting, a blocking accept() would hang the test; this way it returns
  // would_block.
  acceptor.non_blocking(true);
  // A context that was stopped is not running.
  socket.Context::stop();
  socket.connect("127.0.0.1", acceptor.local_endpoint().port());
  // The queued attempt runs here, on the test's thread.
  socket.ioContext().restart();
  // At least one handler must have run. Otherwise the test would pass merely because the attempt
  // was never carried out.
  EXPECT_GE(socket.ioContext().poll(), 1u);
  std::this_thread::sleep_for(50ms);
  boost::system::error_code error;
  tcp::socket peer(io);
  acceptor.accept(peer, error);
  EXPECT_EQ(error, asio::error::would_block) << "nothing connected";
  EXPECT_FALSE(socket.connected.isTrue());
}

TEST(TCPSocketFactory, RegisteredUnderItsElementAndClassName) {
  for (const char* name : {"tcp_socket", "TCPSocket"}) {
    std::unique_ptr<Node> node(NodeFactory::create(name, VTree().set("name", "s")));
    // The cast of a null pointer is null too, so an unregistered name fails here as well as a
    // wrong class.
    EXPECT_NE(dynamic_cast<TCPSocket*>(node.get()), nullptr) << name;
  }
}

}  // namespace
