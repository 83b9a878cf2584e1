#include "opc/ua/Client.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <chrono>
#include <cstdio>
#include <optional>
#include <random>
#include <string_view>

#include "opc/ua/Binary.h"

namespace opcua {

namespace {

using Clock = std::chrono::steady_clock;
using boost::asio::ip::tcp;

constexpr const char* kPolicyNone = "http://opcfoundation.org/UA/SecurityPolicy#None";
constexpr std::uint32_t kReceiveBufferSize = 65535;
// The largest response the client accepts in all its chunks.
constexpr std::size_t kMaxResponseSize = 16 * 1024 * 1024;
constexpr std::size_t kChunkHeaderSize = 24;  // message header, channel id, token id, sequence header

// Binary encoding ids of the services.
constexpr std::uint32_t kOpenSecureChannelRequest = 446;
constexpr std::uint32_t kOpenSecureChannelResponse = 449;
constexpr std::uint32_t kCloseSecureChannelRequest = 452;
constexpr std::uint32_t kServiceFault = 397;
constexpr std::uint32_t kCreateSessionRequest = 461;
constexpr std::uint32_t kCreateSessionResponse = 464;
constexpr std::uint32_t kActivateSessionRequest = 467;
constexpr std::uint32_t kActivateSessionResponse = 470;
constexpr std::uint32_t kCloseSessionRequest = 473;
constexpr std::uint32_t kCloseSessionResponse = 476;
constexpr std::uint32_t kReadRequest = 631;
constexpr std::uint32_t kReadResponse = 634;
constexpr std::uint32_t kWriteRequest = 673;
constexpr std::uint32_t kWriteResponse = 676;
constexpr std::uint32_t kAnonymousIdentityToken = 321;
// Server_ServerStatus_State, read by the connectivity check.
constexpr std::uint32_t kServerStateNode = 2259;

struct Endpoint {
  std::string host;
  std::string port;
};

std::optional<Endpoint> parse_url(const std::string& url) {
  constexpr std::string_view scheme = "opc.tcp://";
  if (url.compare(0, scheme.size(), scheme) != 0) return std::nullopt;
  std::string rest = url.substr(scheme.size());
  rest = rest.substr(0, rest.find('/'));
  if (rest.empty()) return std::nullopt;
  Endpoint endpoint{rest, "4840"};
  if (rest.front() == '[') {  // [v6]:port
    const auto close = rest.find(']');
    if (close == std::string::npos) return std::nullopt;
    endpoint.host = rest.substr(1, close - 1);
    if (close + 1 < rest.size()) {
      if (rest[close + 1] != ':') return std::nullopt;
      endpoint.port = rest.substr(close + 2);
    }
  } else if (const auto colon = rest.rfind(':'); colon != std::string::npos) {
    endpoint.host = rest.substr(0, colon);
    endpoint.port = rest.substr(colon + 1);
  }
  if (endpoint.host.empty() || endpoint.port.empty() ||
      endpoint.port.find_first_not_of("0123456789") != std::string::npos || endpoint.port.size() > 5)
    return std::nullopt;
  return endpoint;
}

struct Response {
  StatusCode status = status::Good;
  std::string body;  // after the type id
};

}  // namespace

StatusCode set_default_config(ClientConfig& config) {
  config = ClientConfig{};
  return status::Good;
}

struct Client::Impl {
  explicit Impl(const ClientConfig& c) : config(c), socket(io) {}

  ClientConfig config;
  boost::asio::io_context io;
  tcp::socket socket;
  std::string endpointUrl;

  bool channelOpen = false;
  bool sessionActive = false;
  StatusCode status = status::BadConnectionClosed;

  std::uint32_t sendBufferSize = 8192;
  std::uint32_t maxMessageSize = 0;
  std::uint32_t channelId = 0;
  std::uint32_t tokenId = 0;
  Clock::time_point tokenRenewAt;
  std::uint32_t sequenceNumber = 0;
  std::uint32_t requestId = 0;
  std::uint32_t requestHandle = 0;
  NodeId authenticationToken;
  Clock::time_point lastExchange;

  void log(LogLevel level, const char* format, ...) __attribute__((format(printf, 3, 4))) {
    if (!config.logger) return;
    va_list args;
    va_start(args, format);
    config.logger(config.logContext, level, format, args);
    va_end(args);
  }

  // --- transport -----------------------------------------------------------

  Clock::time_point deadline() const { return Clock::now() + std::chrono::milliseconds(config.timeoutMs); }

  // Runs one asynchronous operation until it completes or `until` passes;
  // a late operation is cancelled and reported as timed out.
  template <typename Start>
  boost::system::error_code run(Start start, Clock::time_point until, bool& timedOut) {
    bool done = false;
    boost::system::error_code result;
    start([&](const boost::system::error_code& ec, auto&&...) {
      result = ec;
      done = true;
    });
    io.restart();
    io.run_until(until);
    timedOut = !done;
    if (!done) {
      boost::system::error_code ignored;
      socket.cancel(ignored);
      io.restart();
      io.run();
    }
    return result;
  }

  // Closes the socket and forgets the channel and session; `why` becomes the
  // connect status.
  void drop(StatusCode why) {
    boost::system::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
    channelOpen = false;
    sessionActive = false;
    authenticationToken = NodeId{};
    status = why;
  }

  StatusCode sendRaw(const std::string& bytes) {
    bool timedOut = false;
    const auto ec = run(
        [&](auto handler) { boost::asio::async_write(socket, boost::asio::buffer(bytes), handler); }, deadline(),
        timedOut);
    if (timedOut) {
      drop(status::BadConnectionClosed);
      return status::BadTimeout;
    }
    if (ec) {
      log(LogLevel::Warning, "Connection lost while sending: %s", ec.message().c_str());
      drop(status::BadConnectionClosed);
      return status::BadConnectionClosed;
    }
    lastExchange = Clock::now();
    return status::Good;
  }

  // One message of the transport: its type ("ACK", "MSG", ...), chunk kind
  // and the bytes after the eight-byte header.
  struct Chunk {
    std::string type;
    char kind = 'F';
    std::string body;
  };

  // Reads one chunk; a time-out leaves the connection standing.
  StatusCode receiveChunk(Chunk& chunk, Clock::time_point until) {
    std::array<char, 8> header{};
    bool timedOut = false;
    auto ec = run([&](auto handler) { boost::asio::async_read(socket, boost::asio::buffer(header), handler); },
                  until, timedOut);
    if (timedOut) return status::BadTimeout;
    if (ec) {
      log(LogLevel::Warning, "Connection closed by the server: %s", ec.message().c_str());
      drop(status::BadConnectionClosed);
      return status::BadConnectionClosed;
    }
    Decoder d(std::string_view(header.data(), header.size()));
    chunk.type.assign(header.data(), 3);
    d.skip(3);
    chunk.kind = static_cast<char>(d.u8());
    const std::uint32_t size = d.u32();
    if (size < 8 || size > kReceiveBufferSize) {
      log(LogLevel::Error, "Received a message of invalid size %u", size);
      drop(status::BadTcpMessageTooLarge);
      return status::BadTcpMessageTooLarge;
    }
    chunk.body.assign(size - 8, '\0');
    ec = run([&](auto handler) { boost::asio::async_read(socket, boost::asio::buffer(chunk.body), handler); }, until,
             timedOut);
    if (timedOut || ec) {
      // A chunk cut in the middle leaves the stream out of step.
      drop(status::BadConnectionClosed);
      return timedOut ? status::BadTimeout : status::BadConnectionClosed;
    }
    lastExchange = Clock::now();
    return status::Good;
  }

  // An ERR message of the server: its code, logged with its reason.
  StatusCode serverError(const std::string& body) {
    Decoder d(body);
    const StatusCode code = d.u32();
    const std::string reason = d.string();
    log(LogLevel::Error, "Received an error message from the server: %s (%s)", status_name(code).c_str(),
        reason.c_str());
    drop(status::BadConnectionClosed);
    return code;
  }

  // --- secure channel messages ----------------------------------------------

  // Sends a service request in as many chunks as the server takes.
  StatusCode sendMessage(const char* type, std::uint32_t id, const std::string& body) {
    const bool asymmetric = std::string_view(type) == "OPN";
    std::size_t headerSize = kChunkHeaderSize;
    std::string securityHeader;
    {
      Encoder e;
      if (asymmetric) {
        e.string(kPolicyNone);
        e.nullString();  // no certificate
        e.nullString();  // no thumbprint
      } else {
        e.u32(tokenId);
      }
      securityHeader = e.take();
      headerSize = 12 + securityHeader.size() + 8;
    }
    if (maxMessageSize != 0 && body.size() > maxMessageSize) return status::BadTcpMessageTooLarge;
    const std::size_t room = sendBufferSize > headerSize ? sendBufferSize - headerSize : 0;
    if (room == 0) return status::BadTcpMessageTooLarge;
    std::size_t offset = 0;
    do {
      const std::size_t part = std::min(room, body.size() - offset);
      const bool last = offset + part == body.size();
      if (asymmetric && !last) return status::BadTcpMessageTooLarge;
      Encoder e;
      e.raw(std::string_view(type, 3));
      e.u8(last ? 'F' : 'C');
      e.u32(static_cast<std::uint32_t>(headerSize + part));
      e.u32(channelId);
      e.raw(securityHeader);
      e.u32(++sequenceNumber);
      e.u32(id);
      e.raw(std::string_view(body).substr(offset, part));
      if (const StatusCode sent = sendRaw(e.bytes()); is_bad(sent)) return sent;
      offset += part;
    } while (offset < body.size());
    return status::Good;
  }

  // Waits for the response to request `id`, its chunks put together; chunks
  // of other (earlier, timed-out) requests are passed over.
  StatusCode receiveResponse(std::uint32_t id, std::uint32_t expectedType, Response& response) {
    const auto until = deadline();
    std::string message;
    for (;;) {
      Chunk chunk;
      if (const StatusCode got = receiveChunk(chunk, until); is_bad(got)) return got;
      if (chunk.type == "ERR") return serverError(chunk.body);
      if (chunk.type != "MSG" && chunk.type != "OPN") {
        log(LogLevel::Error, "Received an unexpected message of type %s", chunk.type.c_str());
        drop(status::BadTcpMessageTypeInvalid);
        return status::BadTcpMessageTypeInvalid;
      }
      std::uint32_t requestOf = 0;
      std::size_t bodyAt = 0;
      try {
        Decoder d(chunk.body);
        d.u32();  // channel id
        if (chunk.type == "OPN") {
          d.skipString();
          d.skipString();
          d.skipString();
        } else {
          d.u32();  // token id
        }
        d.u32();  // sequence number
        requestOf = d.u32();
        bodyAt = d.position();
      } catch (const DecodeError&) {
        log(LogLevel::Error, "Received a chunk with a broken header");
        drop(status::BadDecodingError);
        return status::BadDecodingError;
      }
      if (requestOf != id) continue;
      if (chunk.kind == 'A') {
        Decoder d(std::string_view(chunk.body).substr(bodyAt));
        try {
          const StatusCode code = d.u32();
          log(LogLevel::Error, "The server aborted the response: %s", status_name(code).c_str());
          return code;
        } catch (const DecodeError&) {
          return status::BadDecodingError;
        }
      }
      message.append(chunk.body, bodyAt, std::string::npos);
      if (message.size() > kMaxResponseSize) {
        log(LogLevel::Error, "A response exceeds %zu bytes", kMaxResponseSize);
        drop(status::BadResponseTooLarge);
        return status::BadResponseTooLarge;
      }
      if (chunk.kind == 'F') break;
    }
    try {
      Decoder d(message);
      const NodeId type = d.nodeId();
      response.body = message.substr(d.position());
      if (type == NodeId::numericId(0, kServiceFault)) {
        Decoder fault(response.body);
        response.status = fault.responseHeader();
        return is_bad(response.status) ? response.status : status::BadUnexpectedError;
      }
      if (!(type == NodeId::numericId(0, expectedType))) {
        log(LogLevel::Error, "Received a response of an unexpected type");
        return 0x80090000;  // BadUnknownResponse
      }
    } catch (const DecodeError& error) {
      log(LogLevel::Error, "Could not decode a response: %s", error.what());
      return status::BadDecodingError;
    }
    return status::Good;
  }

  // One service call: the request body (after its type id and header) and
  // the response body, its header's service result in `response.status`.
  StatusCode call(std::uint32_t requestType, const std::string& requestBody, std::uint32_t responseType,
                  Response& response) {
    if (!channelOpen) return status::BadConnectionClosed;
    if (Clock::now() >= tokenRenewAt)
      if (const StatusCode renewed = openChannel(true); is_bad(renewed)) return renewed;
    Encoder e;
    e.nodeId(NodeId::numericId(0, requestType));
    e.requestHeader(authenticationToken, ++requestHandle, config.timeoutMs);
    e.raw(requestBody);
    const std::uint32_t id = ++requestId;
    if (const StatusCode sent = sendMessage("MSG", id, e.bytes()); is_bad(sent)) return sent;
    if (const StatusCode got = receiveResponse(id, responseType, response); is_bad(got)) return got;
    try {
      Decoder d(response.body);
      response.status = d.responseHeader();
      response.body = response.body.substr(d.position());
    } catch (const DecodeError&) {
      return status::BadDecodingError;
    }
    return response.status;
  }

  // --- connection steps ----------------------------------------------------

  StatusCode hello() {
    Encoder e;
    e.raw("HELF");
    e.u32(0);
    e.u32(0);  // protocol version
    e.u32(kReceiveBufferSize);
    e.u32(kReceiveBufferSize);  // send buffer size
    e.u32(static_cast<std::uint32_t>(kMaxResponseSize));
    e.u32(0);  // any chunk count
    e.string(endpointUrl);
    e.patchU32(4, static_cast<std::uint32_t>(e.size()));
    if (const StatusCode sent = sendRaw(e.bytes()); is_bad(sent)) return sent;
    Chunk chunk;
    if (const StatusCode got = receiveChunk(chunk, deadline()); is_bad(got)) return got;
    if (chunk.type == "ERR") return serverError(chunk.body);
    if (chunk.type != "ACK") {
      log(LogLevel::Error, "Expected an acknowledge message, received %s", chunk.type.c_str());
      drop(status::BadTcpMessageTypeInvalid);
      return status::BadTcpMessageTypeInvalid;
    }
    try {
      Decoder d(chunk.body);
      d.u32();                     // protocol version
      const std::uint32_t serverReceive = d.u32();
      d.u32();                     // server's send buffer
      maxMessageSize = d.u32();
      d.u32();                     // max chunk count
      sendBufferSize = std::min<std::uint32_t>(serverReceive, kReceiveBufferSize);
    } catch (const DecodeError&) {
      drop(status::BadDecodingError);
      return status::BadDecodingError;
    }
    if (sendBufferSize < 8192) sendBufferSize = 8192;
    return status::Good;
  }

  StatusCode openChannel(bool renew) {
    Encoder e;
    e.nodeId(NodeId::numericId(0, kOpenSecureChannelRequest));
    e.requestHeader(NodeId{}, ++requestHandle, config.timeoutMs);
    e.u32(0);                 // client protocol version
    e.u32(renew ? 1 : 0);     // issue or renew
    e.u32(1);                 // security mode None
    e.string(std::string());  // empty nonce
    e.u32(config.secureChannelLifetimeMs);
    const std::uint32_t id = ++requestId;
    if (const StatusCode sent = sendMessage("OPN", id, e.bytes()); is_bad(sent)) return sent;
    Response response;
    if (const StatusCode got = receiveResponse(id, kOpenSecureChannelResponse, response); is_bad(got)) return got;
    try {
      Decoder d(response.body);
      if (const StatusCode result = d.responseHeader(); is_bad(result)) return result;
      d.u32();  // server protocol version
      channelId = d.u32();
      tokenId = d.u32();
      d.i64();  // created at
      std::uint32_t lifetime = d.u32();
      if (lifetime == 0) lifetime = config.secureChannelLifetimeMs;
      tokenRenewAt = Clock::now() + std::chrono::milliseconds(lifetime * 3 / 4);
      log(LogLevel::Info, "Secure channel %u %s, token %u for %u ms", channelId, renew ? "renewed" : "opened",
          tokenId, lifetime);
    } catch (const DecodeError& error) {
      log(LogLevel::Warning, "Could not decode the secure channel's answer: %s", error.what());
      return status::BadDecodingError;
    }
    channelOpen = true;
    return status::Good;
  }

  StatusCode createAndActivateSession() {
    std::string policyId;
    {
      Encoder e;
      // Client description.
      e.string("urn:qva:opcua:client");
      e.string("urn:qva");
      e.u8(0x02);
      e.string("qva OPC UA client");
      e.u32(1);  // client
      e.nullString();
      e.nullString();
      e.i32(-1);
      e.nullString();  // server uri
      e.string(endpointUrl);
      e.string("qva session");
      std::string nonce(32, '\0');
      std::random_device random;
      for (char& byte : nonce) byte = static_cast<char>(random() & 0xFF);
      e.string(nonce);
      e.nullString();  // no certificate
      e.f64(static_cast<double>(config.sessionTimeoutMs));
      e.u32(0);  // any response size
      Response response;
      if (const StatusCode got = call(kCreateSessionRequest, e.bytes(), kCreateSessionResponse, response);
          is_bad(got))
        return got;
      try {
        Decoder d(response.body);
        d.nodeId();  // session id
        authenticationToken = d.nodeId();
        d.f64();
        d.skipString();  // server nonce
        d.skipString();  // server certificate
        const std::int32_t endpoints = d.i32();
        for (std::int32_t i = 0; i < endpoints; ++i) {
          d.skipString();  // endpoint url
          d.skipString();  // application uri
          d.skipString();  // product uri
          d.skipLocalizedText();
          d.u32();          // application type
          d.skipString();
          d.skipString();
          const std::int32_t urls = d.i32();
          for (std::int32_t u = 0; u < urls; ++u) d.skipString();
          d.skipString();  // server certificate
          const std::uint32_t mode = d.u32();
          const std::string policy = d.string();
          const std::int32_t tokens = d.i32();
          for (std::int32_t t = 0; t < tokens; ++t) {
            std::string id = d.string();
            const std::uint32_t tokenType = d.u32();
            d.skipString();
            d.skipString();
            const std::string tokenPolicy = d.string();
            const bool plain = tokenPolicy.empty() || tokenPolicy == kPolicyNone;
            if (policyId.empty() && mode == 1 && policy == kPolicyNone && tokenType == 0 && plain)
              policyId = std::move(id);
          }
          d.skipString();  // transport profile
          d.u8();          // security level
        }
      } catch (const DecodeError&) {
        return status::BadDecodingError;
      }
    }
    if (policyId.empty()) {
      log(LogLevel::Error, "The server offers no anonymous login without security");
      return status::BadIdentityTokenRejected;
    }
    Encoder e;
    e.nullString();  // client signature
    e.nullString();
    e.i32(0);        // no software certificates
    e.i32(0);        // no locales
    e.nodeId(NodeId::numericId(0, kAnonymousIdentityToken));
    e.u8(1);
    Encoder token;
    token.string(policyId);
    e.i32(static_cast<std::int32_t>(token.size()));
    e.raw(token.bytes());
    e.nullString();  // token signature
    e.nullString();
    Response response;
    if (const StatusCode got = call(kActivateSessionRequest, e.bytes(), kActivateSessionResponse, response);
        is_bad(got))
      return got;
    sessionActive = true;
    return status::Good;
  }

  StatusCode connect(const std::string& url) {
    if (channelOpen && sessionActive && socket.is_open()) return status::Good;
    drop(status::BadConnectionClosed);
    const auto endpoint = parse_url(url);
    if (!endpoint) {
      log(LogLevel::Error, "Invalid endpoint URL %s", url.c_str());
      status = status::BadTcpEndpointUrlInvalid;
      return status;
    }
    endpointUrl = url;
    boost::system::error_code ec;
    tcp::resolver resolver(io);
    const auto addresses = resolver.resolve(endpoint->host, endpoint->port, ec);
    if (ec) {
      log(LogLevel::Warning, "Could not resolve %s: %s", endpoint->host.c_str(), ec.message().c_str());
      return status = status::BadConnectionClosed;
    }
    bool timedOut = false;
    ec = run([&](auto handler) { boost::asio::async_connect(socket, addresses, handler); }, deadline(), timedOut);
    if (timedOut || ec) {
      log(LogLevel::Warning, "Connecting to %s failed: %s", url.c_str(),
          timedOut ? "timed out" : ec.message().c_str());
      drop(timedOut ? status::BadTimeout : status::BadConnectionClosed);
      return status;
    }
    StatusCode result = hello();
    if (is_good(result)) result = openChannel(false);
    if (is_good(result)) result = createAndActivateSession();
    if (is_bad(result)) {
      log(LogLevel::Warning, "Connecting to %s failed: %s", url.c_str(), status_name(result).c_str());
      closeSessionAndChannel();
      drop(result);
      return result;
    }
    status = status::Good;
    log(LogLevel::Info, "Connected to %s", url.c_str());
    return status::Good;
  }

  void closeSessionAndChannel() {
    if (sessionActive) {
      Encoder e;
      e.boolean(true);  // delete subscriptions
      Response response;
      call(kCloseSessionRequest, e.bytes(), kCloseSessionResponse, response);
      sessionActive = false;
    }
    if (channelOpen && socket.is_open()) {
      Encoder e;
      e.nodeId(NodeId::numericId(0, kCloseSecureChannelRequest));
      e.requestHeader(NodeId{}, ++requestHandle, config.timeoutMs);
      sendMessage("CLO", ++requestId, e.bytes());
    }
  }

  StatusCode disconnect() {
    closeSessionAndChannel();
    drop(status::BadConnectionClosed);
    return status::Good;
  }

  StatusCode readAttribute(const NodeId& node, std::uint32_t attribute, Variant& value) {
    Encoder e;
    e.f64(0);   // max age
    e.u32(3);   // no time stamps
    e.i32(1);
    e.nodeId(node);
    e.u32(attribute);
    e.nullString();
    e.u16(0);
    e.nullString();
    Response response;
    if (const StatusCode got = call(kReadRequest, e.bytes(), kReadResponse, response); is_bad(got)) return got;
    try {
      Decoder d(response.body);
      if (d.i32() != 1) return status::BadUnexpectedError;
      const std::uint8_t mask = d.u8();
      if (!(mask & 0x01)) {
        if (mask & 0x02) return d.u32();
        return status::BadUnexpectedError;
      }
      value = d.variant();
      if (mask & 0x02) {
        // The status follows the value only when the value could be read
        // whole; an undecoded value is handed on as it is.
        if (!value.decoded) return status::Good;
        const StatusCode result = d.u32();
        if (is_bad(result)) return result;
      }
    } catch (const DecodeError&) {
      return status::BadDecodingError;
    }
    return status::Good;
  }

  // Reads the server's state when nothing was exchanged for the interval.
  void checkConnectivity() {
    if (!sessionActive || config.connectivityCheckIntervalMs == 0) return;
    if (Clock::now() - lastExchange < std::chrono::milliseconds(config.connectivityCheckIntervalMs)) return;
    Variant state;
    const StatusCode result = readAttribute(NodeId::numericId(0, kServerStateNode), kAttributeValue, state);
    if (is_bad(result) && sessionActive) {
      log(LogLevel::Warning, "The connectivity check failed: %s", status_name(result).c_str());
      disconnect();
      status = result == status::BadTimeout ? status::BadTimeout : status::BadConnectionClosed;
    }
  }
};

Client::Client(const ClientConfig& config) : impl_(std::make_unique<Impl>(config)) {}

Client::~Client() { impl_->disconnect(); }

StatusCode Client::connect(const std::string& endpointUrl) { return impl_->connect(endpointUrl); }
StatusCode Client::disconnect() { return impl_->disconnect(); }
bool Client::secureChannelOpen() const { return impl_->channelOpen; }
bool Client::sessionActivated() const { return impl_->sessionActive; }

StatusCode Client::connectStatus() {
  impl_->checkConnectivity();
  return impl_->status;
}

StatusCode Client::readValue(const NodeId& node, Variant& value) {
  return impl_->readAttribute(node, kAttributeValue, value);
}

StatusCode Client::readDataType(const NodeId& node, NodeId& dataType) {
  Variant value;
  const StatusCode result = impl_->readAttribute(node, kAttributeDataType, value);
  if (is_bad(result)) return result;
  if (value.type() != Type::NodeId || value.isArray) return status::BadDataTypeIdUnknown;
  dataType = value.node;
  return status::Good;
}

StatusCode Client::writeValue(const NodeId& node, const Variant& value) {
  Encoder e;
  e.i32(1);
  e.nodeId(node);
  e.u32(kAttributeValue);
  e.nullString();
  e.u8(0x01);  // data value with a value only
  e.variant(value);
  Response response;
  if (const StatusCode got = impl_->call(kWriteRequest, e.bytes(), kWriteResponse, response); is_bad(got))
    return got;
  try {
    Decoder d(response.body);
    if (d.i32() != 1) return status::BadUnexpectedError;
    return d.u32();
  } catch (const DecodeError&) {
    return status::BadDecodingError;
  }
}

}  // namespace opcua
