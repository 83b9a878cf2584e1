// UPnP discovery in a started root whose board interface takes a loopback
// lease: search requests from another address are answered on 127.0.0.1,
// the description file follows the identity and the web port, and (in a
// network namespace of its own) the announcement goes to the SSDP group.

#include "core/net/UPnP.h"

#include <sys/socket.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/multicast.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/NodeFactory.h"
#include "core/Root.h"
#include "core/net/NetworkInterface.h"
#include "formats/FormatXML.h"
#include "formats/HTML.h"
#include "std/platform/host_commands.h"
#include "std/xtime.h"
#include "support/ClockedTest.h"
#include "support/DeviceRoot.h"
#include "support/NetworkNamespace.h"
#include "support/SimulatedBoard.h"
#include "support/WaitUntil.h"

namespace {

namespace asio = boost::asio;
using udp = asio::ip::udp;
using namespace std::chrono_literals;

unsigned short free_upnp_port(bool tcp) {
  asio::io_context io;
  if (tcp) {
    asio::ip::tcp::acceptor probe(io, asio::ip::tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
    return probe.local_endpoint().port();
  }
  udp::socket probe(io, udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
  return probe.local_endpoint().port();
}

// A datagram socket of the test's own; receives with a bounded wait.
class Peer {
 public:
  explicit Peer(const char* address) : socket_(io_, udp::endpoint(asio::ip::make_address_v4(address), 0)) {
    socket_.non_blocking(true);
  }
  void send(unsigned short port, const std::string& bytes) {
    socket_.send_to(asio::buffer(bytes), udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port));
  }
  std::optional<std::string> receive(std::chrono::milliseconds limit) {
    std::string got;
    const bool arrived = test::wait_until(
        [&] {
          char buffer[4096];
          udp::endpoint from;
          boost::system::error_code error;
          const std::size_t n = socket_.receive_from(asio::buffer(buffer), from, 0, error);
          if (error) return false;
          got.assign(buffer, n);
          return true;
        },
        limit);
    if (!arrived) return std::nullopt;
    return got;
  }

 private:
  asio::io_context io_;
  udp::socket socket_;
};

// The socket's port as a key of the node: a setting of the node itself is
// applied after its children's defaults.
std::string upnp_config(unsigned short web_port, unsigned short ssdp_port, const std::string& more = "") {
  return "<root name=\"root\"><am335x name=\"board\" label=\"QVA\"/><web_server><port value=\"" + std::to_string(web_port) +
         "\"/></web_server><upnp socket.bind_port.value=\"" + std::to_string(ssdp_port) + "\">" + more +
         "</upnp></root>";
}

class UPnPTest : public test::ClockedTest {
 protected:
  UPnPTest() {
    host_commands::set_enabled(false);
    NetworkInterface::pause_percent = 1;
    board->ethernet().setLease({"127.0.0.2", "255.0.0.0", ""});
  }
  ~UPnPTest() override {
    if (root) root->stop();
    root.reset();
    NetworkInterface::pause_percent = 100;
  }

  void build(const std::string& xml, const std::function<void(Root&)>& before_start = {}) {
    FormatXML format(xml);
    root.reset(dynamic_cast<Root*>(format.flushToVertex(nullptr)));
    ASSERT_NE(root, nullptr);
    if (before_start) before_start(*root);
    root->init();
  }
  // Runs after every job queued on the socket's thread so far.
  void settle() {
    for (int round = 0; round < 4; ++round) {
      auto done = std::make_shared<std::atomic<bool>>(false);
      asio::post(root->upnp.socket.ioContext(), [done] { done->store(true); });
      ASSERT_TRUE(test::wait_until([&] { return done->load(); }, 10s));
    }
  }
  std::string location() const { return "http://127.0.0.2:" + std::to_string(web_port) + "/etc/upnp.xml"; }

  test::DeviceRoot device;
  test::SimulatedBoard board;
  unsigned short web_port = free_upnp_port(true);
  unsigned short ssdp_port = free_upnp_port(false);
  std::unique_ptr<Root> root;
};

TEST_F(UPnPTest, SearchesFromOtherHostsGetOneResponse) {
  build(upnp_config(web_port, ssdp_port));
  UPnP& upnp = root->upnp;
  ASSERT_TRUE(test::wait_until([&] { return upnp.socket.isOpen(); }, 20s));
  ASSERT_TRUE(test::wait_until([&] { return upnp.searchResponse().find(location()) != std::string::npos; }, 20s))
      << upnp.searchResponse();
  const std::string mac = root->net.primaryMacAddress();
  ASSERT_FALSE(mac.empty());
  const std::string expected =
      "HTTP/1.1 200 OK\r\n"
      "CACHE-CONTROL: max-age=1800\r\n"
      "DATE: Sat, 03 Jan 1970 01:53:31 GMT\r\n"
      "EXT:\r\n"
      "LOCATION: " + location() + "\r\n"
      "OPT: \"http://schemas.upnp.org/upnp/1/0/\"; ns=01\r\n"
      "SERVER: QNX/7.0.0, UPnP/1.0, QVA/1.0\r\n"
      "ST: upnp:rootdevice\r\n"
      "USN: uuid:" + mac + "::upnp:rootdevice\r\n"
      "\r\n";

  Peer other("127.0.0.1");
  // Any search target; the same fixed text every time.
  for (const char* target : {"ssdp:all", "urn:schemas-upnp-org:device:MediaServer:1"}) {
    SCOPED_TRACE(target);
    other.send(ssdp_port, std::string("M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\n"
                                      "MX: 1\r\nST: ") + target + "\r\n\r\n");
    const auto reply = other.receive(10s);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(*reply, expected);
    EXPECT_FALSE(other.receive(300ms).has_value()) << "exactly one response";
  }
  other.send(ssdp_port, "NOTIFY * HTTP/1.1\r\nNT: upnp:rootdevice\r\n\r\n");
  EXPECT_FALSE(other.receive(500ms).has_value()) << "no search, no answer";
  Peer self("127.0.0.2");
  self.send(ssdp_port, "M-SEARCH * HTTP/1.1\r\n\r\n");
  EXPECT_FALSE(self.receive(500ms).has_value()) << "this host's own search";
}

TEST_F(UPnPTest, DescriptionFollowsTheIdentityAndTheWebPort) {
  build(upnp_config(web_port, ssdp_port));
  UPnP& upnp = root->upnp;
  const std::string file = device.path("/etc/upnp.xml");
  root->net.hostname.value.set("QVA-1042");
  ASSERT_TRUE(test::wait_until(
      [&] { return device.read("/etc/upnp.xml").find("<friendlyName>QVA - QVA-1042</friendlyName>") != std::string::npos; },
      20s))
      << device.read("/etc/upnp.xml");
  settle();
  std::string xml = device.read("/etc/upnp.xml");
  EXPECT_EQ(xml.find('\n'), std::string::npos) << "one line";
  EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\">"
                      "<specVersion><major>1</major><minor>0</minor></specVersion><device>"
                      "<deviceType>urn:schemas-upnp-org:device:Basic:1</deviceType>",
                      0),
            0u)
      << xml;
  EXPECT_NE(xml.find("<modelName>QVA</modelName>"), std::string::npos);
  EXPECT_NE(xml.find("<modelNumber>QVA</modelNumber>"), std::string::npos);
  EXPECT_NE(xml.find("<UDN>uuid:" + root->net.primaryMacAddress() + "</UDN>"), std::string::npos);
  EXPECT_NE(xml.find("<presentationURL>http://127.0.0.2:" + std::to_string(web_port) + "</presentationURL>"),
            std::string::npos);

  // User-writable values cannot change the document's structure.
  root->admin.serial.value.set("<b>&\"1042\"");
  ASSERT_TRUE(test::wait_until(
      [&] { return device.read("/etc/upnp.xml").find("<serialNumber>&lt;b&gt;&amp;&quot;1042&quot;</serialNumber>") !=
                   std::string::npos; },
      20s))
      << device.read("/etc/upnp.xml");

  root->web_server.port.value.set(8080);
  ASSERT_TRUE(test::wait_until([&] { return upnp.notifyMessage().find(":8080/etc/upnp.xml") != std::string::npos; }, 20s));
  settle();
  EXPECT_EQ(upnp.presentation_url.value.get(), "http://127.0.0.2:8080");
  EXPECT_EQ(upnp.description_url.value.get(), "http://127.0.0.2:8080/etc/upnp.xml");
  EXPECT_NE(upnp.searchResponse().find("LOCATION: http://127.0.0.2:8080/etc/upnp.xml\r\n"), std::string::npos);
  EXPECT_NE(upnp.notifyMessage().find("LOCATION: http://127.0.0.2:8080/etc/upnp.xml\r\n"), std::string::npos);
  EXPECT_NE(device.read("/etc/upnp.xml").find("<presentationURL>http://127.0.0.2:8080</presentationURL>"),
            std::string::npos);

  HTML page;
  upnp.renderContentHTML(page);
  std::string html;
  page.write(html, "'");
  EXPECT_NE(html.find("it is only for discovery. "), std::string::npos);
  EXPECT_NE(html.find("Download Description File"), std::string::npos);
}

// In a namespace of its own, where the socket joins the group on loopback
// and a listener of the test's joins it too.
class UPnPGroupTest : public UPnPTest {
 protected:
  // Starts a root whose socket thread works in the namespace; the NOTIFYs
  // the listener got within the wait, and whether a search was answered.
  // `after_open` runs once the first announcement had its time; the
  // listener then listens as long again.
  void run(bool enabled, std::vector<std::string>& notifies, bool& answered,
           const std::function<void()>& after_open = {}) {
    ASSERT_EQ(ns.run("ip link set lo up && ip link set lo multicast on && ip addr add 10.9.9.9/8 dev lo"), 0);
    board->ethernet().setLease({"127.0.0.1", "255.0.0.0", ""});
    std::unique_ptr<asio::io_context> io = std::make_unique<asio::io_context>();
    std::unique_ptr<udp::socket> listener;
    ASSERT_TRUE(ns.within([&] {
      listener = std::make_unique<udp::socket>(*io, udp::v4());
      listener->set_option(asio::socket_base::reuse_address(true));
      listener->set_option(asio::detail::socket_option::boolean<SOL_SOCKET, SO_REUSEPORT>(true));
      listener->bind(udp::endpoint(asio::ip::address_v4::any(), ssdp_port));
      listener->set_option(asio::ip::multicast::join_group(asio::ip::make_address_v4("239.255.255.250"),
                                                           asio::ip::make_address_v4("127.0.0.1")));
      listener->non_blocking(true);
    }));
    build(upnp_config(web_port, ssdp_port, enabled ? "" : "<enabled value=\"false\"/>"), [&](Root& r) {
      r.upnp.socket.get(EVENT_CONTEXT_THREAD_ENTERED).connect([this] { ns.enter(); });
    });
    // Joined before the socket reports itself opened.
    ASSERT_TRUE(test::wait_until([&] { return root->upnp.socket.multicast_group_bound.isTrue(); }, 20s));
    const auto drain = [&](std::chrono::milliseconds limit) {
      test::wait_until(
          [&] {
            char buffer[4096];
            udp::endpoint from;
            boost::system::error_code error;
            const std::size_t n = listener->receive_from(asio::buffer(buffer), from, 0, error);
            if (!error) notifies.emplace_back(buffer, n);
            return false;
          },
          limit);
    };
    drain(1500ms);
    if (after_open) {
      after_open();
      drain(1500ms);
    }
    // Gone before the search: sockets that share the port share its unicast
    // datagrams too.
    listener.reset();
    // A search from another address of the namespace is answered either way.
    ASSERT_TRUE(ns.within([&] {
      asio::io_context own;
      udp::socket searcher(own, udp::endpoint(asio::ip::make_address_v4("10.9.9.9"), 0));
      searcher.send_to(asio::buffer(std::string("M-SEARCH * HTTP/1.1\r\nST: upnp:rootdevice\r\n\r\n")),
                       udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), ssdp_port));
      searcher.non_blocking(true);
      answered = test::wait_until(
          [&] {
            char buffer[4096];
            udp::endpoint from;
            boost::system::error_code error;
            const std::size_t n = searcher.receive_from(asio::buffer(buffer), from, 0, error);
            return !error && std::string(buffer, n).rfind("HTTP/1.1 200 OK\r\n", 0) == 0;
          },
          10s);
    }));
    // The listener's own datagrams are none of these; keep NOTIFYs only.
    notifies.erase(std::remove_if(notifies.begin(), notifies.end(),
                                  [](const std::string& m) { return m.rfind("NOTIFY", 0) != 0; }),
                   notifies.end());
    root->stop();
    root.reset();
  }

  test::NetworkNamespace ns;
};

TEST_F(UPnPGroupTest, OpeningAnnouncesOnceToTheGroup) {
  if (!ns.ok()) GTEST_SKIP() << ns.error();
  std::vector<std::string> notifies;
  bool answered = false;
  run(true, notifies, answered);
  ASSERT_EQ(notifies.size(), 1u);
  const std::string& m = notifies[0];
  EXPECT_EQ(m.rfind("NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:" + std::to_string(ssdp_port) +
                        "\r\nCACHE-CONTROL: max-age=1800\r\nLOCATION: http://127.0.0.1:" + std::to_string(web_port) +
                        "/etc/upnp.xml\r\nNT: upnp:rootdevice\r\nNTS: ssdp:alive\r\n"
                        "SERVER: QNX/7.0.0, UPnP/1.0, QVA/1.0\r\nUSN: uuid:",
                    0),
            0u)
      << m;
  EXPECT_EQ(m.substr(m.size() - 21), "::upnp:rootdevice\r\n\r\n");
  EXPECT_TRUE(answered);
}

// A new primary address is announced at once, with the location built for
// the previous one; the URLs follow it.
TEST_F(UPnPGroupTest, AnAddressChangeAnnouncesAgain) {
  if (!ns.ok()) GTEST_SKIP() << ns.error();
  std::vector<std::string> notifies;
  bool answered = false;
  std::string presentation;
  run(true, notifies, answered, [&] {
    // The system's address changes, as the interface's next poll reads it:
    // an address written to the IO alone would be put back by that poll.
    int status = -1;
    std::string output;
    ASSERT_TRUE(board->ethernet().answer("/sbin/ifconfig dm0 127.0.0.3 netmask 255.0.0.0", status, output));
    ASSERT_EQ(status, 0) << output;
    test::wait_until([&] { return root->upnp.presentation_url.value.get().find("127.0.0.3") != std::string::npos; },
                     10s);
    presentation = root->upnp.presentation_url.value.get();
  });
  ASSERT_EQ(notifies.size(), 2u);
  EXPECT_NE(notifies[1].find("LOCATION: http://127.0.0.1:" + std::to_string(web_port) + "/etc/upnp.xml\r\n"),
            std::string::npos)
      << notifies[1];
  EXPECT_EQ(presentation, "http://127.0.0.3:" + std::to_string(web_port));
}

TEST_F(UPnPGroupTest, DisabledSendsNoAnnouncementButStillAnswers) {
  if (!ns.ok()) GTEST_SKIP() << ns.error();
  std::vector<std::string> notifies;
  bool answered = false;
  run(false, notifies, answered);
  EXPECT_TRUE(notifies.empty());
  EXPECT_TRUE(answered);
}

TEST(UPnPFactory, RegisteredUnderItsElementAndClassName) {
  xtime::cached_ns.store(1000);
  for (const char* name : {"upnp", "UPnP"}) {
    std::unique_ptr<Node> node(NodeFactory::create(name, VTree().set("name", "upnp")));
    auto* upnp = dynamic_cast<UPnP*>(node.get());
    ASSERT_NE(upnp, nullptr) << name;
    upnp->init0();
    EXPECT_TRUE(upnp->hidden.get());
    EXPECT_EQ(upnp->getLabel(), "UPnP");
    EXPECT_EQ(upnp->socket.bind_port.value.get(), 1900);
    EXPECT_EQ(upnp->socket.multicast_group.value.get(), "239.255.255.250");
    EXPECT_EQ(upnp->socket.bind_port.store.get(), "network");
    EXPECT_EQ(upnp->description_file_path.value.get(), "/etc/upnp.xml");
    EXPECT_TRUE(upnp->enabled.isTrue());
    EXPECT_TRUE(upnp->notifyMessage().empty()) << "nothing without a root";
  }
}

}  // namespace
