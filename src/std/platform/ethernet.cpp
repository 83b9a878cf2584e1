#include "std/platform/ethernet.h"

#include <ifaddrs.h>
#include <net/if.h>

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

std::string interface() {
  const char* env = std::getenv("QVA_INTERFACE");
  return env != nullptr && *env != '\0' ? std::string(env) : first_interface();
}

}  // namespace ethernet
