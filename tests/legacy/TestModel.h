/*
 * Carries a fixed-layout record between a simulated instrument and a device node, in both
 * directions. Inbound, the hardware class checks the kind, copies the bytes into a struct and
 * calls the model, which posts its own copy to the node, whose handler spreads the fields over the
 * values. Outbound, a write request takes the last record, replaces the flag, notes the result for
 * the test and hands it to the asynchronous setter.
 */
#pragma once
// A small instrument model on the legacy device node, as the real models are
// built: a hardware class that delivers its record kind 200 to the model's
// application callback and offers an asynchronous setter of the whole
// record, and a node with the record as a struct of one read-only float, one
// writable flag and a read-only integer.

#include <atomic>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "core/AnalogIO.h"
#include "core/DigitalIO.h"
#include "core/IO.h"
#include "legacy/LegacyDevice.h"
#include "legacy/cvn/HardwareModels.h"
#include "sim/legacy/LegacyInstrument.h"

namespace legacy_test {

struct TestRecord {
  float level = 0;
  std::uint8_t enabled = 0;
  std::int32_t count = 0;
};

inline std::vector<std::uint8_t> bytesOf(const TestRecord& record) {
  std::vector<std::uint8_t> bytes(sizeof record, 0);
  std::memcpy(bytes.data(), &record, sizeof record);
  return bytes;
}

constexpr int kTestRecordId = 200;

class TestModelApplication : public CVN_Controls32::CVNApplication {
 public:
  virtual int ProcessTestRecord(const TestRecord*) { return 1; }
};

class TestModelHardware : public CVN_Controls32::CVNDeviceG2 {
 public:
  using CVNDeviceG2::CVNDeviceG2;

  bool SetTestRecord(const TestRecord& record, CVN_Controls32::CVN_Callback callback) {
    logCall("SetTestRecord");
    // The record is captured by value because the operation can run after the caller's reference
    // has ended.
    return operateLater("SetTestRecord", callback, [record](sim::LegacyInstrument& instrument) {
      instrument.setRecord(kTestRecordId, bytesOf(record));
    });
  }

 protected:
  int deliverRecord(CVN_Controls32::CVNApplication& application, int updateId,
                    const std::vector<std::uint8_t>& bytes) override {
    auto* model = dynamic_cast<TestModelApplication*>(&application);
    // A failed cast or another record kind answers -1 before a byte is read.
    if (!model || updateId != kTestRecordId) return -1;
    TestRecord record;
    // The smaller size bounds the copy: short input leaves the remaining fields at their defaults
    // of 0, and surplus bytes are ignored.
    std::memcpy(&record, bytes.data(), std::min(bytes.size(), sizeof record));
    return model->ProcessTestRecord(&record);
  }
};

inline CVN_Controls32::HardwareModel<TestModelHardware> test_model_hardware{"TEST-MODEL"};

class TestModel : public LegacyDevice, public TestModelApplication {
 public:
  explicit TestModel(const VTree& tree)
      : LegacyDevice(tree),
        record(VTree(this).set("name", "record").set("label", "Record").set("icon", "th")),
        level(VTree(&record).set("name", "level").set("readonly", "true")),
        enabled(VTree(&record).set("name", "enabled")),
        count(VTree(&record).set("name", "count").set("readonly", "true")) {
    record.get(kRecordReceived).connect([this] {
      // exchange() resets the switch as it reads it, so one setting makes just one record throw,
      // before a value is changed.
      if (throw_next.exchange(false)) throw std::runtime_error("a record the model cannot take");
      level.value.set(record.data.level);
      enabled.value.set(record.data.enabled != 0);
      count.value.set(record.data.count);
    });
    record.get(kWriteRequest).connect([this] {
      // Starting from the last record sends level and count back as they arrived; only the flag
      // comes from the node.
      TestRecord next = record.data;
      next.enabled = enabled.value.get() ? 1 : 0;
      {
        // The inner block releases the lock before the hardware is called.
        std::lock_guard<std::mutex> lock(sent_mutex);
        sent.push_back(next);
      }
      if (auto* device = dynamic_cast<TestModelHardware*>(hardware())) device->SetTestRecord(next, logRes);
    });
  }
  // Called here because the members and overrides of this class are gone once the base destructor
  // runs.
  ~TestModel() override { release(); }

  int ProcessStatus(CVN_Controls32::DeviceStatus status) override {
    ++status_calls;
    return onStatus(status) ? 1 : 0;
  }
  int ProcessDeviceEvent(CVN_Controls32::DeviceEvent* event) override { return onMessage(event) ? 1 : 0; }
  bool ProcessTimesliceDatabase(CVN_Controls32::RTDatabase* database) override { return acceptsUpdates(database); }
  int ProcessTestRecord(const TestRecord* arrived) override {
    if (!arrived) return 0;
    // The pointer leads to a local variable of deliverRecord, so the posted work needs a copy of
    // its own.
    const TestRecord copy = *arrived;
    postProcess([this, copy] { record.update(copy); });
    return 1;
  }

  bool addSubscriptions() override {
    LegacyDevice::addSubscriptions();
    subscribe(kTestRecordId, update_period.value.get());
    return true;
  }
  bool openConnection() override {
    if (during_open) during_open();
    return LegacyDevice::openConnection();
  }
  std::vector<const IOBase*> subscriptionList() const override { return {&level, &count}; }

  std::vector<TestRecord> sentRecords() {
    std::lock_guard<std::mutex> lock(sent_mutex);
    return sent;
  }

  // Must stay declared before the three values, which are constructed with its address as their
  // parent.
  LegacyDataStruct<TestRecord> record;
  IO<float> level;
  DigitalIO enabled;
  IO<int> count;

  std::atomic<bool> throw_next{false};
  std::atomic<int> status_calls{0};
  // Runs at the start of every connection attempt.
  std::function<void()> during_open;
  std::mutex sent_mutex;
  std::vector<TestRecord> sent;
};

}  // namespace legacy_test
