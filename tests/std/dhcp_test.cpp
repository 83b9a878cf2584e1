#include "std/dhcp.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include "std/network.h"
#include "support/CapturedOutput.h"
#include "support/NetworkNamespace.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Lines = std::vector<std::string>;

constexpr std::uint8_t kClientMac[6] = {0x02, 0x00, 0x00, 0x00, 0x0c, 0x01};
constexpr std::uint32_t kXid = 0x3903F326;

std::uint32_t get32(const std::uint8_t* at) {
  return std::uint32_t(at[0]) << 24 | std::uint32_t(at[1]) << 16 | std::uint32_t(at[2]) << 8 | at[3];
}

void put32(std::uint8_t* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

// What a server sends back; each field can be spoiled to make a reply that
// is not an answer to the request.
struct Reply {
  std::uint32_t xid = kXid;
  const std::uint8_t* mac = kClientMac;
  std::uint32_t your_address = 0xC0A80714;  // 192.168.7.20
  std::uint16_t source_port = 67;
  std::uint8_t op = 2;
  bool cookie = true;
  Bytes options = {53, 1, 2, 1, 4, 255, 255, 255, 0, 3, 4, 192, 168, 7, 1, 255};

  Bytes frame() const {
    Bytes f(342, 0);
    std::memcpy(f.data(), mac, 6);
    const std::uint8_t server[6] = {0x02, 0x00, 0x00, 0x00, 0x0c, 0x99};
    std::memcpy(f.data() + 6, server, 6);
    f[12] = 0x08;
    f[14] = 0x45;
    f[16] = 0x01;  // total length 328
    f[17] = 0x48;
    f[22] = 64;
    f[23] = 17;
    put32(&f[26], 0xC0A80701);
    put32(&f[30], 0xFFFFFFFF);
    f[34] = static_cast<std::uint8_t>(source_port >> 8);
    f[35] = static_cast<std::uint8_t>(source_port);
    f[37] = 68;
    f[39] = 0x34;  // UDP length 308
    f[38] = 0x01;
    f[42] = op;
    f[43] = 1;
    f[44] = 6;
    put32(&f[46], xid);
    put32(&f[58], your_address);
    std::memcpy(&f[70], mac, 6);
    if (cookie) {
      f[278] = 0x63, f[279] = 0x82, f[280] = 0x53, f[281] = 0x63;
    }
    std::copy(options.begin(), options.end(), f.begin() + 282);
    std::uint16_t sum = network::checksum(&f[14], 20);
    std::memcpy(&f[24], &sum, 2);
    return f;
  }
};

// --- The frame and the reply rules, without a network

TEST(Dhcp, DiscoverFrameHasTheDevicesLayout) {
  std::uint8_t frame[network::dhcp::kFrameSize];
  std::memset(frame, 0xAA, sizeof frame);
  network::dhcp::build_discover(kClientMac, kXid, frame);

  const Bytes head = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x00, 0x00, 0x00, 0x0c, 0x01, 0x08, 0x00,
                      0x45, 0x10, 0x02, 0x48, 0xFF, 0xFF, 0x00, 0x00, 16,   17};
  EXPECT_EQ(Bytes(frame, frame + head.size()), head);
  EXPECT_EQ(network::checksum(frame + 14, 20), 0) << "the IPv4 header checksum verifies";
  EXPECT_EQ(Bytes(frame + 26, frame + 54),
            (Bytes{0, 0, 0, 0, 255, 255, 255, 255, 0, 68, 0, 67, 0x02, 0x34, 0, 0, 1, 1, 6, 0, 0x39, 0x03, 0xF3, 0x26,
                   0xFF, 0x00, 0, 0}));
  EXPECT_EQ(Bytes(frame + 54, frame + 70), Bytes(16, 0));
  EXPECT_EQ(Bytes(frame + 70, frame + 76), Bytes(kClientMac, kClientMac + 6));
  EXPECT_EQ(Bytes(frame + 76, frame + 278), Bytes(202, 0));
  EXPECT_EQ(Bytes(frame + 278, frame + 286), (Bytes{0x63, 0x82, 0x53, 0x63, 53, 1, 1, 0xFF}));
  EXPECT_EQ(Bytes(frame + 286, frame + 598), Bytes(312, 0));
}

TEST(Dhcp, OnlyAnOfferToThisRequestIsTaken) {
  const std::uint8_t other_mac[6] = {0x02, 0, 0, 0, 0x0c, 0x02};
  struct Case {
    const char* what;
    std::function<void(Reply&)> spoil;
    bool taken;
  };
  const Case cases[] = {
      {"the offer", [](Reply&) {}, true},
      {"another transaction id", [](Reply& r) { r.xid = kXid + 1; }, false},
      {"another client", [&](Reply& r) { r.mac = other_mac; }, false},
      {"no magic cookie", [](Reply& r) { r.cookie = false; }, false},
      {"an acknowledgement", [](Reply& r) { r.options[2] = 5; }, false},
      {"no message type", [](Reply& r) { r.options = {1, 4, 255, 255, 255, 0, 255}; }, false},
      {"a request", [](Reply& r) { r.op = 1; }, false},
      {"from a client port", [](Reply& r) { r.source_port = 68; }, false},
      {"no address offered", [](Reply& r) { r.your_address = 0; }, false},
  };
  for (const Case& c : cases) {
    Reply reply;
    c.spoil(reply);
    Bytes frame = reply.frame();
    network::dhcp::Offer offer{1, 2, 3};
    EXPECT_EQ(network::dhcp::read_offer(frame.data(), frame.size(), kXid, kClientMac, offer), c.taken) << c.what;
    if (c.taken) {
      EXPECT_EQ(offer.address, 0xC0A80714u);
      EXPECT_EQ(offer.netmask, 0xFFFFFF00u);
      EXPECT_EQ(offer.router, 0xC0A80701u);
    } else {
      EXPECT_EQ(offer.address, 1u) << c.what << ": the record is untouched";
    }
  }
}

TEST(Dhcp, OptionsAreWalkedWithinTheCapturedBytes) {
  network::dhcp::Offer offer;
  Reply reply;
  // Name servers (two addresses) before the router; two routers: the first.
  reply.options = {53, 1, 2, 6, 8, 8, 8, 8, 8, 8, 8, 4, 4, 3, 8, 10, 0, 0, 1, 10, 0, 0, 2, 1, 4, 255, 0, 0, 0, 255};
  Bytes frame = reply.frame();
  ASSERT_TRUE(network::dhcp::read_offer(frame.data(), frame.size(), kXid, kClientMac, offer));
  EXPECT_EQ(offer.router, 0x0A000001u);
  EXPECT_EQ(offer.netmask, 0xFF000000u);

  // Without mask and router the offer still counts.
  reply.options = {53, 1, 2, 255};
  frame = reply.frame();
  ASSERT_TRUE(network::dhcp::read_offer(frame.data(), frame.size(), kXid, kClientMac, offer));
  EXPECT_EQ(offer.netmask, 0u);
  EXPECT_EQ(offer.router, 0u);

  // A capture cut inside the options reads no further than it holds: the
  // router option that runs past the end is not taken.
  reply.options = {53, 1, 2, 1, 4, 255, 255, 0, 0, 3, 4, 10, 0, 0, 9};
  frame = reply.frame();
  ASSERT_TRUE(network::dhcp::read_offer(frame.data(), 282 + 12, kXid, kClientMac, offer));
  EXPECT_EQ(offer.netmask, 0xFFFF0000u);
  EXPECT_EQ(offer.router, 0u);
  EXPECT_FALSE(network::dhcp::read_offer(frame.data(), 281, kXid, kClientMac, offer)) << "shorter than 282 bytes";
  // A pad ends the walk, as the device has always read it.
  reply.options = {53, 1, 2, 0, 3, 4, 10, 0, 0, 9, 255};
  frame = reply.frame();
  ASSERT_TRUE(network::dhcp::read_offer(frame.data(), frame.size(), kXid, kClientMac, offer));
  EXPECT_EQ(offer.router, 0u);
}

TEST(Dhcp, AnUnknownInterfaceEndsAtTheHardwareAddress) {
  test::CapturedOutput out;
  std::string address = "a", netmask = "n", gateway = "g";
  EXPECT_FALSE(network::dhcp::request("foo0", address, netmask, gateway));
  EXPECT_EQ(out.messages(), Lines{"Error: getMACAddress foo0"});
  EXPECT_EQ(address + netmask + gateway, "ang");
}

// --- A request on the wire: a veth pair in a namespace of the test's own,
// the client on "va", a small server on "vb".

class Responder {
 public:
  // Called with every DHCPDISCOVER seen; returns the frames to answer with.
  using Answer = std::function<std::vector<Bytes>(const Bytes& discover)>;

  Responder(const test::NetworkNamespace& ns, Answer answer) : answer_(std::move(answer)) {
    thread_ = std::thread([this, &ns] { serve(ns); });
    std::unique_lock<std::mutex> lock(mutex_);
    for (int i = 0; i < 500 && !ready_; ++i) {
      lock.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      lock.lock();
    }
  }
  ~Responder() {
    stop_ = true;
    thread_.join();
  }
  bool ready() {
    std::lock_guard<std::mutex> lock(mutex_);
    return ready_ && error_.empty();
  }
  std::string error() {
    std::lock_guard<std::mutex> lock(mutex_);
    return error_;
  }
  std::vector<Bytes> discovers() {
    std::lock_guard<std::mutex> lock(mutex_);
    return discovers_;
  }

 private:
  void fail(const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex_);
    error_ = what + ": " + std::strerror(errno);
    ready_ = true;
  }

  void serve(const test::NetworkNamespace& ns) {
    if (!ns.enter()) return fail("setns");
    int fd = ::socket(AF_PACKET, SOCK_RAW, htons(ETH_P_ALL));
    if (fd < 0) return fail("socket");
    sockaddr_ll where{};
    where.sll_family = AF_PACKET;
    where.sll_protocol = htons(ETH_P_ALL);
    where.sll_ifindex = static_cast<int>(if_nametoindex("vb"));
    timeval wait{0, 20000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    if (bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) {
      close(fd);
      return fail("bind");
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ready_ = true;
    }
    std::uint8_t buffer[2048];
    while (!stop_) {
      ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n < 282) continue;
      bool discover = buffer[12] == 0x08 && buffer[13] == 0 && buffer[23] == 17 && buffer[36] == 0 &&
                      buffer[37] == 67 && buffer[42] == 1;
      if (!discover) continue;
      Bytes frame(buffer, buffer + n);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        discovers_.push_back(frame);
      }
      for (const Bytes& reply : answer_(frame)) send(fd, reply.data(), reply.size(), 0);
    }
    close(fd);
  }

  Answer answer_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  bool ready_ = false;
  std::string error_;
  std::vector<Bytes> discovers_;
};

class DhcpOnTheWire : public testing::Test {
 protected:
  void SetUp() override {
    if (!ns.ok()) GTEST_SKIP() << ns.error();
    ASSERT_EQ(ns.run("sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1"), 0);
    ASSERT_EQ(ns.run("ip link add va address 02:00:00:00:0c:01 type veth peer name vb address 02:00:00:00:0c:99"), 0);
    ASSERT_EQ(ns.run("ip link set va up && ip link set vb up"), 0);
  }

  // The request, made from a thread inside the namespace.
  bool request(std::string& address, std::string& netmask, std::string& gateway) {
    bool result = false;
    EXPECT_TRUE(ns.within([&] { result = network::dhcp::request("va", address, netmask, gateway); }));
    return result;
  }

  test::NetworkNamespace ns;
};

TEST_F(DhcpOnTheWire, TheOfferToThisRequestIsTheResult) {
  Responder server(ns, [](const Bytes& discover) {
    std::vector<Bytes> replies;
    Reply answer;
    answer.xid = get32(&discover[46]);
    // Replies that are not answers to this request come first.
    Reply stranger = answer;
    stranger.xid = answer.xid ^ 0x5A5A5A5A;
    stranger.your_address = 0x0A0A0A0A;
    replies.push_back(stranger.frame());
    Reply acknowledgement = answer;
    acknowledgement.options[2] = 5;
    replies.push_back(acknowledgement.frame());
    // Name servers before the router.
    answer.options = {53, 1, 2, 1, 4, 255, 255, 255, 0, 6, 8, 8, 8, 8, 8, 8, 8, 4, 4, 3, 4, 192, 168, 7, 1, 255};
    replies.push_back(answer.frame());
    return replies;
  });
  ASSERT_TRUE(server.ready()) << server.error();

  test::CapturedOutput out;
  std::string address, netmask, gateway;
  ASSERT_TRUE(request(address, netmask, gateway));
  EXPECT_EQ(address, "192.168.7.20");
  EXPECT_EQ(netmask, "255.255.255.0");
  EXPECT_EQ(gateway, "192.168.7.1");
  EXPECT_TRUE(out.messages().empty());

  // What went on the wire is the device's frame, from the interface.
  auto discovers = server.discovers();
  ASSERT_EQ(discovers.size(), 1u) << "one attempt, nothing retransmitted";
  const Bytes& sent = discovers[0];
  ASSERT_EQ(sent.size(), 598u);
  std::uint8_t expected[network::dhcp::kFrameSize];
  network::dhcp::build_discover(kClientMac, get32(&sent[46]), expected);
  EXPECT_EQ(sent, Bytes(expected, expected + 598));
  EXPECT_EQ(network::checksum(&sent[14], 20), 0);
}

TEST_F(DhcpOnTheWire, NoOfferIsATimeoutThatChangesNothing) {
  std::atomic<bool> answer{true};
  Responder server(ns, [&](const Bytes& discover) {
    std::vector<Bytes> replies;
    if (!answer) return replies;
    Reply minimal;
    minimal.xid = get32(&discover[46]);
    minimal.options = {53, 1, 2, 255};
    replies.push_back(minimal.frame());
    return replies;
  });
  ASSERT_TRUE(server.ready()) << server.error();

  std::string address, netmask, gateway;
  ASSERT_TRUE(request(address, netmask, gateway));
  EXPECT_EQ(address, "192.168.7.20");
  EXPECT_EQ(netmask, "0.0.0.0") << "a mask the offer lacks";
  EXPECT_EQ(gateway, "0.0.0.0");

  answer = false;
  test::CapturedOutput out;
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(request(address, netmask, gateway));
  auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(seconds, 3.9);
  EXPECT_LT(seconds, 8.0);
  EXPECT_EQ(out.messages(), Lines{"Error: DHCP timeout"});
  EXPECT_EQ(address + " " + netmask + " " + gateway, "192.168.7.20 0.0.0.0 0.0.0.0") << "unchanged";

  auto discovers = server.discovers();
  ASSERT_EQ(discovers.size(), 2u);
  EXPECT_NE(get32(&discovers[0][46]), get32(&discovers[1][46])) << "every request draws a new transaction id";
}

TEST_F(DhcpOnTheWire, AnInterfaceThatCannotBeCapturedIsReported) {
  ASSERT_EQ(ns.run("ip link set va down"), 0);
  test::CapturedOutput out;
  std::string address = "a", netmask = "n", gateway = "g";
  EXPECT_FALSE(request(address, netmask, gateway));
  auto messages = out.messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].rfind("Error: pcap_open_live va ", 0), 0u) << messages[0];
  EXPECT_EQ(address + netmask + gateway, "ang");
}

}  // namespace
