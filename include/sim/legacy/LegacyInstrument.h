#pragma once
// One simulated instrument of the legacy device library, known by the
// device name of its hardware entry: its link, the status it reports, its
// identity, its acquisitions and the content of each record kind (by update
// id), with fault switches for the library's operations on it. The library
// (src/legacy/cvn) reads it from its threads; tests and model setters change
// it from theirs. Every method may be called from any thread.
//
// Acquisitions run on their own: acquisition n ends at n periods after the
// instrument was made (or after the last change of the period). A record's
// version counts its changes; the library sends a record subscribed with
// period -1 again when its version moves. A live record (setRecordMaker) is
// made afresh for each acquisition, when it is first asked for after that
// acquisition ended: a model's inputs sampled at that moment.
//
// Settings are named numbers of the instrument (a mode, a switch) that its
// model's library calls read and write.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sim/legacy/LegacyFaults.h"

namespace sim {

class LegacyInstrument {
 public:
  using Clock = std::chrono::steady_clock;

  struct Status {
    std::uint32_t loopFlags = 1;  // bit 0 connected, 1 pending, 2 error, 4 output changed
    std::int32_t state = 1;
    std::int32_t errorCode = 0;
    std::string description;  // "" for none
  };
  struct Record {
    std::vector<std::uint8_t> bytes;
    std::uint64_t version = 0;  // 1 for the first content, +1 for every change
  };
  struct Event {
    std::int32_t kind = 0;  // 0 = error
    std::string text;
  };

  static constexpr int kDefaultAcquisitionPeriodMs = 10;

  explicit LegacyInstrument(std::string deviceName);

  const std::string& deviceName() const { return device_name_; }

  bool linkUp() const;
  void setLinkUp(bool up);

  Status status() const;
  void setStatus(Status status);

  // What `Announce` reports; the device name until set.
  std::string identity() const;
  void setIdentity(std::string identity);

  int acquisitionPeriodMs() const;
  // Periods below 1 ms are taken as 1 ms.
  void setAcquisitionPeriodMs(int ms);
  // The acquisitions ended by `now`, and when the next one ends.
  std::uint64_t acquisitions(Clock::time_point now) const;
  Clock::time_point acquisitionEnd(std::uint64_t acquisition) const;

  // Replaces a record's content; its version moves only when the bytes differ.
  void setRecord(int updateId, std::vector<std::uint8_t> bytes);
  // Changes a record in place (a setter of a model): `change` gets the
  // current bytes (empty when there is none yet).
  void changeRecord(int updateId, const std::function<void(std::vector<std::uint8_t>&)>& change);
  std::optional<Record> record(int updateId) const;
  // Makes the record of an update id live: `make` gets the number of the
  // acquisition that ended last and answers the record's bytes. A null
  // function makes it a plain record again, keeping its last content. Runs
  // on the thread that asks for the record, without the instrument's lock.
  using RecordMaker = std::function<std::vector<std::uint8_t>(std::uint64_t acquisition)>;
  void setRecordMaker(int updateId, RecordMaker make);

  // A named setting; `fallback` while it was never set.
  int setting(const std::string& name, int fallback = 0) const;
  void setSetting(const std::string& name, int value);

  // A message of the instrument, sent with its status stream.
  void postEvent(std::int32_t kind, std::string text);
  std::vector<Event> takeEvents();

  LegacyFaults& faults() { return faults_; }

 private:
  std::uint64_t acquisitionsLocked(Clock::time_point now) const;

  const std::string device_name_;
  mutable std::mutex mutex_;
  bool link_up_ = true;
  Status status_;
  std::string identity_;
  int period_ms_ = kDefaultAcquisitionPeriodMs;
  Clock::time_point epoch_;
  std::uint64_t epoch_count_ = 0;
  // A live record is made when it is asked for, also by const readers.
  mutable std::map<int, Record> records_;
  struct Maker {
    std::shared_ptr<const RecordMaker> make;
    bool made = false;
    std::uint64_t acquisition = 0;  // the acquisition the record was last made for
  };
  mutable std::map<int, Maker> makers_;
  std::map<std::string, int, std::less<>> settings_;
  std::deque<Event> events_;
  LegacyFaults faults_;
};

}  // namespace sim
