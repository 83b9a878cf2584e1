/*
 * Supplies the network manager to attach to and the settings tree of the Ethernet interface below
 * it.
 */
#include "devices/BoardEthernet.h"

#include <fmt/format.h>

#include "core/Root.h"
#include "core/net/NetworkManager.h"

namespace board_ethernet {

// Prefers the manager of the running Root. Without one, a single detached manager is created on
// first use and kept for the life of the process, so the returned reference stays valid.
NetworkManager& manager() {
  if (Root* root = Root::Instance.load()) return root->net;
  static NetworkManager* detached = new NetworkManager(VTree().set("name", "net"));
  return *detached;
}

VTree dm0(NetworkManager& manager, unsigned long long link_status_register) {
  return VTree(&manager)
      .set("name", "dm0")
      .set("label", "Ethernet")
      .set("interface_name/value", "dm0")
      .set("primary_interface/value", "true")
      .set("link_status_register/value", fmt::format("{}", link_status_register))
      .set("dhcp_enabled/alias", "net_ethernet_1_dhcp")
      .set("static_address/alias", "net_ethernet_1_static_address")
      .set("static_netmask/alias", "net_ethernet_1_static_netmask");
}

}  // namespace board_ethernet
