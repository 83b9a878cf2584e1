#include "std/network.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "sim/Machine.h"
#include "std/command.h"
#include "std/logging.h"
#include "std/mio.h"
#include "std/platform/host_commands.h"
#include "std/process.h"

namespace network {

// --- InterfaceAddress

namespace {

int family_of(const ifaddrs* entry) { return entry->ifa_addr ? entry->ifa_addr->sa_family : AF_UNSPEC; }

}  // namespace

bool InterfaceAddress::isIPv4() const { return family_of(entry_) == AF_INET; }
bool InterfaceAddress::isIPv6() const { return family_of(entry_) == AF_INET6; }
// Linux keeps the hardware address in AF_PACKET entries where the device's
// system has AF_LINK.
bool InterfaceAddress::isLink() const { return family_of(entry_) == AF_PACKET; }
bool InterfaceAddress::isLoopback() const { return (entry_->ifa_flags & IFF_LOOPBACK) != 0; }
bool InterfaceAddress::isUp() const { return (entry_->ifa_flags & IFF_UP) != 0; }

std::string InterfaceAddress::name() const { return entry_->ifa_name ? entry_->ifa_name : "null"; }

std::string InterfaceAddress::address() const {
  if (!isIP()) return "";
  char host[1025];
  socklen_t length = isIPv4() ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
  if (getnameinfo(entry_->ifa_addr, length, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0) return "";
  return host;
}

void InterfaceAddress::mac(std::uint8_t (&out)[6]) const {
  const auto* link = reinterpret_cast<const sockaddr_ll*>(entry_->ifa_addr);
  std::memset(out, 0, sizeof out);
  std::memcpy(out, link->sll_addr, link->sll_halen < 6 ? link->sll_halen : 6);
}

// --- Address texts and conversions

namespace {

// inet_pton with the log lines every caller shares; 1 on success.
int pton_logged(int family, const char* text, void* out) {
  int result = inet_pton(family, text, out);
  if (result == -1) LOG("Error: ", logging::errno_text(), " inet_pton");
  else if (result == 0) LOG("Error: ", "inet_pton failed to convert address ", text);
  return result;
}

}  // namespace

bool is_valid_ip(StringView text) {
  if (text.empty() || text == "0.0.0.0") return false;
  in_addr address{};
  return pton_logged(AF_INET, text.str().c_str(), &address) == 1;
}

bool ip_from_string(int family, const char* text, void* out) { return pton_logged(family, text, out) == 1; }

bool ip_to_string(std::uint32_t address, std::string& out) {
  in_addr network_order{htonl(address)};
  char buffer[16];
  if (inet_ntop(AF_INET, &network_order, buffer, sizeof buffer) == nullptr) {
    LOG("Error: ", logging::errno_text(), " inet_ntop 0x", fmt::format("{:x}", address));
    return false;
  }
  out = buffer;
  return true;
}

std::uint16_t checksum(const void* data, std::size_t length) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  std::uint32_t sum = 0;
  std::size_t i = 0;
  for (; i + 1 < length; i += 2) {
    std::uint16_t word;
    std::memcpy(&word, bytes + i, 2);
    sum += word;
  }
  if (i < length) {
    // The odd byte sits where it would in memory: the low half on this
    // little-endian processor, its partner byte zero.
    std::uint16_t word = 0;
    std::memcpy(&word, bytes + i, 1);
    sum += word;
  }
  sum = (sum & 0xFFFF) + (sum >> 16);
  sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum & 0xFFFF);
}

// --- Interface queries

namespace {

// Walks the interface-address list; false (silently) when it cannot be read.
template <typename Function>
bool for_each_address(Function&& function) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) function(InterfaceAddress(entry));
  freeifaddrs(list);
  return true;
}

// While host commands are off, the device's interface is the simulated
// board's: the lines that configure it reach that one, so do the queries.
sim::Ethernet* simulated_interface(StringView iface) {
  if (host_commands::enabled() || iface != sim::Ethernet::kName) return nullptr;
  return &sim::Machine::current()->ethernet();
}

}  // namespace

std::string get_ip_address(StringView iface) {
  if (sim::Ethernet* simulated = simulated_interface(iface)) return simulated->address();
  std::string result;
  for_each_address([&](const InterfaceAddress& entry) {
    if (!entry.isIPv4() || !entry.isUp() || entry.isLoopback()) return;
    std::string text = entry.address();
    if (text.empty() || text == "0.0.0.0") return;
    in_addr address{};
    if (pton_logged(AF_INET, text.c_str(), &address) != 1) return;
    if (entry.name() == iface) result = text;
  });
  return result;
}

bool get_mac_address(StringView iface, std::uint8_t (&out)[6]) {
  if (sim::Ethernet* simulated = simulated_interface(iface)) {
    simulated->mac(out);
    return true;
  }
  bool found = false;
  for_each_address([&](const InterfaceAddress& entry) {
    if (!entry.isLink() || entry.name() != iface) return;
    entry.mac(out);
    found = true;
  });
  return found;
}

std::string get_mac_string(StringView iface) {
  std::uint8_t mac[6] = {};
  get_mac_address(iface, mac);
  return fmt::format("{0:02x}:{1:02x}:{2:02x}:{3:02x}:{4:02x}:{5:02x}", mac[0], mac[1], mac[2], mac[3], mac[4],
                     mac[5]);
}

std::string get_hostname() {
  if (!host_commands::enabled()) return sim::Machine::current()->ethernet().hostname();
  char buffer[256];
  if (gethostname(buffer, sizeof buffer) != 0) {
    LOG("Error: ", logging::errno_text(), " gethostname");
    return "null";
  }
  return std::string(buffer, strnlen(buffer, sizeof buffer));
}

// --- Descriptor calls

int socket(int family, int type, int protocol) {
  int fd = ::socket(family, type, protocol);
  if (fd == -1) LOG("Error: ", logging::errno_text(), " socket");
  return fd;
}

bool ioctl(int fd, unsigned long request, void* argument) {
  if (::ioctl(fd, request, argument) < 0) {
    LOG("Error: ", logging::errno_text(), " ioctl fd:", fd, " request:", request);
    return false;
  }
  return true;
}

// --- Link probe

namespace {

// The MDIO module's link register of the Ethernet switch: one bit per PHY
// address, set while that PHY has a link.
constexpr std::uint64_t kAm335xMdioLink = 0x4A10100C;
constexpr std::uint64_t kAm572xMdioLink = 0x4848500C;

std::atomic<std::uint32_t*> link_register{nullptr};

// The device register is read whole; the board's model writes it from its own
// thread, hence the atomic read.
bool any_link(std::uint32_t* word) { return std::atomic_ref<std::uint32_t>(*word).load(std::memory_order_relaxed) != 0; }
std::mutex link_mutex;

}  // namespace

bool is_link_up() {
  std::uint32_t* word = link_register.load(std::memory_order_acquire);
  if (word != nullptr) return any_link(word);
  {
    std::lock_guard<std::mutex> lock(link_mutex);
    word = link_register.load(std::memory_order_acquire);
    if (word == nullptr) {
      std::uint64_t physical = process::is_am572x() ? kAm572xMdioLink : process::is_am335x() ? kAm335xMdioLink : 0;
      mio::Address address = 0;
      if (physical != 0 && mio::map(4, physical, address)) {
        word = reinterpret_cast<std::uint32_t*>(address);
        link_register.store(word, std::memory_order_release);
      }
    }
  }
  // Another board kind, or the mapping failed: count the link as up.
  return word == nullptr || any_link(word);
}

void forget_link_register() {
  std::lock_guard<std::mutex> lock(link_mutex);
  link_register.store(nullptr, std::memory_order_release);
}

// --- Configuration commands

namespace {

bool is_name_character(char c, const char* extra) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         (c != 0 && std::strchr(extra, c) != nullptr);
}

// Interface and host names go into shell lines unquoted (the tools' lines are
// fixed), so only names that cannot mean anything else to the shell pass.
bool interface_checked(StringView iface) {
  if (is_valid_interface_name(iface)) return true;
  LOG("Error: ", "invalid interface name '", iface, "'");
  return false;
}

bool host_checked(StringView host) {
  if (is_valid_host_name(host)) return true;
  LOG("Error: ", "invalid host name '", host, "'");
  return false;
}

// The guard of the route and alias operations: an address that converts.
bool address_given(StringView address) {
  if (address.empty() || address == "0.0.0.0") return false;
  in_addr out{};
  return ip_from_string(AF_INET, address.str().c_str(), &out);
}

void bring_up(StringView iface) { Command("/sbin/ifconfig").arg(iface).arg("up").output(); }

}  // namespace

bool is_valid_interface_name(StringView name) {
  if (name.empty() || name.size() >= IFNAMSIZ) return false;
  for (char c : name) {
    if (!is_name_character(c, "_.:-")) return false;
  }
  return true;
}

bool is_valid_host_name(StringView name) {
  if (name.empty() || name.size() > 253 || name[0] == '-') return false;
  std::size_t label = 0;
  for (char c : name) {
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
      continue;
    }
    if (!is_name_character(c, "-") || ++label > 63) return false;
  }
  return label > 0;
}

bool ifconfig(StringView iface, StringView address, StringView netmask) {
  if (!is_valid_ip(address) || !is_valid_ip(netmask) || !interface_checked(iface)) return false;
  Command("/sbin/ifconfig").arg(iface).arg(address).arg("netmask").arg(netmask).output();
  bring_up(iface);
  return true;
}

bool ifconfig(StringView iface, StringView address, StringView netmask, StringView broadcast) {
  if (!is_valid_ip(address) || !is_valid_ip(netmask) || !is_valid_ip(broadcast) || !interface_checked(iface))
    return false;
  Command("/sbin/ifconfig").arg(iface).arg(address).arg("netmask").arg(netmask).arg("broadcast").arg(broadcast).output();
  bring_up(iface);
  return true;
}

bool ifconfig_alias(StringView iface, StringView address, StringView netmask) {
  if (!address_given(address) || !is_valid_ip(netmask) || !interface_checked(iface)) return false;
  Command("/sbin/ifconfig").arg(iface).arg("alias").arg(address).arg("netmask").arg(netmask).output();
  return true;
}

bool has_route(StringView address) {
  if (!address_given(address)) return false;
  return Command("route get").arg(address).quiet().system() == 0;
}

bool set_default_gateway(StringView gateway) {
  if (!address_given(gateway)) return false;
  return Command("route -fq add default").arg(gateway).quiet().system() == 0;
}

void set_hostname(StringView name) {
  if (!host_checked(name)) return;
  // sethostname changes the host as the "hostname" tool does, so it passes
  // the same guard: on a PC only the command line is recorded.
  if (host_commands::enabled() && sethostname(name.data(), name.size() < 256 ? name.size() : 256) != 0)
    LOG("Error: ", logging::errno_text(), " sethostname");
  Command("hostname").arg(name).output();
}

bool ping(StringView iface, StringView host, double timeout) {
  if (!interface_checked(iface) || !host_checked(host)) return false;
  char wait[64];
  std::snprintf(wait, sizeof wait, "-w%f", timeout);
  return Command("/usr/bin/ping")
             .arg("-c 1")
             .arg("-o")
             .arg("-q")
             .arg(wait)
             .arg("-I" + iface.str())
             .arg(host)
             .quiet()
             .system() == 0;
}

}  // namespace network
