#pragma once
// A small Channel Access server on the server layer, for the tests: typed
// values in the roles of the tree's fields, moved to and from the clients
// through FormatAIT and FormatGDD as the process variables of the program do.
// Its process step runs on a thread of its own; values may be set from any
// thread and post monitor events like the fields' change subscribers.
//
// PVs: "test:double" (0.1, units "MU"), "test:unset" (a double never set),
// "test:text" (45 characters), "test:short", "test:float", "test:char",
// "test:long", "test:vector1" and "test:vector2" (doubles), "test:big"
// (20,000 doubles), "test:guarded" (a double whose write access
// "test:switch" turns off and on: write 0 or 1), "test:none" (a value of no
// type), "test:events:0" to "test:events:3" (16 longs each, for posting
// threads), and one "slot:<name>" per value type of the formats.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "epics/caServer.h"
#include "epics/FormatAIT.h"
#include "epics/FormatGDD.h"
#include "RawClient.h"

namespace test {

// A typed value in the role of a field: the put and get of its type, and the
// value rule (a set equal to the current value of a set field changes
// nothing).
class Slot {
 public:
  virtual ~Slot() = default;
  virtual void visitGet(Format& format) const = 0;
  // True when the value changed.
  virtual bool visitSet(Format& format) = 0;
  virtual std::unique_ptr<Slot> clone() const = 0;
};

template <typename T>
class TypedSlot : public Slot {
 public:
  explicit TypedSlot(T initial) : value(std::move(initial)) {}
  void visitGet(Format& format) const override { format.put(value); }
  bool visitSet(Format& format) override {
    T v{};
    format.get(v);
    if (v == value) return false;
    value = v;
    return true;
  }
  std::unique_ptr<Slot> clone() const override { return std::make_unique<TypedSlot<T>>(value); }
  T value;
};

// A value of no type.
class NoneSlot : public Slot {
 public:
  void visitGet(Format& format) const override { format.put(); }
  bool visitSet(Format& format) override {
    format.get();
    return false;
  }
  std::unique_ptr<Slot> clone() const override { return std::make_unique<NoneSlot>(); }
};

class TestChannel;
class TestPV;

// One value and what watches it.
class Record {
 public:
  Record(std::string name, std::unique_ptr<Slot> slot, bool set, std::string units = "");

  const std::string& name() const { return name_; }
  aitEnum announced();
  std::uint32_t elementCount(bool& array);
  caStatus readValue(gdd& value);
  const std::string& units() const { return units_; }
  caStatus write(const gdd& value);

  // Sets the value from any thread, as a field's setter would.
  template <typename T>
  void set(const T& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto& slot = dynamic_cast<TypedSlot<T>&>(*slot_);
    if (set_ && slot.value == value) return;
    slot.value = value;
    changedLocked();
  }
  template <typename T>
  T get() {
    std::lock_guard<std::mutex> lock(mutex_);
    return dynamic_cast<TypedSlot<T>&>(*slot_).value;
  }

  bool writable() const { return writable_.load(); }
  void setWritable(bool on);

  void watch(TestPV* pv);
  void unwatch(TestPV* pv);
  void addChannel(TestChannel* channel);
  void removeChannel(TestChannel* channel);

 private:
  void changedLocked();
  void fillLocked(gdd& value);

  std::string name_;
  std::mutex mutex_;
  std::unique_ptr<Slot> slot_;
  bool set_;
  aitTimeStamp stamp_;
  std::string units_;
  std::atomic<bool> writable_{true};
  std::vector<TestPV*> watchers_;
  std::vector<TestChannel*> channels_;
};

class EpicsTestServer;

class TestChannel : public casChannel {
 public:
  TestChannel(const casCtx& ctx, Record& record, EpicsTestServer& server);
  bool writeAccess() const override { return record_.writable(); }
  void destroy() override;

 private:
  Record& record_;
  EpicsTestServer& server_;
};

// What the server library sees of a record: one per attach, destroyed by the
// library when its last channel goes.
class TestPV : public casPV {
 public:
  TestPV(EpicsTestServer& server, Record& record);
  ~TestPV() override;

  caStatus interestRegister() override;
  void interestDelete() override;
  caStatus read(const casCtx& ctx, gdd& prototype) override;
  caStatus write(const casCtx& ctx, const gdd& value) override;
  casChannel* createChannel(const casCtx& ctx, const char* user, const char* host) override;
  aitEnum bestExternalType() const override { return record_.announced(); }
  unsigned maxDimension() const override;
  std::uint32_t maxBound(unsigned dimension) const override;
  const char* getName() const override { return record_.name().c_str(); }

  caStatus readValue(gdd& value) { return record_.readValue(value); }
  caStatus readUnits(gdd& value);
  caStatus readPrecision(gdd& value);

 private:
  EpicsTestServer& server_;
  Record& record_;
  bool watching_ = false;
};

class EpicsTestServer : public caServer {
 public:
  explicit EpicsTestServer(const caServerSettings& settings);
  ~EpicsTestServer() override;

  pvExistReturn pvExistTest(const casCtx& ctx, const char* name) override;
  pvAttachReturn pvAttach(const casCtx& ctx, const char* name) override;

  // Runs the process step on a thread of its own until halted.
  void run();
  void halt();

  Record& record(const std::string& name) { return *records_.at(name); }
  // Channels and monitors that the server's objects hold now.
  int channels() const { return channels_.load(); }
  int interests() const { return interests_.load(); }
  int pvs() const { return pvs_.load(); }

  // The slot PVs, one per value type in the order of the format's slots.
  static const std::vector<std::string>& slotNames();

 private:
  friend class TestPV;
  friend class TestChannel;
  void add(std::unique_ptr<Record> record);

  std::map<std::string, std::unique_ptr<Record>> records_;
  std::atomic<int> channels_{0};
  std::atomic<int> interests_{0};
  std::atomic<int> pvs_{0};
  std::atomic<bool> running_{false};
  std::thread thread_;
};

// Settings of a server of the tests: the loopback, its own ports, and fast
// beacons to a port of the test's.
caServerSettings test_settings(std::uint16_t beacon_port = 0);
// The environment of a client of the server: the loopback only, the server's
// port.
std::vector<std::string> client_environment(std::uint16_t port);

}  // namespace test
