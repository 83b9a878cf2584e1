#pragma once
// The board's Ethernet interface "dm0" as its network tools see it: its
// address, netmask and up flag, its hardware address, the system's host name,
// the routing table and a DHCP server on the wire.
//
// The platform's command layer hands it every configuration line it does not
// run on the host; `answer` takes the lines the real tools would act on and
// changes the interface as they would:
//   /sbin/ifconfig dm0 <address> netmask <mask> [broadcast <address>]
//   /sbin/ifconfig dm0 alias <address> netmask <mask>
//   /sbin/ifconfig dm0 up | down
//   /sbin/dhclient ... dm0      takes the server's lease (fails without link
//                               or without a lease on offer, status 2)
//   /usr/bin/route -fnq         flushes the gateway routes
//   route get <address>         status 0 while a route reaches the address
//   route -fq add default <gw>  replaces the default route when <gw> is on a
//                               connected network
//   hostname <name>             renames the system
// Any other line is not its business (`answer` returns false).
//
// Tests set the lease, take it away, script a failing route addition, and
// read back the interface. The link follows the PHY link register: no link,
// no lease.
//
// Threads: every operation takes the one lock; the tools run on whatever
// thread ran the command.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

class PhyLink;

class Ethernet {
 public:
  struct Lease {
    std::string address;
    std::string netmask = "255.255.255.0";
    std::string router;  // empty: the server names no gateway
  };

  // `link`: the PHY link register of the board, or null (always linked).
  explicit Ethernet(const PhyLink* link);
  // Takes the lock once more: the state that a finished background command
  // left behind is then seen whole by the thread that destroys the board.
  ~Ethernet();

  // The interface's name on the board.
  static constexpr const char* kName = "dm0";

  // --- what the tools see
  // True when the line is one the interface's tools act on; `status` is then
  // the tool's exit code and `output` what it printed.
  bool answer(std::string_view line, int& status, std::string& output);

  // --- queries of the platform layer
  // The address while the interface is up; empty otherwise.
  std::string address() const;
  std::string netmask() const;
  bool isUp() const;
  void mac(std::uint8_t (&out)[6]) const;
  std::string hostname() const;
  std::string defaultGateway() const;
  bool linked() const;

  // --- the wire, for tests and for the platform's default
  // The lease the DHCP server offers from now on.
  void setLease(Lease lease);
  // The server answers no request.
  void failDhcp();
  // Whether a lease was set (or the server failed) since construction.
  bool leaseDecided() const;
  // The next `count` "route ... add" lines fail (status 1).
  void failRouteAdditions(int count);
  void setHostname(std::string name);
  void setMac(const std::uint8_t (&mac)[6]);
  // Takes the interface down and forgets its address.
  void reset();

 private:
  bool reachable(const std::string& address) const;  // under mutex_

  const PhyLink* link_;
  mutable std::mutex mutex_;
  std::string address_;
  std::string netmask_;
  std::vector<std::pair<std::string, std::string>> aliases_;
  bool up_ = false;
  std::uint8_t mac_[6] = {0x02, 0x51, 0x56, 0x00, 0x00, 0x01};
  std::string hostname_;
  std::string gateway_;
  std::optional<Lease> lease_;
  bool leaseDecided_ = false;
  int failRouteAdditions_ = 0;
};

}  // namespace sim
