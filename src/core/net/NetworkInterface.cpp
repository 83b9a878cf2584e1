#include "core/net/NetworkInterface.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "core/Application.h"
#include "core/member.h"
#include "core/net/NetworkManager.h"
#include "formats/HTML.h"
#include "std/command.h"
#include "std/device.h"
#include "std/filesystem.h"
#include "std/logging.h"
#include "std/mio.h"
#include "std/network.h"

std::atomic<unsigned> NetworkInterface::pause_percent{100};

namespace {

VTree network_interface_state(Vertex* owner, const char* name, const char* label, const char* detail) {
  return member::tree(owner, name, label, detail).set("readonly", "true").set("hidden", "true");
}

VTree network_interface_setting(Vertex* owner, const char* name, const char* label, const char* detail,
                                const char* value) {
  VTree tree = member::tree(owner, name, label, detail).set("store", "network").set("permissions", "protected");
  if (value) tree.set("value", value);
  return tree;
}

// A usable address: not empty, not "0.0.0.0", and parsed by the system.
bool network_interface_valid(const std::string& address) { return network::is_valid_ip(address); }

// Only changes of the value notify; an unset IO takes its first value.
void network_interface_set(DigitalIO& io, bool state) { io.value.set(state); }

}  // namespace

NetworkInterface::NetworkInterface(const VTree& tree, NetworkManager& owner)
    : Node(VTree()
               .set("icon", "ip-address")
               .set("detail", "Configure a physical network interface.")
               .set("hidden", "true")
               .merge(tree)),
      manager(owner),
      interface_name(member::tree(this, "interface_name", "Interface Name",
                                  "The name of the network interface, same as the driver file.")
                         .set("hidden", "true")
                         .set("readonly", "true")),
      mac_address(member::tree(this, "mac_address", "MAC address", "The MAC address of the hardware.")
                      .set("readonly", "true")),
      primary_interface(network_interface_state(this, "primary_interface", "Primary Interface",
                                                "True if this interface is the primary source of connectivity.")),
      link_status(
          network_interface_state(this, "link_status", "Link Status", "The physical connection status.")
              .set("value", "false")),
      lan_access(network_interface_state(this, "lan_access", "LAN Access", "The status of LAN access on this interface.")
                     .set("value", "false")),
      internet_access(network_interface_state(this, "internet_access", "Internet Access",
                                              "The status of internet access on this interface.")
                          .set("value", "false")),
      configuring(network_interface_state(this, "configuring", "Configuring", "True if the interface is configuring itself.")
                      .set("value", "false")),
      address_message(network_interface_state(this, "address_message", "Address Message",
                                              "Message for displaying the IP address")
                          .set("value", "Initializing")
                          .set("color", "orange")),
      ip_address_v4(member::tree(this, "ip_address_v4", "IPv4 Address", "The currently assigned IPv4 address")
                        .set("readonly", "true")),
      ip_address_v6(network_interface_state(this, "ip_address_v6", "IPv6 Address", "The currently assigned IPv6 address")),
      dhcp_enabled(network_interface_setting(this, "dhcp_enabled", "Automatic IP Settings (DHCP)",
                                             "Use DHCP to find a dynamic IP address, mask, and default gateway.", "true")),
      static_address(network_interface_setting(
          this, "static_address", "Static Address",
          "Manually set a static IP address. If DHCP is turned off or fails, the device will fallback to this address.",
          "192.168.100.20")),
      static_netmask(network_interface_setting(this, "static_netmask", "Static Netmask",
                                               "Manually set a subnet mask for the static address.", "255.255.255.0")),
      static_broadcast(network_interface_setting(this, "static_broadcast", "Static Broadcast",
                                                 "Manually set the broadcast address for the static address.", nullptr)
                           .set("placeholder", "Leave blank for default")),
      recovery_address(
          network_interface_state(this, "recovery_address", "Recovery Address",
                                  "An emergency recovery address, that can be used to recover a misconfigured device.")
              .set("value", "192.168.100.20")),
      recovery_netmask(network_interface_state(this, "recovery_netmask", "Recovery Netmask",
                                               "Netmask for the recovery address")
                           .set("value", "255.255.255.0")),
      link_status_register(network_interface_state(this, "link_status_register", "Link Status Register",
                                                   "The register that contains the link status bit.")
                               .set("value", "0")) {
  get(EVENT_NODE_INITIALIZED).connect([this] { onInitialized(); });
}

NetworkInterface::~NetworkInterface() {
  for (const Disconnector& disconnect : managerSubscriptions_) disconnect();
}

void NetworkInterface::onInitialized() {
  if (started_) return;
  started_ = true;
  updateMacAddress();
  ip_address_v4.get(EVENT_VALUE_CHANGED).connect([this] { onAddressChanged(); });
  ip_address_v6.get(EVENT_VALUE_CHANGED).connect([this] { onAddressChanged(); });
  link_status.get(EVENT_VALUE_CHANGED).connect([this] { onLinkChanged(); });
  lan_access.get(EVENT_VALUE_CHANGED).connect([this] { onLanChanged(); });
  internet_access.get(EVENT_VALUE_CHANGED).connect([this] { emit(kStateChangedEvent); });
  managerSubscriptions_.push_back(manager.get(NetworkManager::kConfigureEvent).connect([this] { configure(); }));
  managerSubscriptions_.push_back(manager.get(NetworkManager::kPollEvent).connect([this] {
    if (Application::isRunning()) {
      updateLinkStatus();
      updateAddress();
      updateLanAccess();
    }
    updateMessage();
  }));
  get(kStateChangedEvent).connect([this] { updateMessage(); });
}

void NetworkInterface::onAddressChanged() {
  LOG("http://", ip_address_v4.value.get());
  updateLanAccess();
  emit(kStateChangedEvent);
}

void NetworkInterface::onLinkChanged() {
  // The cable came in while the interface was idle.
  if (configuring.isFalse() && link_status.isTrue()) manager.applySettings();
  emit(kStateChangedEvent);
}

void NetworkInterface::onLanChanged() {
  emit(lan_access.isTrue() ? kLanGainedEvent : kLanLostEvent);
  // No reachability test is made: internet access is never claimed.
  network_interface_set(internet_access, false);
  emit(kStateChangedEvent);
}

void NetworkInterface::pause(unsigned ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms * pause_percent.load() / 100));
}

void NetworkInterface::configure() {
  network_interface_set(configuring, true);
  if (Application::isRunning()) {
    updateLinkStatus();
    updateAddress();
    updateLanAccess();
    updateMessage();
  }
  if (link_status.isTrue() && dhcp_enabled.isTrue()) configureDHCP();
  else configureStatic();
  network_interface_set(configuring, false);
  if (Application::isRunning()) {
    updateLinkStatus();
    updateAddress();
    updateLanAccess();
    updateMessage();
  }
}

bool NetworkInterface::configureDHCP() {
  const std::string primary = kPrimaryResolver;
  const std::string secondary = kSecondaryResolver;
  filesystem::write_file(device::path("/etc/resolv.conf"),
                         "nameserver " + primary + "\nnameserver " + secondary + "\n", true);
  filesystem::write_file(device::path("/etc/dhclient.conf"),
                         "timeout 30;\n"
                         "retry 30;\n"
                         "initial-interval 1;\n"
                         "backoff-cutoff 30;\n"
                         "select-timeout 0;\n"
                         "also request domain-search, dhcp6.domain-search;\n"
                         "send host-name = gethostname();\n"
                         "append domain-name-servers " +
                             primary + ";\nappend domain-name-servers " + secondary + ";\n",
                         true);
  const std::string leases = device::path("/var/db/dhclient.leases");
  if (!filesystem::exists(leases)) filesystem::create_dir(device::path("/var/db"));
  // Emptied every time, so that no old lease is taken again.
  filesystem::write_file(leases, "", true);

  Command("/usr/bin/route").arg("-fnq").output();
  pause(100);
  const std::string name = interface_name.value.get();
  if (network::is_valid_interface_name(name)) {
    Command("/sbin/dhclient").arg("-1").arg("-pf").arg("/tmp/dhclient.pid").arg(name).output();
  } else {
    LOG("Error: ", "invalid interface name '", name, "'");
  }
  pause(1000);
  if (network_interface_valid(currentAddress())) return true;
  return configureStatic();
}

bool NetworkInterface::configureStatic() {
  const std::string broadcast = static_broadcast.value.get();
  if (!broadcast.empty())
    network::ifconfig(interface_name.value.get(), static_address.value.get(), static_netmask.value.get(), broadcast);
  else
    network::ifconfig(interface_name.value.get(), static_address.value.get(), static_netmask.value.get());
  pause(1000);
  if (network_interface_valid(currentAddress())) return true;
  return configureRecovery();
}

bool NetworkInterface::configureRecovery() {
  network::ifconfig(interface_name.value.get(), recovery_address.value.get(), recovery_netmask.value.get());
  pause(1000);
  return network_interface_valid(currentAddress());
}

void NetworkInterface::updateLinkStatus() {
  bool up = true;
  if (linkRegister_ == nullptr) {
    const unsigned long long physical = link_status_register.value.get();
    mio::Address address = 0;
    // A mapping that fails is tried again at the next read.
    if (physical != 0 && mio::map(4, physical, address))
      linkRegister_ = reinterpret_cast<volatile std::uint32_t*>(address);
  }
  if (linkRegister_ != nullptr)
    up = std::atomic_ref<std::uint32_t>(*const_cast<std::uint32_t*>(linkRegister_)).load(std::memory_order_relaxed) != 0;
  network_interface_set(link_status, up);
}

std::string NetworkInterface::currentAddress() const { return network::get_ip_address(interface_name.value.get()); }

void NetworkInterface::updateAddress() {
  const std::string address = currentAddress();
  // An interface that loses its address keeps showing the last valid one.
  if (network_interface_valid(address)) ip_address_v4.value.set(address);
}

void NetworkInterface::updateLanAccess() {
  network_interface_set(lan_access, configuring.isFalse() && network_interface_valid(ip_address_v4.value.get()));
}

void NetworkInterface::updateMacAddress() { mac_address.value.set(network::get_mac_string(interface_name.value.get())); }

NetworkInterface::Message NetworkInterface::messageFor(bool running, const std::string& address, bool configuring,
                                                       bool link) {
  if (!running) return {"Restarting", "orange"};
  if (address.empty()) return {"Unassigned", "orange"};
  if (configuring) return {"Configuring", "orange"};
  if (!link) return {"No Ethernet", "red"};
  return {address, "green"};
}

void NetworkInterface::updateMessage() {
  const Message message = messageFor(Application::isRunning(), ip_address_v4.value.get(), configuring.isTrue(),
                                     !link_status.isFalse());
  if (address_message.color.isUnset() || address_message.color.get() != message.color)
    address_message.color.set(message.color);
  address_message.value.set(message.text);
}

HTML& NetworkInterface::renderSummaryHTML(HTML& element) const {
  HTML& summary = Node::renderSummaryHTML(element, getLabel());
  summary.addDiv("grow-1");
  address_message.renderInputHTML(summary, true).setAttribute("small", true);
  return summary;
}
