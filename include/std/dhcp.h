#pragma once
// Asks the local network's DHCP server what IPv4 address, subnet mask and
// default router it would give one Ethernet interface, without an address on
// that interface and without the system's DHCP client: one DHCPDISCOVER is
// written straight onto the wire (libpcap) and the first matching offer is
// read back. Nothing is requested, acknowledged or configured.
//
//   std::string address, netmask, gateway;
//   if (network::dhcp::request("dm0", address, netmask, gateway)) ...
//
// A request blocks its caller for at most about 4 s; requests run one at a
// time.

#include <cstddef>
#include <cstdint>
#include <string>

struct pcap_pkthdr;

namespace network::dhcp {

constexpr std::size_t kFrameSize = 598;

// What an offer carries, host byte order; 0: not received.
struct Offer {
  std::uint32_t address = 0;
  std::uint32_t netmask = 0;
  std::uint32_t router = 0;
};

// The offered address, mask and router as dotted texts (a mask or router the
// offer lacks is "0.0.0.0"); false, with the texts unchanged, after a failure
// or when no offer came.
bool request(const std::string& iface, std::string& address, std::string& netmask, std::string& gateway);

// Builds the DHCPDISCOVER frame with a fresh transaction id and injects it
// into the open capture; false when that fails.
bool discover(const std::uint8_t (&mac)[6]);

// The capture callback: takes the first offer to this request into the reply
// record and ends the capture loop.
void on_packet(unsigned char* user, const pcap_pkthdr* header, const unsigned char* bytes);

// The building blocks, exposed so that the frame layout can be checked.
// The whole DHCPDISCOVER frame from `mac` with the transaction id (host order).
void build_discover(const std::uint8_t (&mac)[6], std::uint32_t xid, std::uint8_t (&frame)[kFrameSize]);
// Reads a captured Ethernet frame of `length` bytes: true, with `offer`
// filled, only for a DHCPOFFER from a server port that answers this
// transaction id and hardware address.
bool read_offer(const std::uint8_t* frame, std::size_t length, std::uint32_t xid, const std::uint8_t (&mac)[6],
                Offer& offer);

}  // namespace network::dhcp
