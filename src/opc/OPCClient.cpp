/*
 * Keeps an OPC UA session alive from a poll thread and copies tag values to and from IO objects.
 * Once the network is up, each poll connects if necessary and emits EVENT_PROCESS while connected;
 * readTag() and writeTag() do the transfers and convert between Variant and the IO's own type.
 * mutex_ guards client_ and is not recursive, which is why connection events are posted and not
 * emitted under it. The client is released when the poll thread exits, or by the destructor.
 */
#include "opc/OPCClient.h"

#include <boost/asio/post.hpp>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <thread>
#include <type_traits>

#include "core/member.h"
#include "core/net/NetworkManager.h"
#include "std/logging.h"

namespace {

using opcua::StatusCode;
using opcua::Type;
using opcua::Variant;

VTree client_defaults(const VTree& tree) {
  return VTree().set("icon", "feed").set("detail", "OPC UA client component, manages connections.").merge(tree);
}

// A real number toward zero into an integer type, keeping the low bits of
// the target's width; into Float or Double the nearest value. NaN gives 0
// and a value past the 64-bit range the range's end, where a plain cast
// would be undefined.
template <typename T>
T from_real(double value) {
  if constexpr (std::is_floating_point_v<T>) {
    return static_cast<T>(value);
  } else {
    // NaN has to go first, since it fails each comparison below and would reach an undefined cast.
    if (std::isnan(value)) return 0;
    const double whole = std::trunc(value);
    // Non-negative values pass through the unsigned 64-bit type so that the range from 2^63 up to
    // 2^64 fits, negative ones through the signed type. The final cast keeps the low bits:
    // 4294967301.0 (2^32 + 5) into a 32-bit integer gives 5, and -1.5 into an unsigned byte gives
    // 255.
    if (whole >= 0) {
      if (whole >= 18446744073709551616.0) return static_cast<T>(std::numeric_limits<std::uint64_t>::max());
      return static_cast<T>(static_cast<std::uint64_t>(whole));
    }
    // The comparison is strict because -2^63 itself fits the signed type, whereas 2^64 above is
    // already one past the unsigned range.
    if (whole < -9223372036854775808.0) return static_cast<T>(std::numeric_limits<std::int64_t>::min());
    return static_cast<T>(static_cast<std::int64_t>(whole));
  }
}

// The scalar converted to T (low bits for narrower integers, truncation from
// reals, nearest value into reals).
template <typename T>
T from_variant(const Variant& v) {
  // The type selects which member of the variant is read: real, i for signed integers, or u for
  // the rest, Boolean included. Callers check beforehand that the variant is a numeric scalar.
  switch (v.type()) {
    case Type::Float:
    case Type::Double: return from_real<T>(v.real);
    case Type::SByte:
    case Type::Int16:
    case Type::Int32:
    case Type::Int64: return static_cast<T>(v.i);
    default: return static_cast<T>(v.u);
  }
}

// Returns false without touching the IO when it does not hold a T, so that variant_to_io() can try
// one type after another.
template <typename T>
bool set_io(IOBase& io, const Variant& v) {
  auto* typed = dynamic_cast<IO<T>*>(&io);
  if (!typed) return false;
  if constexpr (std::is_same_v<T, bool>) {
    // A bool takes "not zero" and not a converted number: 0.5 is true here, while truncation would
    // make it 0.
    const bool nonzero = (v.type() == Type::Float || v.type() == Type::Double) ? v.real != 0
                         : (v.type() == Type::SByte || v.type() == Type::Int16 || v.type() == Type::Int32 ||
                            v.type() == Type::Int64)
                             ? v.i != 0
                             : v.u != 0;
    typed->value.set(nonzero);
  } else {
    typed->value.set(from_variant<T>(v));
  }
  return true;
}

// What an IO holds, as an integer or a real.
struct Source {
  // Tells which of the two values below counts: number when true, integer when false.
  bool real = false;
  std::int64_t integer = 0;
  double number = 0;
};

template <typename T>
bool take(IOBase& io, Source& source) {
  auto* typed = dynamic_cast<IO<T>*>(&io);
  if (!typed) return false;
  const T value = typed->value.get();
  if constexpr (std::is_floating_point_v<T>) {
    source.real = true;
    source.number = value;
  } else {
    // An unsigned 64-bit value above the signed range turns negative but keeps its bits, and
    // to_target() restores it for an unsigned target: 18446744073709551615 is held as -1 and comes
    // back unchanged.
    source.integer = static_cast<std::int64_t>(value);
  }
  return true;
}

// Integers keep the low bits of the target width, so 300 into a byte gives 44; a real 300.7 is
// truncated first and gives 44 too.
template <typename T>
T to_target(const Source& source) {
  if (source.real) return from_real<T>(source.number);
  return static_cast<T>(source.integer);
}

}  // namespace

// Owned jointly with the network callback, which may be called after the client is gone and then
// finds a null pointer.
struct OPCClient::Link {
  std::mutex mutex;
  OPCClient* client = nullptr;
};

OPCClient::OPCClient(const VTree& tree)
    : Component(client_defaults(tree)),
      connected(member::tree(this, "connected", "Connected",
                             "True if the client is successfully connected to a server URL.")
                    .set("value", "false")
                    .set("readonly", "true")),
      connection_error(member::tree(this, "connection_error", "Connection Error",
                                    "Why the last connection attempt failed; empty once connected.")
                           .set("value", "")
                           .set("readonly", "true")),
      namespace_int(member::tree(this, "namespace_int", "Namespace", "The namespace number used by the OPC tags.")
                        .set("value", "2")
                        .set("store", "config")),
      server_endpoint_url(member::tree(this, "server_endpoint_url", "Server URL",
                                       "The connection string pointing to the PLC OPC UA sever")
                              .set("icon", "link")
                              .set("value", "opc.tcp://127.0.0.1:4840")
                              .set("store", "config")
                              .set("permissions", "protected")),
      pollService(member::tree(this, "poll").set("rate/value", "2")),
      link_(std::make_shared<Link>()) {
  link_->client = this;
  get(EVENT_NODE_INITIALIZED).connect([this] { subscribe(); });
}

// The order matters: cutting the link keeps a late network callback from connecting poll() again,
// and joining the thread ends the use of client_ before it is destroyed.
OPCClient::~OPCClient() {
  {
    std::lock_guard<std::mutex> lock(link_->mutex);
    link_->client = nullptr;
  }
  pollService.Context::stop();
  pollService.join();
  // A thread that never ran leaves the client to the destructor.
  std::lock_guard<std::mutex> lock(mutex_);
  client_.reset();
}

// Waits for the node to be initialized because the network manager is looked up through the root
// of the tree. Without a manager, poll() is never connected and no connection is attempted.
void OPCClient::subscribe() {
  connected.value.get(EVENT_VALUE_CHANGED).connect([this] {
    const bool now = connected.isTrue();
    // refreshConnected() changes connected with mutex_ held. A handler emitted in place that
    // called readTag() would lock the mutex a second time and hang, so the event runs later on the
    // poll thread. The state is captured now, so a short drop still yields both events.
    postToPoll([this, now] { emit(now ? EVENT_CONNECTED : EVENT_DISCONNECTED); });
  });
  pollService.get(EVENT_CONTEXT_THREAD_EXITED).connect([this] { releaseClient(); });
  Vertex* top = getRoot();
  auto* net = dynamic_cast<NetworkManager*>(top ? top->findChild("net") : nullptr);
  if (!net) return;
  net->onNetworkUp([link = link_] {
    std::lock_guard<std::mutex> lock(link->mutex);
    if (OPCClient* self = link->client)
      self->pollService.get(Service::EVENT_PROCESS).connect([self] { self->poll(); });
  });
}

void OPCClient::postToPoll(std::function<void()> job) {
  boost::asio::post(pollService.ioContext(), std::move(job));
}

// A service that is stopping starts no new connection attempt. EVENT_PROCESS is emitted after
// ensureConnected() has let go of mutex_, because readTag() and writeTag() take it themselves.
void OPCClient::poll() {
  if (pollService.isRunning()) ensureConnected();
  if (!connected.isUnset() && connected.isTrue()) emit(EVENT_PROCESS);
}

// Creates the client on first use and makes at most one connection attempt per call, with mutex_
// held throughout.
void OPCClient::ensureConnected() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!client_) {
    opcua::ClientConfig config;
    if (const StatusCode status = opcua::set_default_config(config); opcua::is_bad(status)) {
      LOG("Error: ", "OPC config failed (", opcua::status_name(status), ")");
      return;
    }
    config.connectivityCheckIntervalMs = 2000;
    // The client gets a plain pointer to this object for its log messages, so it must not outlive
    // it.
    config.logger = &OPCClient::logCallback;
    config.logContext = this;
    client_ = std::make_unique<opcua::Client>(config);
  }
  // This brings connected up to date before the attempt. A connection made below therefore shows
  // on the next poll, or at an earlier tag access.
  if (refreshConnected()) return;
  // While the flag is set, logCallback() collects the first message instead of logging it;
  // clearing the text ties it to this attempt.
  connecting_ = true;
  attemptMessage_.clear();
  const StatusCode status = client_->connect(server_endpoint_url.value.get());
  connecting_ = false;
  noteAttempt(status);
  std::this_thread::sleep_for(std::chrono::milliseconds(kAttemptPauseMs));
}

// Builds the reason as status name, then ": " and the collected message if there is one. Success
// gives an empty reason, which clears connection_error without a log line and lets the same
// failure be reported again afterwards.
void OPCClient::noteAttempt(StatusCode status) {
  // A server that keeps failing the same way is named once, not every cycle.
  std::string reason;
  if (opcua::is_bad(status)) {
    reason = opcua::status_name(status);
    if (!attemptMessage_.empty()) reason += ": " + attemptMessage_;
  }
  if (reason == lastReason_) return;
  lastReason_ = reason;
  connection_error.value.set(reason);
  if (!reason.empty()) LOG("Error: ", "OPC connection to ", server_endpoint_url.value.get(), " failed (", reason, ")");
}

// Needs the secure channel, an activated session and a good status together; without a client the
// result is false. Callers hold mutex_.
bool OPCClient::refreshConnected() {
  const bool now = client_ && client_->secureChannelOpen() && client_->sessionActivated() &&
                   client_->connectStatus() == opcua::status::Good;
  connected.value.set(now);
  return now;
}

// The namespace is read on each access, so a changed setting applies from the next read or write
// on.
opcua::NodeId OPCClient::tagNode(const std::string& tag) const {
  return opcua::NodeId::stringId(static_cast<std::uint16_t>(namespace_int.value.get()), tag);
}

// True means that the value was stored in io. Without a connection it returns at once and logs
// nothing.
bool OPCClient::readTag(const std::string& tag, IOBase& io) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!refreshConnected()) return false;
  Variant value;
  const StatusCode status = client_->readValue(tagNode(tag), value);
  if (opcua::is_good(status)) {
    if (variant_to_io(value, io)) return true;
    LOG("Error: ", "OPC read failed to convert variant tag: '", tag, "'");
    return false;
  }
  if (status == opcua::status::BadConfigurationError) return false;
  LOG("Error: ", "OPC read failed (", opcua::status_name(status), ") tag: '", tag, "'");
  // Closing the client's side as well makes connected false right away, and the next poll connects
  // anew. disconnect() cannot be used here, since it would lock mutex_ again.
  if (status == opcua::status::BadConnectionClosed) {
    disconnectLocked();
    refreshConnected();
  }
  return false;
}

bool OPCClient::writeTag(const std::string& tag, IOBase& io) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!refreshConnected()) return false;
  const opcua::NodeId node = tagNode(tag);
  opcua::NodeId dataType;
  // The server is asked for the node's type on each write so that the value goes out in that type:
  // an int 5 for a Double node is sent as 5.0.
  StatusCode status = client_->readDataType(node, dataType);
  if (opcua::is_bad(status)) {
    LOG("Error: ", "OPC write failed to read data type (", opcua::status_name(status), ") tag: '", tag, "'");
    return false;
  }
  Variant value;
  status = io_to_variant(dataType, io, value);
  if (opcua::is_bad(status)) {
    LOG("Error: ", "OPC write failed to set variant (", opcua::status_name(status), ") tag: '", tag, "'");
    return false;
  }
  status = client_->writeValue(node, value);
  if (opcua::is_bad(status)) {
    LOG("Error: ", "OPC write value failed (", opcua::status_name(status), ") tag: '", tag, "'");
    return false;
  }
  return true;
}

// Expects mutex_ to be held by the caller.
void OPCClient::disconnectLocked() {
  if (client_) client_->disconnect();
}

// Returns the state after the attempt, so false means disconnected. The client object is kept, and
// a running poll service connects it again.
bool OPCClient::disconnect() {
  std::lock_guard<std::mutex> lock(mutex_);
  disconnectLocked();
  return refreshConnected();
}

// Called when the poll thread exits. Dropping the client here means that a later poll builds a new
// one with a new configuration.
void OPCClient::releaseClient() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!client_) return;
  client_->disconnect();
  refreshConnected();
  client_.reset();
}

// May run inside connect() with mutex_ held, so it must not lock it. Warnings count only during an
// attempt, where the first message is kept as the reason; outside one, errors are logged directly.
// Text beyond 1023 characters is cut off.
void OPCClient::logCallback(void* context, opcua::LogLevel level, const char* format, va_list args) {
  auto* self = static_cast<OPCClient*>(context);
  const bool attempt = self && self->connecting_;
  const bool error = level == opcua::LogLevel::Error || level == opcua::LogLevel::Fatal;
  if (!error && !(attempt && level == opcua::LogLevel::Warning)) return;
  char buffer[1024];
  std::vsnprintf(buffer, sizeof buffer, format, args);
  if (!attempt) {
    LOG("Error: ", buffer);
  } else if (self->attemptMessage_.empty()) {
    self->attemptMessage_ = buffer;
  }
}

// An IO holds one of these types, so at most one call stores. Arrays, non-numeric variants and IOs
// of other types give false.
bool OPCClient::variant_to_io(const Variant& variant, IOBase& io) {
  if (!variant.isScalar() || !opcua::is_numeric(variant.type())) return false;
  return set_io<bool>(io, variant) || set_io<int>(io, variant) || set_io<unsigned int>(io, variant) ||
         set_io<unsigned long long>(io, variant) || set_io<float>(io, variant) || set_io<double>(io, variant);
}

StatusCode OPCClient::io_to_variant(const opcua::NodeId& dataType, IOBase& io, Variant& variant) {
  // Accepts only numeric ids of namespace 0 up to Double. Custom types and abstract ones such as
  // Number, which lies above Double, are refused.
  if (dataType.ns != 0 || dataType.isString || !opcua::is_numeric(static_cast<Type>(dataType.numeric)) ||
      dataType.numeric > static_cast<std::uint32_t>(Type::Double))
    return opcua::status::BadDataTypeIdUnknown;
  Source source;
  if (!(take<bool>(io, source) || take<int>(io, source) || take<unsigned int>(io, source) ||
        take<unsigned long long>(io, source) || take<float>(io, source) || take<double>(io, source)))
    return 0x80740000;  // BadTypeMismatch: no number in the IO
  const auto type = static_cast<Type>(dataType.numeric);
  switch (type) {
    // Boolean is decided by "not zero", as in set_io(), so 0.5 and 256 both become true; the
    // integer cases below keep low bits instead.
    case Type::Boolean: variant = Variant::boolean(source.real ? source.number != 0 : source.integer != 0); break;
    case Type::SByte: variant = Variant::signedOf(type, to_target<std::int8_t>(source)); break;
    case Type::Byte: variant = Variant::unsignedOf(type, to_target<std::uint8_t>(source)); break;
    case Type::Int16: variant = Variant::signedOf(type, to_target<std::int16_t>(source)); break;
    case Type::UInt16: variant = Variant::unsignedOf(type, to_target<std::uint16_t>(source)); break;
    case Type::Int32: variant = Variant::signedOf(type, to_target<std::int32_t>(source)); break;
    case Type::UInt32: variant = Variant::unsignedOf(type, to_target<std::uint32_t>(source)); break;
    case Type::Int64: variant = Variant::signedOf(type, to_target<std::int64_t>(source)); break;
    case Type::UInt64: variant = Variant::unsignedOf(type, to_target<std::uint64_t>(source)); break;
    case Type::Float: variant = Variant::realOf(type, to_target<float>(source)); break;
    case Type::Double: variant = Variant::realOf(type, to_target<double>(source)); break;
    default: return opcua::status::BadDataTypeIdUnknown;
  }
  return opcua::status::Good;
}
