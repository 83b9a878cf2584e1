#include "core/net/NetworkManager.h"

#include <unistd.h>

#include <boost/asio/post.hpp>
#include <chrono>
#include <cstring>

#include "core/Root.h"
#include "core/member.h"
#include "core/net/NetworkInterface.h"
#include "formats/HTML.h"
#include "std/logging.h"
#include "std/network.h"

template class ReferenceWorkWindow<NetworkManager>;

namespace {

VTree network_manager_stored(VTree tree) { return tree.set("store", "network").set("permissions", "protected"); }

// The system's domain name, at most 255 characters; empty when there is none
// (Linux reports "(none)").
std::string network_manager_domain() {
  char buffer[256] = {};
  if (getdomainname(buffer, sizeof buffer - 1) != 0) return "";
  std::string text(buffer, strnlen(buffer, 255));
  return text == "(none)" ? std::string() : text;
}

}  // namespace

NetworkManager::NetworkManager(const VTree& tree)
    : Node(VTree()
               .set("label", "Network")
               .set("icon", "globe-network")
               .set("detail", "Configure the network settings and connection")
               .merge(tree)),
      context(VTree(this).set("name", "context")),
      apply(member::tree(this, "apply", "Apply Settings",
                         "Applies settings to the network adapters. You may loose connection if IP changes.")
                .set("icon", "confirm")
                .set("confirm/value", "true")),
      hostname(network_manager_stored(
          member::tree(this, "hostname", "Hostname", "A unique name given to this device to identify it on the network.")
              .set("alias", "net_hostname"))),
      domain(member::tree(this, "domain", "Domain name", "A domain for the hostname.").set("hidden", "true")),
      default_gateway(network_manager_stored(
          member::tree(this, "default_gateway", "Default Gateway",
                       "Manually set a default gateway. Leave this blank if you are using DHCP.")
              .set("placeholder", "Leave blank for default")
              .set("alias", "net_default_gateway"))),
      primary_address_message(member::tree(this, "primary_address_message", "Primary Address",
                                           "A message or address for the primary interface.")
                                  .set("readonly", "true")
                                  .set("hidden", "true")),
      window(VTree(this).set("name", "window"), *this) {
  get(EVENT_NODE_INITIALIZED).connect([this] { onInitialized(); });
  apply.get(EVENT_IO_PRESSED).connect([this] { applySettings(); });
}

NetworkManager::~NetworkManager() {
  // The context's thread may still run a job that reaches the fields.
  context.Context::stop();
  context.join();
}

void NetworkManager::postJob(std::function<void()> job) { boost::asio::post(context.ioContext(), std::move(job)); }

void NetworkManager::onInitialized() {
  if (routineAdded_.exchange(true)) return;
  // The context's thread starts in the fourth pass before the interfaces have
  // subscribed to the configuration event; the first jobs wait until every
  // child has started, so the first configuration cannot go unheard. The host
  // name job still comes first.
  postJob([this] { applyHostname(); });
  applySettings();
  addRoutine(200, [this] { poll(); }, 5);
  poll();
}

void NetworkManager::poll() {
  postJob([this] { emit(kPollEvent); });
}

void NetworkManager::init2() {
  Node::init2();
  forEachChildNode<NetworkInterface>([this](NetworkInterface* interface) {
    if (std::find(interfaces_.begin(), interfaces_.end(), interface) != interfaces_.end()) return;
    interfaces_.push_back(interface);
    interface->get(NetworkInterface::kLanGainedEvent).connect([this] { onLanAccessGained(); });
    interface->get(NetworkInterface::kLanLostEvent).connect([this] { emit(kLanLostEvent); });
    interface->get(NetworkInterface::kStateChangedEvent).connect([this] { emit(kStateChangedEvent); });
  });

  if (NetworkInterface* primary = primaryInterface()) {
    copyPrimaryMessage();
    primary->address_message.get(EVENT_VALUE_CHANGED).connect([this] { copyPrimaryMessage(); });
    primary->address_message.color.get(EVENT_VALUE_CHANGED).connect([this] { copyPrimaryMessage(); });
  }

  const std::string name = network_manager_domain();
  if (!name.empty()) domain.value.set(name);

  hostname.get(EVENT_VALUE_CHANGED).connect([this] {
    postJob([this] { applyHostname(); });
    emit(kStateChangedEvent);
  });
}

void NetworkManager::copyPrimaryMessage() {
  NetworkInterface* primary = primaryInterface();
  if (!primary) return;
  const std::string color = primary->address_message.color.get();
  if (primary_address_message.color.isUnset() || primary_address_message.color.get() != color)
    primary_address_message.color.set(color);
  primary_address_message.value.set(primary->address_message.value.get());
}

NetworkInterface* NetworkManager::primaryInterface() const {
  for (NetworkInterface* interface : interfaces_) {
    if (interface->primary_interface.isTrue()) return interface;
  }
  return nullptr;
}

std::string NetworkManager::primaryMacAddress() const {
  NetworkInterface* primary = primaryInterface();
  return primary ? primary->mac_address.value.get() : std::string();
}

std::string NetworkManager::primaryIpAddress() const {
  NetworkInterface* primary = primaryInterface();
  return primary ? primary->ip_address_v4.value.get() : std::string();
}

void NetworkManager::onPrimaryAddressChange(std::function<void()> function) {
  if (NetworkInterface* primary = primaryInterface())
    primary->ip_address_v4.get(EVENT_VALUE_CHANGED).connect(std::move(function));
}

void NetworkManager::onNetworkUp(std::function<void()> function) {
  {
    std::lock_guard<std::mutex> lock(upMutex_);
    // While the waiting functions run, the network is up for everyone else:
    // a function given then (also from inside one of them) runs at once.
    if (pending_.load() && !runningWaiting_) {
      waiting_.push_back(std::move(function));
      return;
    }
  }
  function();
}

void NetworkManager::onLanAccessGained() {
  std::vector<std::function<void()>> run;
  {
    std::lock_guard<std::mutex> lock(upMutex_);
    if (pending_.load()) {
      run.swap(waiting_);
      runningWaiting_ = true;
    }
  }
  emit(kNetworkUpEvent);
  for (auto& function : run) {
    try {
      function();
    } catch (...) {
      LOG("Error: ", logging::exception_text());
    }
  }
  std::lock_guard<std::mutex> lock(upMutex_);
  pending_.store(false);
  runningWaiting_ = false;
}

void NetworkManager::applySettings() {
  if (!pending_.load()) postJob([this] { logEvent("Applying new network settings ...", "info"); });
  postJob([this] { emit(kConfigureEvent); });
  postJob([this] { applyDefaultGateway(); });
  if (!pending_.load()) postJob([this] { logEvent("New network settings applied.", "info"); });
}

void NetworkManager::applyHostname() {
  if (hostname.value.get().empty()) {
    // Setting it fires the hostname handler, which posts this job again.
    hostname.value.set(network::get_hostname());
    return;
  }
  // A name that is not a host name never reaches the system: the IO is
  // writable from outside.
  const std::string name = hostname.value.get();
  if (!network::is_valid_host_name(name)) {
    LOG("Error: ", "invalid host name '", name, "' not applied");
    return;
  }
  network::set_hostname(name);
}

void NetworkManager::applyDefaultGateway() {
  const std::string gateway = default_gateway.value.get();
  if (gateway.empty()) return;
  if (!network::has_route(gateway)) {
    logEvent("Failed to set the default gateway because it is unreachable or invalid.", "fault");
    return;
  }
  if (!network::set_default_gateway(gateway)) {
    logEvent("Failed to set the default gateway, trying again in 1 second.", "fault");
    retryGatewayLater();
  }
}

void NetworkManager::retryGatewayLater() {
  gatewayTimer_ = std::make_shared<boost::asio::steady_timer>(context.ioContext(), std::chrono::seconds(1));
  gatewayTimer_->async_wait([this, timer = gatewayTimer_](const boost::system::error_code& error) {
    if (!error) postJob([this] { applyDefaultGateway(); });
  });
}

HTML& NetworkManager::renderContentHTML(HTML& element) const {
  HTML& settings = element.addSection("", "System Network Settings", "globe-network");
  settings.setAttribute("open", true);
  hostname.renderPreviewHTML(settings).addClass("bp5-inline");
  default_gateway.renderPreviewHTML(settings).addClass("bp5-inline");
  for (const NetworkInterface* interface : interfaces_) interface->renderDetailsHTML(element).setAttribute("open", true);
  if (const auto* root = dynamic_cast<const Root*>(getRoot())) {
    root->web_server.renderDetailsHTML(element);
    root->upnp.renderDetailsHTML(element);
  }
  HTML& row = element.addRow("gaps align-center justify-between");
  apply.renderPreviewHTML(row.addDiv("margin-auto")).addClass("bp5-intent-primary");
  return element;
}
