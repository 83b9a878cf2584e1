#pragma once
// A Channel Access client that writes and reads the protocol's messages
// byte by byte, for what a well-behaved client library never sends: unknown
// commands, oversized payloads, counts that do not fit. Every read waits at
// most a few seconds.

#include <cstdint>
#include <optional>
#include <string>

#include "epics/caProtocol.h"

namespace test {

struct RawMessage {
  ca::Header header;
  std::string payload;
};

class RawClient {
 public:
  explicit RawClient(std::uint16_t port, int timeout_ms = 5000);
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return fd_ >= 0; }
  // The local address as the server sees it: "127.0.0.1:port".
  std::string localAddress() const;
  bool sendRaw(const std::string& bytes);
  bool send(const ca::Header& header, const std::string& payload = std::string());
  // The next message, or nothing when none came in time or the server closed.
  std::optional<RawMessage> receive();
  // The next message of a command, skipping others.
  std::optional<RawMessage> receive(std::uint16_t command);
  // True when the server closed the circuit within the wait.
  bool closedByServer();

  // VERSION, CLIENT_NAME and HOST_NAME, as a client begins.
  bool greet();
  // Creates a channel; its server id, or nothing when the server refused it
  // (CREATE_CH_FAIL) or did not answer.
  std::optional<std::uint32_t> createChannel(const std::string& name, std::uint32_t cid,
                                             std::uint16_t* native_type = nullptr,
                                             std::uint32_t* native_count = nullptr);
  // Asks for value events of a channel (EVENT_ADD); `subscription` names
  // them in every event.
  bool subscribe(std::uint32_t sid, std::uint16_t type, std::uint32_t count, std::uint32_t subscription);
  // Ends the circuit in both directions; a read waiting on another thread
  // returns at once.
  void shutdown();

 private:
  bool readExactly(char* to, std::size_t n);
  int fd_ = -1;
};

// A TCP port that is free on 127.0.0.1 for both TCP and UDP now.
std::uint16_t free_port();

std::uint16_t be16(const std::string& bytes, std::size_t at);
std::uint32_t be32(const std::string& bytes, std::size_t at);
double be_double(const std::string& bytes, std::size_t at);

}  // namespace test
