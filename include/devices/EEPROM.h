#pragma once
// A serial EEPROM with two-byte memory addresses that keeps records in three
// copies, each guarded by an Adler-32 checksum, so that a damaged or
// half-written copy loses nothing. The node keeps one text record of
// capacity 1000 at address 0: owners ask for it to be read or written, the
// update step of the bus does the transfers, fires event 4 after a
// successful read and event 5 after every write attempt, and `withLock`
// hands the stored text out.
//
// Layout (little-endian words). Fixed record of T: the Adler-32 of T's bytes
// at 0, the value at the next multiple of T's alignment. Text record of
// capacity N: the Adler-32 of the N text bytes, the length of the text
// written (not limited to N), then the first N bytes zero-filled. A record
// at A has copies at A, A + S and A + 2S, S its size rounded up to 32.
// Reading takes the last valid copy in address order; the copies are not
// voted on.
//
// Threads: the update step and its events run on the bus's routine thread;
// requests and withLock come from any thread, the self-test from the test's.
// One chunk (address write and data read, or address-and-data write, and
// the pause of the chip's write cycle) is taken under one lock, so that the
// self-test and the update step never interleave on the chip.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <type_traits>

#include "core/CounterIO.h"
#include "devices/I2CSlave.h"
#include "test/Test.h"

class EEPROM : public I2CSlave {
 public:
  static constexpr Events EVENT_RECORD_READ = Events(4);
  static constexpr Events EVENT_RECORD_WRITTEN = Events(5);
  static constexpr std::size_t kChunk = 32;
  static constexpr std::size_t kTextCapacity = 1000;

  // A fixed record of one value; the bytes between the checksum and the
  // value are reserved and start zero.
  template <typename T>
  struct Record {
    static_assert(std::is_trivially_copyable_v<T>);
    Record() { std::memset(static_cast<void*>(this), 0, sizeof *this); }
    std::uint32_t checksum;
    T data[1];
  };

  explicit EEPROM(const VTree& tree);
  ~EEPROM() override;

  void requestRead() { read_requested_ = true; }
  void requestWrite(const std::string& text);
  // Calls the function with the stored text under the record lock; the
  // function must not call withLock.
  void withLock(const std::function<void(std::string&)>& function);

  // Block transfers in chunks of at most 32 bytes, each followed by 6 ms.
  bool read(std::uint16_t address, void* destination, std::size_t length);
  bool write(std::uint16_t address, const void* source, std::size_t length);
  template <typename T>
  bool write(std::uint16_t address, const T& value) {
    static_assert(std::is_trivially_copyable_v<T>);
    return write(address, &value, sizeof value);
  }

  template <typename T>
  bool redundantWrite(std::uint16_t address, Record<T>& record) {
    return redundantWriteBlock(address, &record, sizeof record, offsetof(Record<T>, data), sizeof(T));
  }
  template <typename T>
  bool redundantRead(std::uint16_t address, Record<T>& record, bool& healthy) {
    return redundantReadBlock(address, &record, sizeof record, offsetof(Record<T>, data), sizeof(T), healthy);
  }
  template <typename T>
  bool redundantReadRepair(std::uint16_t address, Record<T>& record) {
    return redundantReadRepairBlock(address, &record, sizeof record, offsetof(Record<T>, data), sizeof(T));
  }
  template <std::size_t N>
  bool redundantWriteString(std::uint16_t address, const std::string& text) {
    return redundantWriteText(address, text, N);
  }
  // Despite the name nothing is repaired or counted: the read rule only.
  template <std::size_t N>
  bool redundantReadRepairString(std::uint16_t address, std::string& text) {
    return redundantReadText(address, text, N);
  }

  // The update step: a requested read, then a requested write.
  void service();
  void testReadingAndWriting();

  // The checksum of RFC 1950.
  static std::uint32_t adler32(const void* data, std::size_t length);

  CounterIO repair_count;
  Test test;

 protected:
  // The chip's write cycle; tests with a chip that needs none may shorten it.
  virtual void pause();

 private:
  bool redundantWriteBlock(std::uint16_t address, void* record, std::size_t size, std::size_t value_offset,
                           std::size_t value_size);
  bool redundantReadBlock(std::uint16_t address, void* record, std::size_t size, std::size_t value_offset,
                          std::size_t value_size, bool& healthy);
  bool redundantReadRepairBlock(std::uint16_t address, void* record, std::size_t size, std::size_t value_offset,
                                std::size_t value_size);
  bool redundantWriteText(std::uint16_t address, const std::string& text, std::size_t capacity);
  bool redundantReadText(std::uint16_t address, std::string& text, std::size_t capacity);

  std::mutex chunk_mutex_;
  std::mutex write_mutex_;
  std::string pending_text_;
  std::mutex record_mutex_;
  std::string stored_text_;
  std::atomic<bool> read_requested_{false};
  std::atomic<bool> write_requested_{false};
};
