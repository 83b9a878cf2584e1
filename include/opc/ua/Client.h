#pragma once
// A minimal OPC UA client over TCP (binary protocol, opc.tcp): the hello
// exchange, a secure channel with the security policy None (renewed before
// its token expires), an anonymous session, and the Read and Write services
// for single attributes. Messages are sent and received in chunks.
//
// The client is synchronous: each call sends its request and waits for the
// response up to the configured time-out. Failures come back as status codes
// (status_name gives their names); nothing throws. A lost connection is
// found by the request that meets it (BadConnectionClosed) or by the
// connectivity check, a read of the server's state made by connectStatus
// when nothing was exchanged for the check interval.
//
// Threads: one thread at a time; the owner serialises the calls.

#include <cstdarg>
#include <cstdint>
#include <memory>
#include <string>

#include "opc/ua/Types.h"

namespace opcua {

enum class LogLevel { Trace, Debug, Info, Warning, Error, Fatal };

// printf-style messages of the client; `context` is the one configured.
using LogFunction = void (*)(void* context, LogLevel level, const char* format, va_list args);

struct ClientConfig {
  std::uint32_t timeoutMs = 5000;
  // 0: no connectivity check.
  std::uint32_t connectivityCheckIntervalMs = 0;
  std::uint32_t secureChannelLifetimeMs = 600000;
  std::uint32_t sessionTimeoutMs = 1200000;
  LogFunction logger = nullptr;
  void* logContext = nullptr;
};

// Fills in the defaults above; Good.
StatusCode set_default_config(ClientConfig& config);

// Attribute ids of the services.
constexpr std::uint32_t kAttributeDataType = 14;
constexpr std::uint32_t kAttributeValue = 13;

class Client {
 public:
  explicit Client(const ClientConfig& config);
  // Closes the session and the channel if they stand.
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Opens the connection, the channel and the session to an endpoint URL
  // "opc.tcp://host[:port][/path]"; Good at once when already connected.
  StatusCode connect(const std::string& endpointUrl);
  // Closes the session and the channel; Good.
  StatusCode disconnect();

  bool secureChannelOpen() const;
  bool sessionActivated() const;
  // Good while connected; otherwise why the last connection ended or failed.
  // Runs the connectivity check when it is due.
  StatusCode connectStatus();

  StatusCode readValue(const NodeId& node, Variant& value);
  StatusCode readDataType(const NodeId& node, NodeId& dataType);
  StatusCode writeValue(const NodeId& node, const Variant& value);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace opcua
