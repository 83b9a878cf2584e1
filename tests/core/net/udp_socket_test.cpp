// The UDP socket node under a root with a network manager whose simulated
// interface takes a loopback lease; datagrams from sockets of the test's own
// on 127.0.0.1.

#include "core/UDPSocket.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/multicast.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/NodeFactory.h"
#include "core/net/NetworkInterface.h"
#include "core/net/NetworkManager.h"
#include "devices/AM335X.h"
#include "devices/BoardEthernet.h"
#include "sim/Ethernet.h"
#include "std/platform/host_commands.h"
#include "std/xtime.h"
#include "support/CapturedOutput.h"
#include "support/ClockedTest.h"
#include "support/DeviceRoot.h"
#include "support/NetworkNamespace.h"
#include "support/SimulatedBoard.h"
#include "support/TestRoot.h"
#include "support/WaitUntil.h"

namespace {

namespace asio = boost::asio;
using udp = asio::ip::udp;
using namespace std::chrono_literals;

// Binds to port 0, reads the port the system chose and releases it on return, so the node under
// test can bind it.
int free_udp_port() {
  asio::io_context io;
  udp::socket probe(io, udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
  return probe.local_endpoint().port();
}

// Sends one datagram from the address to 127.0.0.1:port.
void send_from(const char* from, int port, const std::string& bytes) {
  asio::io_context io;
  // Binding to the given address makes it the sender the receiver sees, which is what tells the
  // host's own datagrams from others. Port 0 leaves the sender's port to the system.
  udp::socket sender(io, udp::endpoint(asio::ip::make_address_v4(from), 0));
  sender.send_to(asio::buffer(bytes), udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port)));
}

struct Received {
  std::string from;
  std::string bytes;
};

// A root with "net" and the board's interface, and the socket under test.
class UdpRig {
 public:
  // The manager is made by its member initializer and thus exists before this body runs. The trees
  // are edited before their nodes are built. The rate of 20 replaces the default of 1, so the
  // process events that open the socket come every 50 ms and the waits stay short.
  explicit UdpRig(const std::function<void(VTree&)>& edit, const std::function<void(VTree&)>& edit_dm0 = {}) {
    VTree dm0_tree = board_ethernet::dm0(*net, AM335X::kLinkStatusRegister);
    if (edit_dm0) edit_dm0(dm0_tree);
    dm0 = std::make_unique<NetworkInterface>(dm0_tree, *net);
    VTree tree = VTree(&root).set("name", "udp").set("rate/value", "20");
    edit(tree);
    socket = std::make_unique<UDPSocket>(tree);
    // Called on the socket's thread, so the list is locked, and the bytes are stored as a string
    // that outlives the call.
    socket->receiveEvent().connect([this](const UDPSocket::Endpoint& sender, StringView bytes) {
      std::lock_guard<std::mutex> lock(mutex);
      received.push_back({sender.address().to_string(), bytes.str()});
    });
    for (Events id : {UDPSocket::kOpenedEvent, UDPSocket::kClosedEvent, UDPSocket::kNetworkUpEvent})
      socket->get(id).connect([this, id] {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(id);
      });
  }
  // Everything is stopped first, then the nodes go in the reverse order of their making, each
  // before the one it was built on.
  ~UdpRig() {
    root.stop();
    socket.reset();
    dm0.reset();
    net.reset();
  }
  std::vector<Received> take() {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<Received> out;
    // Swapping hands out the entries and leaves the list empty in one step under the lock, so no
    // datagram is lost or returned twice.
    out.swap(received);
    return out;
  }
  int count(Events id) {
    std::lock_guard<std::mutex> lock(mutex);
    return static_cast<int>(std::count(events.begin(), events.end(), id));
  }

  test::TestRoot root;
  std::unique_ptr<NetworkManager> net{std::make_unique<NetworkManager>(VTree(&root).set("name", "net"))};
  std::unique_ptr<NetworkInterface> dm0;
  std::unique_ptr<UDPSocket> socket;
  // These are declared after the socket and would be destroyed before it, while its handlers use
  // them. The destructor's explicit reset of the socket keeps them alive long enough.
  std::mutex mutex;
  std::vector<Received> received;
  std::vector<Events> events;
};

class UDPSocketTest : public test::ClockedTest {
 protected:
  UDPSocketTest() {
    host_commands::set_enabled(false);
    NetworkInterface::pause_percent = 1;
    board->ethernet().setLease({"127.0.0.2", "255.0.0.0", ""});
  }
  ~UDPSocketTest() override { NetworkInterface::pause_percent = 100; }

  test::DeviceRoot device;
  test::SimulatedBoard board;
};

// Sends four datagrams and expects two: the host's own and the empty one are dropped, the long one
// is cut and the short one arrives whole.
TEST_F(UDPSocketTest, DeliversDatagramsFromOtherHostsOnly) {
  const int port = free_udp_port();
  test::CapturedOutput out;
  UdpRig rig([&](VTree& tree) { tree.set("bind_port/value", std::to_string(port)); });
  rig.root.init();
  ASSERT_TRUE(test::wait_until([&] { return rig.count(UDPSocket::kOpenedEvent) == 1; }, 20s));
  // Own datagrams are recognized by this address, so it must be known before the first one is
  // sent.
  ASSERT_TRUE(test::wait_until([&] { return rig.socket->hostAddress() == "127.0.0.2"; }));

  send_from("127.0.0.2", port, "own");  // the host's primary address
  send_from("127.0.0.1", port, "");     // empty
  // Longer than the receive buffer. The marked first byte shows that the beginning is kept and the
  // tail is cut off.
  std::string big(3000, 'x');
  big[0] = 'B';
  send_from("127.0.0.1", port, big);
  send_from("127.0.0.1", port, "hello");
  ASSERT_TRUE(test::wait_until([&] {
    std::lock_guard<std::mutex> lock(rig.mutex);
    return rig.received.size() >= 2;
  }));
  // Leaves time for a datagram that should have been dropped; without the pause a surplus third
  // one could arrive unseen.
  std::this_thread::sleep_for(50ms);
  const std::vector<Received> got = rig.take();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].from, "127.0.0.1");
  EXPECT_EQ(got[0].bytes.size(), UDPSocket::kReceiveSize) << "cut to the buffer";
  EXPECT_EQ(got[0].bytes[0], 'B');
  EXPECT_EQ(got[1].bytes, "hello");

  EXPECT_EQ(rig.count(UDPSocket::kNetworkUpEvent), 1);
  EXPECT_TRUE(rig.socket->multicast_group_bound.isFalse()) << "no group configured";
  EXPECT_FALSE(out.contains("Error: On"));
}

// Opening does not depend on binding: the first rig sets no port and never binds, the second fails
// to bind, and both report the opened event.
TEST_F(UDPSocketTest, BindFailuresAndUnboundSocketsStillOpen) {
  {
    test::CapturedOutput out;
    UdpRig rig([](VTree&) {});
    rig.root.init();
    // The opened event follows the bind: its line is written by then.
    ASSERT_TRUE(test::wait_until([&] { return rig.count(UDPSocket::kOpenedEvent) == 1; }, 20s));
    EXPECT_FALSE(out.contains("On bind")) << "never set: no bind at all";
  }
  asio::io_context io;
  // Holds the port on all addresses for the rest of the test, so the node's bind to it has to
  // fail.
  udp::socket holder(io, udp::endpoint(asio::ip::address_v4::any(), 0));
  const int port = holder.local_endpoint().port();
  test::CapturedOutput out;
  UdpRig rig([&](VTree& tree) { tree.set("bind_port/value", std::to_string(port)); });
  rig.root.init();
  ASSERT_TRUE(test::wait_until([&] { return rig.count(UDPSocket::kOpenedEvent) == 1; }, 20s));
  EXPECT_TRUE(rig.socket->isOpen());
  EXPECT_TRUE(out.contains("Error: On bind, Address already in use"));
}

// First a network that never comes up, then one that does, with auto_open switched off and on
// again.
TEST_F(UDPSocketTest, NothingOpensBeforeTheNetworkIsUpOrWhileAutoOpenIsOff) {
  {
    board->ethernet().failDhcp();
    UdpRig rig([](VTree&) {}, [](VTree& tree) {
      // Both fallback addresses are malformed and DHCP fails, so the interface never gets an
      // address.
      tree.set("static_address/value", "1.2.3").set("recovery_address/value", "1.2.3");
    });
    rig.root.init();
    // That nothing happens can only be shown by waiting; at 20 process events a second this spans
    // about ten chances to open.
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(rig.socket->isOpen()) << "no interface ever got an address";
    EXPECT_EQ(rig.count(UDPSocket::kNetworkUpEvent), 0);
  }
  board->ethernet().setLease({"127.0.0.2", "255.0.0.0", ""});
  UdpRig rig([](VTree&) {});
  rig.root.init();
  ASSERT_TRUE(test::wait_until([&] { return rig.socket->isOpen(); }, 20s));
  // Must come before the close, or the next process event would open the socket again.
  rig.socket->auto_open.value.set(false);
  // Posted so that the close runs on the socket's own thread, in turn with its other work.
  asio::post(rig.socket->ioContext(), [&] { rig.socket->close(); });
  ASSERT_TRUE(test::wait_until([&] { return rig.count(UDPSocket::kClosedEvent) == 1; }));
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(rig.socket->isOpen());
  rig.socket->auto_open.value.set(true);
  ASSERT_TRUE(test::wait_until([&] { return rig.socket->isOpen(); })) << "the next process event reopens it";
  // Closing and opening again is no new network-up: the event still counts one.
  EXPECT_EQ(rig.count(UDPSocket::kNetworkUpEvent), 1);
}

TEST_F(UDPSocketTest, MulticastIsJoinedOnLoopbackAndLoopedBackDatagramsAreDropped) {
  // Multicast routes and the second address are set up in a network namespace of the test's own.
  // Where none can be made the test is skipped, not failed.
  test::NetworkNamespace ns;
  if (!ns.ok()) GTEST_SKIP() << ns.error();
  // The node sends to the group from the loopback address, the host's
  // primary address here; a peer sends from another address of lo.
  ASSERT_EQ(ns.run("ip link set lo up && ip link set lo multicast on && ip addr add 10.8.8.8/8 dev lo"), 0);
  board->ethernet().setLease({"127.0.0.1", "255.0.0.0", ""});
  // A fixed port will do, as the namespace has its own set of ports.
  const int port = 41900;
  UdpRig rig([&](VTree& tree) {
    tree.set("bind_port/value", std::to_string(port)).set("multicast_group/value", "239.255.255.250");
  });
  // The socket's thread works inside the namespace.
  rig.socket->get(EVENT_CONTEXT_THREAD_ENTERED).connect([&] { ns.enter(); });
  rig.root.init();
  ASSERT_TRUE(test::wait_until([&] { return rig.count(UDPSocket::kOpenedEvent) == 1; }, 20s));
  EXPECT_TRUE(rig.socket->multicast_group_bound.isTrue());

  // The node's own datagram to the group loops back and is dropped; one from
  // another address of the namespace is delivered.
  std::atomic<bool> sent{false};
  // The send runs on the socket's thread, as the socket is in use there; the flag tells the test
  // when it is done.
  asio::post(rig.socket->ioContext(), [&] {
    rig.socket->socket().send_to(asio::buffer(std::string("self")),
                                 udp::endpoint(asio::ip::make_address_v4("239.255.255.250"), port));
    sent = true;
  });
  ASSERT_TRUE(test::wait_until([&] { return sent.load(); }));
  ASSERT_TRUE(ns.within([&] {
    asio::io_context io;
    udp::socket other(io, udp::endpoint(asio::ip::make_address_v4("10.8.8.8"), 0));
    // Selects the interface for the group by its address, so the datagram leaves on lo, where the
    // node has joined.
    other.set_option(asio::ip::multicast::outbound_interface(asio::ip::make_address_v4("10.8.8.8")));
    other.send_to(asio::buffer(std::string("peer")),
                  udp::endpoint(asio::ip::make_address_v4("239.255.255.250"), port));
  }));
  ASSERT_TRUE(test::wait_until([&] {
    std::lock_guard<std::mutex> lock(rig.mutex);
    return !rig.received.empty();
  }));
  std::this_thread::sleep_for(50ms);
  const std::vector<Received> got = rig.take();
  // The wait above ended with an entry in the list, so the first element exists when a failure
  // prints it. A second entry would be the node's own datagram.
  ASSERT_EQ(got.size(), 1u) << got[0].from << " " << got[0].bytes;
  EXPECT_EQ(got[0].bytes, "peer");
  EXPECT_EQ(got[0].from, "10.8.8.8");
}

// Creates the node by both names and looks at its defaults only; init0() is called, but nothing is
// started or opened.
TEST(UDPSocketFactory, RegisteredUnderItsElementAndClassNameWithARateOfOneHertz) {
  xtime::cached_ns.store(1000);
  for (const char* name : {"udp_socket", "UDPSocket"}) {
    std::unique_ptr<Node> node(NodeFactory::create(name, VTree().set("name", "s")));
    auto* socket = dynamic_cast<UDPSocket*>(node.get());
    ASSERT_NE(socket, nullptr) << name;
    socket->init0();
    EXPECT_EQ(socket->rate.value.get(), 1.0);
    EXPECT_TRUE(socket->auto_open.isTrue());
    EXPECT_TRUE(socket->multicast_group_bound.isFalse());
    // Unset is a state of its own, and it is the one in which the socket opens without binding.
    EXPECT_TRUE(socket->bind_port.value.isUnset());
  }
}

}  // namespace
