#include "std/platform/ethernet.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstdlib>

namespace ethernet {

namespace {

std::string first_interface() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return kDeviceName;
  std::string any, up;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_name == nullptr || (entry->ifa_flags & IFF_LOOPBACK) != 0) continue;
    if (any.empty()) any = entry->ifa_name;
    if (up.empty() && (entry->ifa_flags & IFF_UP) != 0) up = entry->ifa_name;
  }
  freeifaddrs(list);
  if (!up.empty()) return up;
  return any.empty() ? kDeviceName : any;
}

}  // namespace

bool host_address(std::string& address, std::string& netmask) {
  const std::string name = interface();
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool found = false;
  for (const ifaddrs* entry = list; entry != nullptr && !found; entry = entry->ifa_next) {
    if (entry->ifa_name == nullptr || name != entry->ifa_name || entry->ifa_addr == nullptr ||
        entry->ifa_addr->sa_family != AF_INET || (entry->ifa_flags & IFF_UP) == 0 ||
        (entry->ifa_flags & IFF_LOOPBACK) != 0)
      continue;
    char text[INET_ADDRSTRLEN] = {};
    char mask[INET_ADDRSTRLEN] = {};
    const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
    if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) == nullptr) continue;
    if (entry->ifa_netmask != nullptr)
      inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(entry->ifa_netmask)->sin_addr, mask, sizeof mask);
    address = text;
    netmask = mask[0] != '\0' ? mask : "255.255.255.0";
    found = true;
  }
  freeifaddrs(list);
  return found;
}

std::string interface() {
  const char* env = std::getenv("QVA_INTERFACE");
  return env != nullptr && *env != '\0' ? std::string(env) : first_interface();
}

}  // namespace ethernet
