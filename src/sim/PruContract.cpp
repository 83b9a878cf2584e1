/*
 * Keeps shared memory in the layout the PRU side uses: packets go into an inbox ring, messages
 * into a log ring and cycle counts into per-core words, and a heartbeat can be read back. Both
 * rings fill a slot first and then publish it with a release store of the index. An acquire load
 * of the reader's index tells beforehand whether there is room.
 */
#include "sim/PruContract.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "sim/PhysicalMemory.h"

namespace sim {

namespace {

// The address must be aligned for T, as std::atomic_ref requires.
template <typename T>
std::atomic_ref<T> shared_word(std::uint8_t* base, std::uint32_t offset) {
  return std::atomic_ref<T>(*reinterpret_cast<T*>(base + offset));
}

// A 16-character field: the text cut to 16, NUL-filled behind it.
void put_text(std::uint8_t* at, std::string_view text) {
  // Text of 16 characters or more leaves no NUL in the field.
  std::size_t n = std::min<std::size_t>(text.size(), 16);
  std::memcpy(at, text.data(), n);
  std::memset(at + n, 0, 16 - n);
}

}  // namespace

InboxWriter::Result InboxWriter::place(std::uint32_t& head, std::uint32_t& next) const {
  using namespace pru::inbox;
  if (shared_word<std::uint8_t>(control_, kReady).load(std::memory_order_acquire) != 1) return Result::not_ready;
  const std::uint32_t words = shared_word<std::uint32_t>(control_, kSize).load(std::memory_order_acquire);
  const std::uint32_t address = shared_word<std::uint32_t>(control_, kAddress).load(std::memory_order_acquire);
  const std::uint32_t size = packet_size_;
  head = shared_word<std::uint16_t>(control_, kHead).load(std::memory_order_relaxed);
  if (size == 0 || address == 0 || words < size || head + size > words) return Result::no_buffer;
  next = head + size;
  // A packet is never split across the end. With 10 words and packets of 3, the heads go 0, 3, 6
  // and back to 0, as 9 + 3 exceeds 10.
  if (next + size > words) next = 0;
  // One slot stays empty, since equal head and tail mean an empty ring.
  if (next == shared_word<std::uint16_t>(control_, kTail).load(std::memory_order_acquire)) return Result::full;
  return Result::written;
}

InboxWriter::Result InboxWriter::write(const std::uint32_t* packet, bool count_overrun) {
  using namespace pru::inbox;
  std::uint32_t head = 0, next = 0;
  const Result place_result = place(head, next);
  if (place_result == Result::full && count_overrun)
    shared_word<std::uint16_t>(control_, kOverrun).fetch_add(1, std::memory_order_relaxed);
  if (place_result != Result::written) return place_result;
  const std::uint32_t words = shared_word<std::uint32_t>(control_, kSize).load(std::memory_order_acquire);
  const std::uint32_t address = shared_word<std::uint32_t>(control_, kAddress).load(std::memory_order_acquire);
  std::uint8_t* buffer = memory_.host(address, std::size_t(words) * 4);
  if (!buffer) return Result::no_buffer;
  std::memcpy(buffer + std::size_t(head) * 4, packet, std::size_t(packet_size_) * 4);
  // Published last, so a reader that sees the new head also sees the whole packet.
  shared_word<std::uint16_t>(control_, kHead).store(static_cast<std::uint16_t>(next), std::memory_order_release);
  return Result::written;
}

// Only tests for room: nothing is written or counted, and an inbox that is not ready or has no
// buffer is not full.
bool InboxWriter::full() const {
  std::uint32_t head = 0, next = 0;
  return place(head, next) == Result::full;
}

std::uint16_t InboxWriter::head() const {
  return shared_word<std::uint16_t>(control_, pru::inbox::kHead).load(std::memory_order_acquire);
}

std::uint16_t InboxWriter::overrun() const {
  return shared_word<std::uint16_t>(control_, pru::inbox::kOverrun).load(std::memory_order_acquire);
}

bool LogRingWriter::write(std::uint16_t number, std::uint32_t line, std::string_view file, std::string_view text) {
  auto write_index = shared_word<std::uint16_t>(shared_, pru::kLogWriteIndex);
  // The index names the last entry written, so with index 4 the message goes to entry 5.
  std::uint32_t next = (write_index.load(std::memory_order_relaxed) + 1) % pru::kLogEntries;
  if (next == shared_word<std::uint16_t>(shared_, pru::kLogReadIndex).load(std::memory_order_acquire)) return false;
  std::uint8_t* entry = shared_ + pru::kLogRing + pru::kLogEntrySize * next;
  std::memcpy(entry, &number, 2);
  std::memcpy(entry + 8, &line, 4);
  put_text(entry + 12, file);
  put_text(entry + 28, text);
  write_index.store(static_cast<std::uint16_t>(next), std::memory_order_release);
  return true;
}

void CycleWords::record(std::uint32_t count) {
  shared_word<std::uint32_t>(shared_, 8 * core_).store(count, std::memory_order_relaxed);
  auto max = shared_word<std::uint32_t>(shared_, 8 * core_ + 4);
  std::uint32_t seen = max.load(std::memory_order_relaxed);
  // A failed exchange reloads seen, so the loop ends once the stored maximum is at least count.
  while (count > seen && !max.compare_exchange_weak(seen, count, std::memory_order_relaxed)) {
  }
}

std::uint32_t read_heartbeat(const std::uint8_t* shared_ram) {
  return std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(const_cast<std::uint8_t*>(shared_ram) +
                                                                         pru::kHeartbeat))
      .load(std::memory_order_acquire);
}

}  // namespace sim
