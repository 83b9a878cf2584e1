/*
 * Builds the Channel Access server's ports, interfaces and beacon targets from environment
 * variables, with fallbacks for what is unset, empty or unreadable. fromEnvironment drives the
 * helpers and settles the beacon port first, because it is the default port for the beacon
 * addresses parsed or discovered afterwards. Addresses and ports are kept in host byte order. A
 * bad entry is logged and passed over, and reading goes on with the next one.
 */
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstdlib>
#include <sstream>

#include "epics/caServer.h"
#include "std/logging.h"
#include "std/platform/host_commands.h"

namespace {

const char* env(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

// The first name that holds a valid port wins; a bad text under the first is logged and the second
// is still tried. "5064x" fails the end check, "70000" the range check.
std::uint16_t port_from(const char* first, const char* second, std::uint16_t fallback) {
  for (const char* name : {first, second}) {
    if (const char* text = env(name)) {
      char* end = nullptr;
      const long port = std::strtol(text, &end, 10);
      if (end != text && *end == '\0' && port > 0 && port <= 0xFFFF) return static_cast<std::uint16_t>(port);
      LOG("Error: ", name, " is not a port number: '", text, "'");
    }
  }
  return fallback;
}

// "a.b.c.d" or "a.b.c.d:port".
bool parse_address(const std::string& text, std::uint16_t default_port, caNetAddr& out) {
  std::string host = text;
  out.port = default_port;
  if (const auto colon = text.find(':'); colon != std::string::npos) {
    host = text.substr(0, colon);
    const std::string port = text.substr(colon + 1);
    char* end = nullptr;
    const long value = std::strtol(port.c_str(), &end, 10);
    if (port.empty() || *end != '\0' || value <= 0 || value > 0xFFFF) return false;
    out.port = static_cast<std::uint16_t>(value);
  }
  in_addr address{};
  if (inet_pton(AF_INET, host.c_str(), &address) != 1) return false;
  out.ip = ntohl(address.s_addr);
  return true;
}

std::vector<caNetAddr> address_list(const char* name, std::uint16_t default_port) {
  std::vector<caNetAddr> list;
  const char* text = env(name);
  if (!text) return list;
  std::istringstream words(text);
  std::string word;
  while (words >> word) {
    caNetAddr address;
    if (parse_address(word, default_port, address))
      list.push_back(address);
    else
      LOG("Error: ", name, " holds an address that is not one: '", word, "'");
  }
  return list;
}

std::vector<caNetAddr> broadcast_addresses(std::uint16_t port) {
  std::vector<caNetAddr> list;
  ifaddrs* interfaces = nullptr;
  if (getifaddrs(&interfaces) != 0) {
    LOG("Error: ", "getifaddrs ", logging::errno_text());
    return list;
  }
  for (ifaddrs* i = interfaces; i; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP)) continue;
    // The flag has to be tested too: on Linux ifa_broadaddr shares its storage with a
    // point-to-point link's peer address.
    if (!(i->ifa_flags & IFF_BROADCAST) || !i->ifa_broadaddr) continue;
    const auto* broadcast = reinterpret_cast<const sockaddr_in*>(i->ifa_broadaddr);
    list.push_back({ntohl(broadcast->sin_addr.s_addr), port});
  }
  freeifaddrs(interfaces);
  return list;
}

}  // namespace

caServerSettings caServerSettings::fromEnvironment() {
  caServerSettings s;
  s.serverPort = port_from("EPICS_CAS_SERVER_PORT", "EPICS_CA_SERVER_PORT", 5064);
  s.beaconPort = port_from("EPICS_CAS_BEACON_PORT", "EPICS_CA_REPEATER_PORT", 5065);
  if (const char* period = env("EPICS_CAS_BEACON_PERIOD")) {
    char* end = nullptr;
    const double value = std::strtod(period, &end);
    // A NaN also fails value > 0, so the default period stays.
    if (end != period && *end == '\0' && value > 0)
      s.beaconPeriod = value;
    else
      LOG("Error: ", "EPICS_CAS_BEACON_PERIOD is not a period in seconds: '", period, "'");
  }
  if (!host_commands::enabled()) {
    // The simulated board keeps searches and beacons off the host's networks.
    s.interfaces = {0x7F000001};
    s.beaconAddresses = {{0x7F000001, s.beaconPort}};
    return s;
  }
  s.interfaces.clear();
  // Only the IP is kept, so the default port 0 is never used and a port given in an entry is
  // dropped.
  for (const caNetAddr& a : address_list("EPICS_CAS_INTF_ADDR_LIST", 0)) s.interfaces.push_back(a.ip);
  // 0 is INADDR_ANY: listen on all interfaces.
  if (s.interfaces.empty()) s.interfaces.push_back(0);
  s.beaconAddresses = address_list("EPICS_CAS_BEACON_ADDR_LIST", s.beaconPort);
  // This also applies when the variable is set but none of its entries could be parsed.
  if (s.beaconAddresses.empty()) s.beaconAddresses = broadcast_addresses(s.beaconPort);
  return s;
}
