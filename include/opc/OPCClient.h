#pragma once
// One OPC UA client connection (opc/ua/Client.h) to the server at
// "server_endpoint_url", kept on a poll thread of its own, the service
// "poll" (2 Hz). A base for device classes that exchange tags with a server:
// they subscribe to the node's process event (20), fired on every poll cycle
// while connected, and read and write tags there with readTag and writeTag.
// No configuration element creates it.
//
// Connecting: once the network is up (NetworkManager::onNetworkUp, for a node
// under the tree's root) every poll cycle runs poll: the first creates the
// client; each cycle without a connection attempts one and then sleeps 1 s.
// "connected" follows the client's channel, session and connect status at
// every refresh (poll cycle or tag access); its changes queue the connected
// (27) or disconnected (28) event on the poll thread. A read that meets a
// closed connection disconnects, and the next cycle connects again. Why an
// attempt failed (the client's first message of it, with the status) is
// shown in "connection_error" and logged once each time it changes, not on
// every cycle; the field is emptied by the next connection.
//
// Tags are string node ids in namespace "namespace_int". Reads convert a
// scalar of the eleven numeric built-in types into IO<bool>, IO<int>,
// IO<unsigned int>, IO<unsigned long long>, IO<float> or IO<double>; writes
// convert the IO's value to the variable's data type, read from the server
// first.
//
// Threads: the client is used under the node's mutex only, by the poll
// thread (connecting, releasing) and by readTag, writeTag and disconnect on
// any thread. The 1 s sleep after an attempt holds the mutex: tag accesses
// wait for it. The client goes on the poll thread as it exits.

#include <cstdarg>
#include <memory>
#include <mutex>
#include <string>

#include "core/Component.h"
#include "core/DigitalIO.h"
#include "core/IO.h"
#include "core/Service.h"
#include "core/StringIO.h"
#include "opc/ua/Client.h"

class OPCClient : public Component {
 public:
  static constexpr Events EVENT_PROCESS = static_cast<Events>(20);
  static constexpr Events EVENT_CONNECTED = static_cast<Events>(27);
  static constexpr Events EVENT_DISCONNECTED = static_cast<Events>(28);

  explicit OPCClient(const VTree& tree);
  // Ends the poll thread (which releases the client) before the members go.
  ~OPCClient() override;

  // One poll cycle, on the poll thread: connect when needed, then fire the
  // process event while connected.
  virtual void poll();
  // Creates the client when there is none and attempts a connection when
  // not connected, then sleeps 1 s.
  void ensureConnected();
  // "connected" from the client's state; its new value. Under the mutex.
  bool refreshConnected();
  // False without touching the server while not connected; failures are
  // logged with the status name.
  bool readTag(const std::string& tag, IOBase& io);
  bool writeTag(const std::string& tag, IOBase& io);
  // Disconnects the client if there is one; the refreshed "connected".
  bool disconnect();
  // On the poll thread as it exits: disconnects and deletes the client.
  void releaseClient();

  // The client's log function: error and fatal messages go to the log as
  // "Error: " lines; the others are dropped. During a connection attempt of
  // the node in `context` its first warning or error is kept as the
  // attempt's reason instead.
  static void logCallback(void* context, opcua::LogLevel level, const char* format, va_list args);
  // The scalar into the IO by the IO's type; false for any other variant or IO.
  static bool variant_to_io(const opcua::Variant& variant, IOBase& io);
  // The IO's value as a scalar of the data type; BadDataTypeIdUnknown for a
  // type other than the eleven numeric ones.
  static opcua::StatusCode io_to_variant(const opcua::NodeId& dataType, IOBase& io, opcua::Variant& variant);

  DigitalIO connected;
  StringIO connection_error;
  IO<int> namespace_int;
  StringIO server_endpoint_url;
  Service pollService;

 protected:
  // How long a connection attempt is followed by a pause.
  static constexpr int kAttemptPauseMs = 1000;

 private:
  void subscribe();
  void postToPoll(std::function<void()> job);
  // Under the mutex.
  void disconnectLocked();
  opcua::NodeId tagNode(const std::string& tag) const;
  // After an attempt, under the mutex: the reason shown and, when it is new,
  // logged.
  void noteAttempt(opcua::StatusCode status);

  std::mutex mutex_;
  std::unique_ptr<opcua::Client> client_;
  // The attempt in progress, on the poll thread under the mutex.
  bool connecting_ = false;
  std::string attemptMessage_;
  std::string lastReason_;
  // The network-up function may run after this node has gone: it reaches
  // the node through this link, cleared by the destructor.
  struct Link;
  std::shared_ptr<Link> link_;
};
