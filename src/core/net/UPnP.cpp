#include "core/net/UPnP.h"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>

#include "core/NodeFactory.h"
#include "core/Root.h"
#include "core/member.h"
#include "formats/HTML.h"
#include "formats/markup_escape.h"
#include "std/device.h"
#include "std/filesystem.h"

namespace {

NodeFactory::Registration<UPnP> UPnP_registration("upnp");
NodeFactory::Registration<UPnP> UPnP_class_registration("UPnP");

namespace asio = boost::asio;

constexpr const char* kUpnpManufacturer = "QVA Instruments";
constexpr const char* kUpnpManufacturerUrl = "https://www.qva-instruments.example";

VTree upnp_defaults(const VTree& tree) {
  return VTree()
      .set("hidden", "true")
      .set("label", "UPnP")
      .set("icon", "geosearch")
      .set("detail", "Universal Plug and Play service.")
      .merge(tree);
}

VTree upnp_socket(Vertex* upnp) {
  return VTree(upnp)
      .set("name", "socket")
      .set("label", "Socket")
      .set("rate/value", "1")
      .set("bind_port/value", "1900")
      .set("bind_port/store", "network")
      .set("multicast_group/value", "239.255.255.250")
      .set("multicast_group/store", "network")
      .set("thread_priority/value", "5")
      .set("auto_open/value", "true");
}

// The value as element text: identities and names are user-writable.
std::string upnp_text(const std::string& value) {
  std::string out;
  markup_escape(value, out);
  return out;
}

}  // namespace

UPnP::UPnP(const VTree& tree)
    : Node(upnp_defaults(tree)),
      enabled(member::tree(this, "enabled", "UPnP Enabled", "Enables or disables the UPnP server.")
                  .set("value", "true")
                  .set("store", "network")),
      socket(upnp_socket(this)),
      presentation_url(
          member::tree(this, "presentation_url", "Presentation URL", "The full URL to reach presentation page.")
              .set("readonly", "true")),
      description_file_path(member::tree(this, "description_file_path", "Download Description File",
                                         "Path to the XML description file used by UPnP to share information about "
                                         "the device.")
                                .set("value", "/etc/upnp.xml")
                                .set("readonly", "true")
                                .set("hidden", "true")
                                .set("icon", "download")),
      description_url(
          member::tree(this, "description_url", "Description URL", "The full URL to reach the UPnP description file.")
              .set("readonly", "true")) {
  presentation_url.get(EVENT_VALUE_CHANGED).connect([this] { queue([this] { updateDescriptionUrl(); }); });
  description_file_path.get(EVENT_VALUE_CHANGED).connect([this] { queue([this] { updateDescriptionUrl(); }); });
  description_url.get(EVENT_VALUE_CHANGED).connect([this] {
    queue([this] { buildNotify(); });
    queue([this] { buildSearchResponse(); });
  });
  // Subscribed here rather than at start: the socket may report the network
  // up on its own thread before this node's initialised event has run.
  socket.receiveEvent().connect(
      [this](const UDPSocket::Endpoint& sender, StringView bytes) { answerSearch(sender, bytes); });
  socket.get(UDPSocket::kNetworkUpEvent).connect([this] { onNetworkUp(); });
  socket.get(UDPSocket::kOpenedEvent).connect([this] { sendNotify(); });
  get(EVENT_NODE_INITIALIZED).connect([this] { start(); });
}

UPnP::~UPnP() {
  alive_->store(false);
  // The socket's thread runs this node's jobs: it ends before they lose it.
  socket.Context::stop();
  socket.join();
  for (const Disconnector& disconnect : subscriptions_) disconnect();
}

template <class F>
void UPnP::queue(F job) {
  asio::post(socket.ioContext(), std::move(job));
}

void UPnP::start() { root_.store(dynamic_cast<Root*>(getRoot())); }

std::string UPnP::ipAddress() const {
  std::lock_guard<std::mutex> lock(textMutex_);
  return ipAddress_;
}

std::string UPnP::uuid() const {
  std::lock_guard<std::mutex> lock(textMutex_);
  return uuid_;
}

std::string UPnP::notifyMessage() const {
  std::lock_guard<std::mutex> lock(textMutex_);
  return notifyMessage_;
}

std::string UPnP::searchResponse() const {
  std::lock_guard<std::mutex> lock(textMutex_);
  return searchResponse_;
}

void UPnP::onNetworkUp() {
  if (!root()) start();
  Root* top = root();
  if (!top || following_) return;
  following_ = true;
  const auto describe = [this] { queue([this] { writeDescription(); }); };
  for (StringIO* io : {&top->admin.serial, &top->admin.device_type, &top->admin.device_description, &top->net.hostname})
    subscriptions_.push_back(io->get(EVENT_VALUE_CHANGED).connect(describe));
  subscriptions_.push_back(
      top->web_server.port.get(EVENT_VALUE_CHANGED).connect([this] { queue([this] { updatePresentationUrl(); }); }));
  {
    std::lock_guard<std::mutex> lock(textMutex_);
    ipAddress_ = top->net.primaryIpAddress();
    uuid_ = top->net.primaryMacAddress();
  }
  queue([this] { updatePresentationUrl(); });
  queue([this] { updateDescriptionUrl(); });
  std::shared_ptr<std::atomic<bool>> alive = alive_;
  top->net.onPrimaryAddressChange([this, alive] {
    if (alive->load()) queue([this] { onAddressChange(); });
  });
}

void UPnP::updatePresentationUrl() {
  Root* top = root();
  if (!top) return;
  const std::string url = "http://" + ipAddress() + ":" + std::to_string(top->web_server.port.value.get());
  if (presentation_url.value.isUnset() || presentation_url.value.get() != url) presentation_url.value.set(url);
  queue([this] { writeDescription(); });
}

void UPnP::updateDescriptionUrl() {
  // Without the host part there is nothing to point at yet.
  if (!root() || presentation_url.value.isUnset()) return;
  const std::string url = presentation_url.value.get() + description_file_path.value.get();
  if (description_url.value.isUnset() || description_url.value.get() != url) description_url.value.set(url);
}

void UPnP::buildNotify() {
  if (!root()) return;
  const std::string text = "NOTIFY * HTTP/1.1\r\n"
                           "HOST: " + socket.multicast_group.value.get() + ":" +
                           std::to_string(socket.bind_port.value.get()) +
                           "\r\n"
                           "CACHE-CONTROL: max-age=1800\r\n"
                           "LOCATION: " + description_url.value.get() +
                           "\r\n"
                           "NT: upnp:rootdevice\r\n"
                           "NTS: ssdp:alive\r\n"
                           "SERVER: " + std::string(kServer) +
                           "\r\n"
                           "USN: uuid:" + uuid() + "::upnp:rootdevice\r\n\r\n";
  std::lock_guard<std::mutex> lock(textMutex_);
  notifyMessage_ = text;
}

void UPnP::buildSearchResponse() {
  if (!root()) return;
  const std::string text = "HTTP/1.1 200 OK\r\n"
                           "CACHE-CONTROL: max-age=1800\r\n"
                           "DATE: Sat, 03 Jan 1970 01:53:31 GMT\r\n"
                           "EXT:\r\n"
                           "LOCATION: " + description_url.value.get() +
                           "\r\n"
                           "OPT: \"http://schemas.upnp.org/upnp/1/0/\"; ns=01\r\n"
                           "SERVER: " + std::string(kServer) +
                           "\r\n"
                           "ST: upnp:rootdevice\r\n"
                           "USN: uuid:" + uuid() + "::upnp:rootdevice\r\n\r\n";
  std::lock_guard<std::mutex> lock(textMutex_);
  searchResponse_ = text;
}

std::string UPnP::description() const {
  Root* top = root();
  if (!top) return {};
  const std::string type = upnp_text(top->admin.device_type.value.get());
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
  xml += "<root xmlns=\"urn:schemas-upnp-org:device-1-0\">";
  xml += "<specVersion><major>1</major><minor>0</minor></specVersion>";
  xml += "<device>";
  xml += "<deviceType>urn:schemas-upnp-org:device:Basic:1</deviceType>";
  xml += "<friendlyName>" + type + " - " + upnp_text(top->net.hostname.value.get()) + "</friendlyName>";
  xml += "<manufacturer>" + std::string(kUpnpManufacturer) + "</manufacturer>";
  xml += "<manufacturerURL>" + std::string(kUpnpManufacturerUrl) + "</manufacturerURL>";
  xml += "<modelName>" + type + "</modelName>";
  xml += "<modelDescription>" + upnp_text(top->admin.device_description.value.get()) + "</modelDescription>";
  xml += "<modelNumber>" + type + "</modelNumber>";
  xml += "<modelURL>" + std::string(kUpnpManufacturerUrl) + "</modelURL>";
  xml += "<serialNumber>" + upnp_text(top->admin.serial.value.get()) + "</serialNumber>";
  xml += "<UDN>uuid:" + upnp_text(uuid()) + "</UDN>";
  xml += "<presentationURL>" + upnp_text(presentation_url.value.get()) + "</presentationURL>";
  xml += "</device></root>";
  return xml;
}

void UPnP::writeDescription() {
  if (!root()) return;
  // The path is a setting: it stays under the device root.
  const std::string file = device::confined(description_file_path.value.get());
  if (file.empty()) return;
  filesystem::create_dir(filesystem::parent_path(file));
  filesystem::write_file(file, description(), true);
}

void UPnP::send(const std::string& message, const UDPSocket::Endpoint& to) {
  auto bytes = std::make_shared<std::string>(message);
  socket.socket().async_send_to(asio::buffer(*bytes), to, [this, bytes](const boost::system::error_code& error,
                                                                        std::size_t) {
    if (error && !socket.isOpen()) socket.open();
  });
}

void UPnP::sendNotify() {
  if (!enabled.isTrue() || !socket.multicast_group_bound.isTrue()) return;
  boost::system::error_code error;
  const asio::ip::address group = asio::ip::make_address(socket.multicast_group.value.get(), error);
  if (error) return;
  send(notifyMessage(), UDPSocket::Endpoint(group, static_cast<unsigned short>(socket.bind_port.value.get())));
}

void UPnP::onAddressChange() {
  Root* top = root();
  if (!top) return;
  {
    std::lock_guard<std::mutex> lock(textMutex_);
    ipAddress_ = top->net.primaryIpAddress();
  }
  queue([this] { updatePresentationUrl(); });
  sendNotify();
}

void UPnP::answerSearch(const UDPSocket::Endpoint& sender, StringView bytes) {
  if (bytes.find("M-SEARCH") == StringView::npos) return;
  send(searchResponse(), sender);
}

HTML& UPnP::renderContentHTML(HTML& element) const {
  HTML& div = element.addDiv("");
  div.addCallout("bp5-compact bp5-intent-primary",
                 "Universal Plug and Play (UPnP) is used to automatically discover devices on the local network. "
                 "Absolutely no system configurations can be modified through this UPnP service, it is only for "
                 "discovery. ",
                 "");
  socket.bind_port.renderPreviewHTML(element).addClass("bp5-inline compact");
  socket.multicast_group.renderPreviewHTML(element).addClass("bp5-inline");
  description_file_path.renderDownloadButton(element);
  return element;
}

HTML& UPnP::renderSummaryHTML(HTML& element, StringView label) const {
  Node::renderSummaryHTML(element, label);
  element.addDiv("grow-1");
  enabled.renderPreviewHTML(element);
  return element;
}
