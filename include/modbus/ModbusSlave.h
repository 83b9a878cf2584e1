#pragma once
// One Modbus TCP server device on the network ("modbus_slave"): the node owns
// the client context of the access layer (modbus/access.h) and a poll thread
// of its own, the service "poll" (0.9 Hz), which carries all its bus traffic:
// the poll cycles, the reconnects and the queued register writes, one at a
// time in the order they were queued.
//
// Each poll cycle, while "connected" is true, fires the process event (20) of
// every direct IO child; device classes subscribe their register reads to
// their IOs' process events and use the typed readers below, and write from
// their value-changed handlers with queueWrite. A bare "modbus_slave" binds
// no register.
//
// Connecting. A change of "ip" (the configured or stored value at start
// included) and the network coming up (NetworkManager::onNetworkUp) queue a
// reconnect: the old context is closed and released; then, when the tree has
// a network manager whose primary interface has an address and "ip" is a
// valid IPv4 address, a new context for "ip" and "port" is connected, and
// "connected" becomes the result. Otherwise no attempt is made and
// "connected" keeps its value. There is no timed retry; a connection lost
// later is re-opened by the library inside later requests ("connected"
// stays true meanwhile).
//
// Stop: the first stop pass ends the poll thread and waits for it, then
// releases the context, so no request ever uses a released context. A device
// class stops and joins "poll" in its own destructor, since the poll thread
// reaches its IOs.
//
// Threads: the context is used on the poll thread only (and at stop, after
// it ended). "connected" is written there and read by queueWrite on any
// thread. Value-changed events of IOs set by the readers fire on the poll
// thread. The count of queued writes per register has a mutex of its own:
// queueWrite raises it on any thread, the poll thread lowers it as each
// write goes out and the readers test it.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>
#include <unordered_map>

#include "core/AddressIO.h"
#include "core/Component.h"
#include "core/DigitalIO.h"
#include "core/IO.h"
#include "core/Service.h"
#include "modbus/access.h"

class NetworkManager;

class ModbusSlave : public Component {
 public:
  explicit ModbusSlave(const VTree& tree);
  // Ends the poll thread before the members go.
  ~ModbusSlave() override;

  // --- Node passes ------------------------------------------------------------------
  // The children (the poll thread among them) start, then the network-up
  // function is handed over.
  void init3() override;
  // The poll thread ends, then the context is released.
  void stop0() override;

  // --- the device -----------------------------------------------------------------
  // Queues reconnect on the poll thread.
  void queueReconnect();
  // On the poll thread.
  void reconnect();
  void processIO();

  // Readers, on the poll thread: nothing unless connected; on success the IO
  // takes the value by the ordinary value rule, unless the value is stale
  // (see applyRead). True when the IO was given the value read.
  template <typename T>
  bool read_low_byte(int address, int count, IO<T>& io) {
    if (!connected.isTrue()) return false;
    const std::uint64_t issued = io.value.timestamp();
    bool taken = false;
    modbus::read_low_byte(context_, address, count, [&](int byte) {
      taken = applyRead(address, io.value, issued, [&] {
        if constexpr (std::is_same_v<T, bool>) io.value.set(byte != 0);
        else io.value.set(static_cast<T>(byte));
      });
    });
    return taken;
  }
  template <typename T>
  bool read_int32(int address, int count, IO<T>& io) {
    if (!connected.isTrue()) return false;
    const std::uint64_t issued = io.value.timestamp();
    bool taken = false;
    modbus::read_int32(context_, address, count, [&](int value) {
      taken = applyRead(address, io.value, issued, [&] { io.value.set(static_cast<T>(value)); });
    });
    return taken;
  }
  template <typename T>
  bool read_voltage_16bit_mv(int address, int count, IO<T>& io) {
    if (!connected.isTrue()) return false;
    const std::uint64_t issued = io.value.timestamp();
    bool taken = false;
    modbus::read_millivolts(context_, address, count, [&](float volts) {
      taken = applyRead(address, io.value, issued, [&] { io.value.set(static_cast<T>(volts)); });
    });
    return taken;
  }
  template <typename T>
  bool read_int64_analog(int address, int count, IO<T>& io, const std::function<double(std::int64_t)>& convert) {
    if (!connected.isTrue()) return false;
    const std::uint64_t issued = io.value.timestamp();
    bool taken = false;
    modbus::read_int64(context_, address, count, [&](std::int64_t value) {
      taken = applyRead(address, io.value, issued, [&] { io.value.set(static_cast<T>(convert(value))); });
    });
    return taken;
  }

  // From any thread: nothing while not connected (the value is not written
  // later); otherwise the write runs on the poll thread after the work
  // queued there, with the address, count and value given now and the
  // context the node holds then. A failed write is not repeated.
  //
  // A write that a read's value triggers (a device class writes on every
  // change, also a change a read brings in) goes out at once instead, on the
  // poll thread inside that read: nothing can reach the device between the
  // read and it, so it carries what the device held and never lands after a
  // write queued meanwhile.
  template <typename V>
  void queueWrite(int address, int count, V value, bool (*form)(modbus_t*, int, int, V)) {
    if (!connected.isTrue()) return;
    if (applyingRead()) {
      form(context_, address, count, value);
      return;
    }
    countWrite(address, +1);
    postToPoll([this, address, count, value, form] {
      form(context_, address, count, value);
      countWrite(address, -1);
    });
  }

  // Whether a write to `address` is queued and not yet sent.
  bool writeQueued(int address);

  DigitalIO connected;
  AddressIO ip;
  IO<int> port;
  Service poll;

 private:
  void postToPoll(std::function<void()> job);
  // On the poll thread, with the value that a read of `address` brought for
  // `field`, whose stamp was `issued` when the read went out: `set` stores it
  // and true is returned, unless a write to `address` is queued and not yet
  // sent, or the field was set since the read went out. Such a read answered
  // before the user's value reached the device: taking it would show the old
  // value, and a write-on-change would send it after the user's. The next
  // cycle reads the device again.
  bool applyRead(int address, const FieldBase& field, std::uint64_t issued, const std::function<void()>& set);
  // Whether this thread is inside applyRead of this node.
  bool applyingRead() const;
  // The writes queued and not yet sent, by register address.
  void countWrite(int address, int change);
  // Closes and releases the context (on the poll thread, or after it ended).
  void release();
  NetworkManager* networkManager();

  modbus_t* context_ = nullptr;
  std::mutex writesMutex_;
  std::unordered_map<int, int> queuedWrites_;
  // The network-up function may run after this node has gone: it reaches
  // the node through this link, cleared by the destructor.
  struct Link;
  std::shared_ptr<Link> link_;
};
