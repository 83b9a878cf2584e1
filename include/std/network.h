#pragma once
// The controller's network: the addresses of its interfaces, checks and
// conversions of IPv4 address texts, and the commands that configure the
// Ethernet interface, routes and host name.
//
// IPv4 addresses travel as dotted-decimal text or as a 32-bit unsigned value
// in host byte order (the first dotted number is the most significant byte).
// Nothing here throws on a failed system call: failures are logged
// "Error: ..." and reported by the result.
//
// The configuration commands run through `Command` and so through the command
// layer: on a PC they are logged and recorded instead of run unless
// QVA_HOST_COMMANDS=1. The device calls its Ethernet interface "dm0"; on a PC
// `ethernet::interface()` (std/platform/ethernet.h) names the host's.

#include <ifaddrs.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "std/StringView.h"

namespace network {

// A read-only view of one entry of the system's interface-address list; the
// list belongs to whoever walked it.
class InterfaceAddress {
 public:
  explicit InterfaceAddress(const ifaddrs* entry) : entry_(entry) {}

  bool isIPv4() const;
  bool isIPv6() const;
  // A link-level entry: the one that carries the hardware address.
  bool isLink() const;
  bool isIP() const { return isIPv4() || isIPv6(); }
  bool isLoopback() const;
  bool isUp() const;
  // "null" when the entry has no name.
  std::string name() const;
  // The numeric host text of an IPv4 or IPv6 entry; "" for other entries or
  // when the conversion fails.
  std::string address() const;
  // Copies the 6-byte hardware address of a link-level entry.
  void mac(std::uint8_t (&out)[6]) const;

 private:
  const ifaddrs* entry_;
};

// --- Address texts and conversions

// A usable IPv4 address: four dotted decimal numbers, not "0.0.0.0". The
// empty text and "0.0.0.0" fail silently, other texts with a log line.
bool is_valid_ip(StringView text);
// inet_pton of the text into `out` (4 bytes for AF_INET, 16 for AF_INET6);
// failures are logged. Callers test for "" and "0.0.0.0" themselves.
bool ip_from_string(int family, const char* text, void* out);
// The dotted-decimal text of a host-order address; `out` is untouched on failure.
bool ip_to_string(std::uint32_t address, std::string& out);
// The Internet checksum (RFC 1071), to be stored in memory order.
std::uint16_t checksum(const void* data, std::size_t length);

// --- Interface queries

// The IPv4 address of the named interface while it is up; "" when it has none.
// While host commands are off, "dm0" is the simulated board's interface and
// the host name the simulated system's (the configuration lines change those).
std::string get_ip_address(StringView iface);
// The interface's hardware address into `out` (untouched when not found).
bool get_mac_address(StringView iface, std::uint8_t (&out)[6]);
// "xx:xx:xx:xx:xx:xx" in lower case; all zeros when the interface is not found.
std::string get_mac_string(StringView iface);
// The host name, "null" after a failure.
std::string get_hostname();

// --- Descriptor calls

// socket(2): the descriptor, or -1 after logging.
int socket(int family, int type, int protocol);
// ioctl(2): true when the result is not negative; failures are logged.
bool ioctl(int fd, unsigned long request, void* argument);

// --- Configuration commands (each returns once the tool has finished)

// Whether the Ethernet switch reports a link on any PHY (its MDIO link
// register); true on a board without one.
bool is_link_up();
// Tests that switch the simulated machine make the link register be mapped
// again; the program never calls it.
void forget_link_register();

// Sets the interface's address and netmask (and broadcast address), then
// brings it up. False without running anything when an address is not valid
// or the interface name is not one; true once the tools have run, whatever
// they reported.
bool ifconfig(StringView iface, StringView address, StringView netmask);
bool ifconfig(StringView iface, StringView address, StringView netmask, StringView broadcast);
// Adds an alias address to the interface.
bool ifconfig_alias(StringView iface, StringView address, StringView netmask);
// Whether the routing table has a route to the address.
bool has_route(StringView address);
// Replaces the default route; true when the tool succeeded.
bool set_default_gateway(StringView gateway);
// Sets the host name (letters, digits, hyphens and dots only; anything else
// is refused with a log line).
void set_hostname(StringView name);
// One echo request to the host through the interface, waiting at most
// `timeout` seconds; true when it was answered.
bool ping(StringView iface, StringView host, double timeout);

// Interface names the configuration commands accept: 1 to 15 letters, digits
// and "_.:-" (the kernel's limit; no blanks or shell characters).
bool is_valid_interface_name(StringView name);
// Host names the commands accept: 1 to 253 characters, dot-separated labels
// of 1 to 63 letters, digits and hyphens, not starting with a hyphen.
bool is_valid_host_name(StringView name);

}  // namespace network
