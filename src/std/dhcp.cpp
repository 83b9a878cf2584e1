#include "std/dhcp.h"

#include <pcap/pcap.h>
#include <pthread.h>
#include <sys/random.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>

#include "std/logging.h"
#include "std/network.h"

namespace network::dhcp {

namespace {

// Frame offsets (Ethernet, a 20-byte IPv4 header, UDP, BOOTP).
constexpr std::size_t kEtherType = 12, kIpHeader = 14, kIpProtocol = 23, kIpChecksum = 24, kUdpSource = 34,
                      kBootOp = 42, kXid = 46, kYourAddress = 58, kClientHardware = 70, kCookie = 278,
                      kOptions = 282;
// The options are walked from the cookie; the walk ends 312 bytes past it.
constexpr std::size_t kOptionWalkEnd = 312;
constexpr std::uint8_t kMagicCookie[4] = {0x63, 0x82, 0x53, 0x63};
constexpr std::uint8_t kDhcpOffer = 2;
constexpr int kMaxFrames = 50;
constexpr auto kTimeout = std::chrono::seconds(4);

// The one exchange in flight: its capture, what it asked and the reply
// record. Only the requesting thread touches it (the capture callback runs
// inside its capture loop); `request_mutex` keeps requests one at a time.
struct Exchange {
  pcap_t* capture = nullptr;
  std::uint32_t xid = 0;
  std::uint8_t mac[6] = {};
  Offer reply;
};
Exchange exchange;
std::mutex request_mutex;

void put16(std::uint8_t* at, std::uint16_t value) {
  at[0] = static_cast<std::uint8_t>(value >> 8);
  at[1] = static_cast<std::uint8_t>(value);
}

void put32(std::uint8_t* at, std::uint32_t value) {
  put16(at, static_cast<std::uint16_t>(value >> 16));
  put16(at + 2, static_cast<std::uint16_t>(value));
}

std::uint16_t get16(const std::uint8_t* at) { return static_cast<std::uint16_t>(at[0] << 8 | at[1]); }

std::uint32_t get32(const std::uint8_t* at) { return std::uint32_t(get16(at)) << 16 | get16(at + 2); }

// The transaction id is what ties a reply to this request, so it must not be
// guessable by another host on the segment.
std::uint32_t random_xid() {
  std::uint32_t xid = 0;
  if (getrandom(&xid, sizeof xid, 0) == static_cast<ssize_t>(sizeof xid)) return xid;
  std::random_device device;
  return device();
}

}  // namespace

void build_discover(const std::uint8_t (&mac)[6], std::uint32_t xid, std::uint8_t (&frame)[kFrameSize]) {
  std::memset(frame, 0, sizeof frame);
  std::uint8_t* f = frame;
  std::memset(f, 0xFF, 6);
  std::memcpy(f + 6, mac, 6);
  put16(f + kEtherType, 0x0800);
  // IPv4: version 4, 5 words; low-delay service; from 0.0.0.0 to everyone.
  f[14] = 0x45;
  f[15] = 0x10;
  put16(f + 16, 584);
  put16(f + 18, 0xFFFF);
  f[22] = 16;
  f[kIpProtocol] = 17;
  put32(f + 30, 0xFFFFFFFFu);
  // UDP from the client port to the server port, no checksum.
  put16(f + kUdpSource, 68);
  put16(f + 36, 67);
  put16(f + 38, 564);
  // BOOTP request.
  f[kBootOp] = 1;
  f[43] = 1;
  f[44] = 6;
  put32(f + kXid, xid);
  f[50] = 0xFF;  // seconds, written as the device always has
  std::memcpy(f + kClientHardware, mac, 6);
  std::memcpy(f + kCookie, kMagicCookie, 4);
  f[kOptions] = 53;  // DHCP message type: DHCPDISCOVER
  f[kOptions + 1] = 1;
  f[kOptions + 2] = 1;
  f[kOptions + 3] = 0xFF;
  std::uint16_t sum = network::checksum(f + kIpHeader, 20);
  std::memcpy(f + kIpChecksum, &sum, 2);
}

bool read_offer(const std::uint8_t* frame, std::size_t length, std::uint32_t xid, const std::uint8_t (&mac)[6],
                Offer& offer) {
  if (frame == nullptr || length < kOptions) return false;
  if (get16(frame + kEtherType) != 0x0800 || frame[kIpProtocol] != 17 || get16(frame + kUdpSource) != 67 ||
      frame[kBootOp] != 2)
    return false;
  // Only an answer to this request counts: any host on the segment can send
  // BOOTP replies.
  if (get32(frame + kXid) != xid || std::memcmp(frame + kClientHardware, mac, 6) != 0 ||
      std::memcmp(frame + kCookie, kMagicCookie, 4) != 0)
    return false;

  Offer read;
  read.address = get32(frame + kYourAddress);
  int type = -1;
  std::size_t position = 4;
  while (position < kOptionWalkEnd && kCookie + position < length) {
    std::uint8_t code = frame[kCookie + position];
    if (code == 0 || code == 255) break;
    if (kCookie + position + 1 >= length) break;
    std::size_t size = frame[kCookie + position + 1];
    const std::uint8_t* data = frame + kCookie + position + 2;
    bool whole = kCookie + position + 2 + size <= length;
    if (whole && code == 53 && size >= 1) type = data[0];
    if (whole && code == 1 && size >= 4) read.netmask = get32(data);
    if (whole && code == 3 && size >= 4) read.router = get32(data);
    position += 2 + size;
  }
  if (type != kDhcpOffer || read.address == 0) return false;
  offer = read;
  return true;
}

bool discover(const std::uint8_t (&mac)[6]) {
  std::uint8_t frame[kFrameSize];
  exchange.xid = random_xid();
  std::memcpy(exchange.mac, mac, 6);
  build_discover(mac, exchange.xid, frame);
  if (exchange.capture == nullptr || pcap_inject(exchange.capture, frame, sizeof frame) < 0) {
    LOG("Error: ", "ether_output pcap_inject");
    return false;
  }
  return true;
}

void on_packet(unsigned char*, const pcap_pkthdr* header, const unsigned char* bytes) {
  if (header == nullptr) return;
  if (!read_offer(bytes, header->caplen, exchange.xid, exchange.mac, exchange.reply)) return;
  if (exchange.capture != nullptr) pcap_breakloop(exchange.capture);
}

bool request(const std::string& iface, std::string& address, std::string& netmask, std::string& gateway) {
  std::lock_guard<std::mutex> one_at_a_time(request_mutex);
  exchange.reply = Offer{};

  std::uint8_t mac[6] = {};
  if (!network::get_mac_address(iface, mac)) {
    LOG("Error: ", "getMACAddress ", iface);
    return false;
  }
  char error[PCAP_ERRBUF_SIZE > 256 ? PCAP_ERRBUF_SIZE : 256] = {};
  pcap_t* capture = pcap_open_live(iface.c_str(), 1024, 0, 10, error);
  if (capture == nullptr) {
    LOG("Error: ", "pcap_open_live ", iface, " ", error);
    return false;
  }
  exchange.capture = capture;
  auto close_capture = [&] {
    exchange.capture = nullptr;
    pcap_close(capture);
  };
  if (!discover(mac)) {
    LOG("Error: ", "dhcp_discovery ", iface, " ", pcap_geterr(capture));
    close_capture();
    return false;
  }

  // The time-out thread only ever breaks the loop, and only while the capture
  // is open: it waits on `done`, which is set before the capture closes.
  std::mutex mutex;
  std::condition_variable wake;
  bool done = false;
  std::thread timer([&] {
    pthread_setname_np(pthread_self(), "dhcp");
    std::unique_lock<std::mutex> lock(mutex);
    if (!wake.wait_for(lock, kTimeout, [&] { return done; })) pcap_breakloop(capture);
  });

  int result = pcap_loop(capture, kMaxFrames, on_packet, nullptr);
  std::string capture_error = result == PCAP_ERROR ? pcap_geterr(capture) : "";
  {
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
  }
  wake.notify_all();
  timer.join();
  close_capture();

  if (result == PCAP_ERROR) {
    LOG("Error: ", "DHCP ", capture_error);
    return false;
  }
  Offer offer = exchange.reply;
  if (result == PCAP_ERROR_BREAK && offer.address != 0) {
    std::string a, m, g;
    if (network::ip_to_string(offer.address, a) && network::ip_to_string(offer.netmask, m) &&
        network::ip_to_string(offer.router, g)) {
      address = a;
      netmask = m;
      gateway = g;
      return true;
    }
    return false;
  }
  LOG("Error: ", "DHCP timeout");
  return false;
}

}  // namespace network::dhcp
