#pragma once
// The base of every node that stands for an older instrument driven through
// the legacy device library (legacy/cvn): it holds the hardware entry that
// the legacy system node binds to it, opens, closes and supervises the
// connection, shows the library's status, offers the device operations and
// renders the device page. A model class lists LegacyDevice first and its
// library application class second, so that the library's callbacks reach
// the node; a model forwards ProcessStatus, ProcessDeviceEvent and
// ProcessTimesliceDatabase to onStatus, onMessage and acceptsUpdates.
//
// LegacyDataStruct<T> turns one library record T into a component of IOs:
// the model's handler of event 20 copies the fields of `data` into the member
// IOs when a record arrives, and its handler of event 5 writes the record
// back when a writable member changes.
//
// Threads. Status and message callbacks run on the library's threads and set
// IOs there; onEvaluate also runs on the control loop. Record updates and the
// button jobs run on "process_context", one at a time, in posting order. The
// hardware pointer is replaced under `mutex`; every operation takes one
// reading of it under the lock and works with that (the legacy system node
// closes the connections before the library's entries go, so an entry read
// once stays valid for the call). The library waits for a callback under way
// when the subscriber changes, so the lock is never held across a library
// call: a callback that evaluates on the library's thread would otherwise
// wait for a caller that waits for it.
//
// A model stops its "process_context" and releases its subscription
// (`release`) in its own destructor, while its application part still stands.

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/ButtonIO.h"
#include "core/Component.h"
#include "core/ContextNode.h"
#include "core/DigitalIO.h"
#include "core/IO.h"
#include "core/SelectIO.h"
#include "core/StringIO.h"
#include "core/WatchdogInterlockIO.h"
#include "legacy/cvn/CVNApplication.h"
#include "legacy/cvn/CVNHardware.h"
#include "legacy/cvn/CVN_Return.h"
#include "std/logging.h"
#include "std/xtime.h"

class LegacyDevice : public Component {
 public:
  // Node events of the legacy nodes.
  static constexpr Events kRecordReceived = static_cast<Events>(20);  // on a LegacyDataStruct
  static constexpr Events kWriteRequest = static_cast<Events>(5);     // on a LegacyDataStruct
  static constexpr Events kConnected = static_cast<Events>(27);       // after AddHostToUpdateList

  explicit LegacyDevice(const VTree& tree);
  ~LegacyDevice() override;

  // --- operations of the models -----------------------------------------------------
  virtual bool addSubscriptions();
  virtual bool openConnection();
  virtual bool onStatus(const CVN_Controls32::DeviceStatus& status);
  virtual bool onMessage(const CVN_Controls32::DeviceEvent* event);
  virtual bool acceptsUpdates(CVN_Controls32::RTDatabase* database);
  // The IOs drawn in the device figure; none here.
  virtual std::vector<const IOBase*> subscriptionList() const;
  virtual HTML& renderConfigurationsHTML(HTML& element) const;

  HTML& renderToolbarHTML(HTML& element) const override;
  HTML& renderContentHTML(HTML& element) const override;
  HTML& renderFooterHTML(HTML& element) const override;
  void onEvaluate() override;

  // --- connection -------------------------------------------------------------------
  void setHardware(CVN_Controls32::CVNHardware* hardware);
  CVN_Controls32::CVNHardware* hardware() const;
  bool closeConnection();
  bool reconnect();
  void reconnectIfIdle();
  void subscribe(int updateId, int period);
  bool subscribeApplication();
  bool announce();
  bool addHostToUpdateList();
  bool isConnecting() const { return connecting.load(); }
  // Makes this node the entry's application subscriber and remembers it, so
  // that a new binding or the node's end leaves it again.
  void becomeSubscriberOf(CVN_Controls32::CVNHardware* bound);
  // Steady-clock ns (the timers' clock) of the last attempt or healthy
  // evaluation.
  std::int64_t connectTime() const { return connect_time_ns_.load(); }

  // --- device operations ------------------------------------------------------------
  bool initiate();
  bool abort();
  bool clearError();
  bool armMap();
  bool initiateMap(std::int32_t first, std::int32_t second);
  bool configureXMLFile(const std::string& path, int option);
  bool uploadMap(const std::string& path);

  // The completion of the models' asynchronous setters.
  static void logRes(CVN_Controls32::CVN_Return result);

  // Runs the job on "process_context".
  void postProcess(std::function<void()> job);
  // A record callback's answer: a copy of the record goes to `target` on
  // "process_context" (the library reuses its buffer once the callback
  // returns); a null record is refused.
  template <class Record, class Target>
  int postRecord(const Record* record, Target& target) {
    if (!record) return 0;
    postProcess([&target, copy = *record] { target.update(copy); });
    return 1;
  }

  // For LegacyDataStruct: logs "Error: [" + path + "] " + text from here.
  static void logStructError(const Node& node, const std::string& text);

  // The message priority of asynchronous library calls.
  const int priority = 1;

 protected:
  // For the models' destructors: stops "process_context" and leaves the
  // hardware without this node as its subscriber.
  void release();
  // The node's application part; null for a class without one.
  CVN_Controls32::CVNApplication* application();
  // For a model's own openConnection: the attempt is over (connecting
  // cleared, the connect time now).
  void endConnecting();

 private:
  void setConnectTime();

  mutable std::mutex mutex;
  CVN_Controls32::CVNHardware* hardware_ = nullptr;
  // The entry whose application subscriber this node made itself, left
  // again on a new binding and on release.
  CVN_Controls32::CVNHardware* subscribed_ = nullptr;
  std::atomic<bool> connecting{false};
  std::atomic<std::int64_t> connect_time_ns_{0};
  // An automatic reconnection posted and not yet run: evaluations keep
  // coming meanwhile and must not queue more of them.
  std::atomic<bool> reconnect_posted_{false};

 public:
  ContextNode process_context;
  IO<int> status_state;
  IO<int> status_error_code;
  StringIO status_error_description;
  DigitalIO status_loop_connected;
  DigitalIO status_loop_error;
  DigitalIO status_loop_pending;
  DigitalIO status_loop_ouput_changed;
  IO<int> update_period;
  SelectIO update_rate;
  ButtonIO rate_1000;
  ButtonIO rate_100;
  ButtonIO rate_10;
  ButtonIO rate_1;
  ButtonIO reconnect_button;
  ButtonIO initiate_button;
  ButtonIO abort_button;
  WatchdogInterlockIO connection_watchdog_interlock;
};

// One library record as a component of IOs.
template <typename T>
class LegacyDataStruct : public Component {
 public:
  explicit LegacyDataStruct(const VTree& tree) : Component(tree) {}
  ~LegacyDataStruct() override {
    for (auto& disconnect : subscriptions_) disconnect();
  }

  // On "process_context": one record arrived.
  void update(const T& record) {
    // The IO changes carry the arrival time.
    xtime::now(xtime::cached_ns);
    data = record;
    received_.store(true);
    try {
      processing.store(true);
      get(LegacyDevice::kRecordReceived).emit();
      processing.store(false);
      get(EVENT_VALUE_CHANGED).emit();
    } catch (...) {
      // One bad record must not leave the struct deaf to every later user
      // change.
      processing.store(false);
      changed.store(false);
      LegacyDevice::logStructError(*this, logging::exception_text());
    }
  }

  void init3() override {
    Component::init3();
    for (Node* child : childNodes()) {
      auto* io = dynamic_cast<IOBase*>(child);
      if (!io || io->readonly.get()) continue;
      subscriptions_.push_back(io->get(EVENT_VALUE_CHANGED).connect([this] {
        if (processing.load())
          changed.store(true);
        else
          requestWrite();
      }));
    }
    subscriptions_.push_back(get(EVENT_VALUE_CHANGED).connect([this] {
      if (changed.exchange(false)) requestWrite();
    }));
  }

  // A change handler that does nothing while a record is being taken in.
  std::function<void()> changeIfNotProcessing(std::function<void()> function) {
    return [this, function = std::move(function)] {
      if (!processing.load()) function();
    };
  }
  // Such a handler on every element of an IO array, called with the index.
  template <typename Array>
  void changeArray(Array& array, std::function<void(std::size_t)> function) {
    for (std::size_t i = 0; i < array.size(); ++i)
      subscriptions_.push_back(array[i].get(EVENT_VALUE_CHANGED).connect([this, i, function] {
        if (!processing.load()) function(i);
      }));
  }

  // Whether a record has arrived since the struct was made.
  bool hasRecord() const { return received_.load(); }

  std::atomic<bool> processing{false};
  std::atomic<bool> changed{false};
  // The last record received.
  T data{};

 private:
  void requestWrite() {
    // Without a record the other bytes of what would be sent are unknown. A
    // struct nobody writes whole (its model sends single values) holds back
    // nothing.
    if (!received_.load()) {
      if (get(LegacyDevice::kWriteRequest).empty()) return;
      auto* device = dynamic_cast<LegacyDevice*>(getParent());
      if (device && device->hardware())
        LegacyDevice::logStructError(*this, "No record received yet; the change is not sent.");
      return;
    }
    get(LegacyDevice::kWriteRequest).emit();
  }

  std::atomic<bool> received_{false};
  std::vector<Disconnector> subscriptions_;
};
