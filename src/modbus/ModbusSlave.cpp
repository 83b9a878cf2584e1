/*
 * Holds the Modbus TCP connection of a node and drives the exchange with its IO children. Address
 * changes and the network coming up post reconnect() to the poll service, so context_ is replaced
 * on the poll thread; stop0() and the destructor release it after joining that thread. Each cycle
 * passes the process event to the children, and applyRead() with the write counts keeps an
 * outdated read result from replacing a newer value.
 */
#include "modbus/ModbusSlave.h"

#include <boost/asio/post.hpp>
#include <mutex>
#include <string>
#include <utility>

#include "core/IOBase.h"
#include "core/NodeFactory.h"
#include "core/member.h"
#include "core/net/NetworkManager.h"
#include "std/network.h"

namespace {

NodeFactory::Registration<ModbusSlave> modbus_slave_registration("modbus_slave");

// The node whose read result the poll thread is storing now.
thread_local const ModbusSlave* applying_read = nullptr;

}  // namespace

// Shared with the network callback, which may outlive the node. The callback holds the mutex while
// it uses slave, so the destructor cannot pass it midway.
struct ModbusSlave::Link {
  std::mutex mutex;
  ModbusSlave* slave = nullptr;
};

ModbusSlave::ModbusSlave(const VTree& tree)
    : Component(tree),
      connected(member::tree(this, "connected", nullptr, "True if there is an active working connection to the device.")
                    .set("value", "false")
                    .set("readonly", "true")),
      ip(member::tree(this, "ip", "IP", "The IP address of the modbus device.")
             .set("store", "config")
             .set("permissions", "protected")),
      port(member::tree(this, "port", "Port")
               .set("value", std::to_string(modbus::kDefaultPort))
               .set("store", "config")
               .set("permissions", "protected")),
      poll(member::tree(this, "poll").set("rate/value", "0.9")),
      link_(std::make_shared<Link>()) {
  link_->slave = this;
  ip.value.get(EVENT_VALUE_CHANGED).connect([this] { queueReconnect(); });
  poll.get(Service::EVENT_PROCESS).connect([this] { processIO(); });
}

// The link is cut first so that no network callback posts to a poll service being torn down; the
// context goes last, when no thread uses it.
ModbusSlave::~ModbusSlave() {
  {
    std::lock_guard<std::mutex> lock(link_->mutex);
    link_->slave = nullptr;
  }
  poll.Context::stop();
  poll.join();
  release();
}

void ModbusSlave::init3() {
  Component::init3();
  NetworkManager* net = networkManager();
  if (!net) return;
  net->onNetworkUp([link = link_] {
    std::lock_guard<std::mutex> lock(link->mutex);
    if (link->slave) link->slave->queueReconnect();
  });
}

void ModbusSlave::stop0() {
  Component::stop0();
  // The thread may be inside a request: the context goes only once it has
  // left (a second stop or the destructor finds none).
  poll.join();
  release();
}

NetworkManager* ModbusSlave::networkManager() {
  Vertex* top = getRoot();
  return dynamic_cast<NetworkManager*>(top ? top->findChild("net") : nullptr);
}

void ModbusSlave::postToPoll(std::function<void()> job) { boost::asio::post(poll.ioContext(), std::move(job)); }

void ModbusSlave::queueReconnect() {
  postToPoll([this] { reconnect(); });
}

// Clearing context_ makes a repeated call harmless, where a second free would not be.
void ModbusSlave::release() {
  if (!context_) return;
  modbus::close(context_);
  modbus::free(context_);
  context_ = nullptr;
}

void ModbusSlave::reconnect() {
  release();
  NetworkManager* net = networkManager();
  if (!net || net->primaryIpAddress().empty()) return;
  const std::string address = ip.value.get();
  if (!network::is_valid_ip(address)) return;
  context_ = modbus::new_tcp(address, port.value.get());
  connected.value.set(context_ != nullptr && modbus::connect(context_));
}

void ModbusSlave::processIO() {
  if (!connected.isTrue()) return;
  for (Node* child : childNodes())
    if (child->isIO()) child->emit(Service::EVENT_PROCESS);
}

// Stores a read result through set() unless it is outdated: a write to the address is queued, or
// the field's timestamp no longer equals issued.
bool ModbusSlave::applyRead(int address, const FieldBase& field, std::uint64_t issued,
                            const std::function<void()>& set) {
  if (writeQueued(address) || field.timestamp() != issued) return false;
  struct Applying {
    explicit Applying(const ModbusSlave* slave) { applying_read = slave; }
    ~Applying() { applying_read = nullptr; }
  } applying(this);
  set();
  return true;
}

// The marker is thread-local, so a change made by another thread during the store is not taken for
// a read.
bool ModbusSlave::applyingRead() const { return applying_read == this; }

// Zero counts are erased because writeQueued() tests for presence: two queued writes count 2, and
// the address stays queued until both are taken back.
void ModbusSlave::countWrite(int address, int change) {
  std::lock_guard<std::mutex> lock(writesMutex_);
  if ((queuedWrites_[address] += change) == 0) queuedWrites_.erase(address);
}

bool ModbusSlave::writeQueued(int address) {
  std::lock_guard<std::mutex> lock(writesMutex_);
  return queuedWrites_.count(address) != 0;
}
