#pragma once
// The device's Ethernet interface on this host.
//
// The device calls its one Ethernet interface "dm0" (the node URL takes its
// address from there). On a PC the interface is a setting: the environment
// variable QVA_INTERFACE, else the first interface of the host
// that is not a loopback (one that is up preferred), else "dm0".

#include <string>

namespace ethernet {

// The device's own name of the interface.
constexpr const char* kDeviceName = "dm0";

// The host's name of the device's Ethernet interface.
std::string interface();

// The IPv4 address and netmask of that host interface while it is up; false
// when it has none.
bool host_address(std::string& address, std::string& netmask);

}  // namespace ethernet
