#pragma once
// The root's hidden child "upnp": makes the controller discoverable on the
// local network by SSDP. It announces the device as a root device by one
// multicast NOTIFY each time its socket opens and at every change of the
// primary address, answers every search request with one unicast response,
// and writes the device description that both point to ("/etc/upnp.xml",
// served by the web server). Nothing can be configured through it.
//
// Threads: everything but the construction runs on the socket's context
// thread; changes of the values it follows (identity, host name, web port,
// its own URLs) only queue work there. The texts are guarded for readers on
// other threads (pages, tests).

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/DigitalIO.h"
#include "core/Event.h"
#include "core/Node.h"
#include "core/StringIO.h"
#include "core/UDPSocket.h"

class Root;

class UPnP : public Node {
 public:
  static constexpr const char* kServer = "QNX/7.0.0, UPnP/1.0, QVA/1.0";

  explicit UPnP(const VTree& tree);
  ~UPnP() override;

  HTML& renderContentHTML(HTML& element) const override;
  HTML& renderSummaryHTML(HTML& element, StringView label) const override;
  using Node::renderSummaryHTML;

  void start();
  void onNetworkUp();
  void updatePresentationUrl();
  void updateDescriptionUrl();
  void buildNotify();
  void buildSearchResponse();
  void writeDescription();
  void sendNotify();
  void onAddressChange();
  void answerSearch(const UDPSocket::Endpoint& sender, StringView bytes);
  // The description document, one line.
  std::string description() const;

  std::string ipAddress() const;
  std::string uuid() const;
  std::string notifyMessage() const;
  std::string searchResponse() const;

  DigitalIO enabled;
  UDPSocket socket;
  StringIO presentation_url;
  StringIO description_file_path;
  StringIO description_url;

 private:
  template <class F>
  void queue(F job);
  Root* root() const { return root_.load(); }
  void send(const std::string& message, const UDPSocket::Endpoint& to);

  std::atomic<Root*> root_{nullptr};
  mutable std::mutex textMutex_;
  std::string ipAddress_;
  std::string uuid_;
  std::string notifyMessage_;
  std::string searchResponse_;
  bool following_ = false;  // socket thread only
  std::vector<Disconnector> subscriptions_;
  // Cleared when the node goes: a primary-address change that arrives later
  // queues nothing.
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
};
