#pragma once
// One Ethernet interface of the controller, built by the board as a child of
// the root's network manager "net". When the manager asks (its event 5) it
// configures the interface's IPv4 address: DHCP, else the static address,
// else the fixed recovery address. On every poll (the manager's event 20) it
// reads the link from the MDIO link register, the address from the system,
// and derives LAN access and the coloured address message.
//
// LAN access is true when the interface is not configuring and holds a valid
// address; its first change to true is the system's network-up moment. It is
// false during every configuration, so a connected interface fires events 2
// and then 1 around each re-configuration.
//
// Events on the interface: 1 LAN access gained, 2 LAN access lost, 6 its state
// changed. Every handler runs on the manager's context thread, except the
// start-up handler, which runs in the fourth start pass.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core/AddressIO.h"
#include "core/DigitalIO.h"
#include "core/IO.h"
#include "core/Node.h"
#include "core/StringIO.h"

class NetworkManager;

class NetworkInterface : public Node {
 public:
  static constexpr Events kLanGainedEvent = static_cast<Events>(1);
  static constexpr Events kLanLostEvent = static_cast<Events>(2);
  static constexpr Events kStateChangedEvent = static_cast<Events>(6);

  // The public DNS resolvers written for the DHCP client, primary first.
  static constexpr const char* kPrimaryResolver = "8.8.8.8";
  static constexpr const char* kSecondaryResolver = "1.1.1.1";

  NetworkInterface(const VTree& tree, NetworkManager& manager);
  ~NetworkInterface() override;

  void configure();
  bool configureDHCP();
  bool configureStatic();
  bool configureRecovery();
  void updateLinkStatus();
  void updateAddress();
  void updateLanAccess();
  void updateMacAddress();
  void updateMessage();
  std::string currentAddress() const;

  HTML& renderSummaryHTML(HTML& element) const override;
  using Node::renderSummaryHTML;

  // The address message for a state, first match wins: text and colour.
  struct Message {
    std::string text;
    std::string color;
    bool operator==(const Message&) const = default;
  };
  static Message messageFor(bool running, const std::string& address, bool configuring, bool link);

  // Every pause of a configuration, in percent of its length; tests shorten
  // them. 100 unless changed.
  static std::atomic<unsigned> pause_percent;

  NetworkManager& manager;
  StringIO interface_name;
  StringIO mac_address;
  DigitalIO primary_interface;
  DigitalIO link_status;
  DigitalIO lan_access;
  DigitalIO internet_access;
  DigitalIO configuring;
  StringIO address_message;
  StringIO ip_address_v4;
  StringIO ip_address_v6;
  DigitalIO dhcp_enabled;
  AddressIO static_address;
  AddressIO static_netmask;
  AddressIO static_broadcast;
  AddressIO recovery_address;
  AddressIO recovery_netmask;
  IO<unsigned long long> link_status_register;

 private:
  void onInitialized();
  void onAddressChanged();
  void onLinkChanged();
  void onLanChanged();
  static void pause(unsigned ms);

  bool started_ = false;
  // The manager may outlive the interface (the board owns it).
  std::vector<Disconnector> managerSubscriptions_;
  volatile std::uint32_t* linkRegister_ = nullptr;  // context thread only
};
