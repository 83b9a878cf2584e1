#pragma once
// The memory contract between the program and its PRU firmware, from the
// firmware's side: the reusable pieces that every firmware model is built
// from. The program's side lives with the PRU nodes; both keep to the same
// offsets, and every word written by one side and read by the other is
// accessed atomically on both (std::atomic_ref), the bytes of a packet or a
// log entry being ordered by the index that publishes them.
//
// Shared RAM (from the subsystem's base + 0x10000):
//   0, 8        cycle count of core 0 / core 1's last time slice
//   4, 12       largest count since the program last cleared it
//   16 (16-bit) log read index 0..3, the program's
//   20 (16-bit) log write index 0..3, the firmware's
//   24          log ring: four entries of 44 bytes
//   200         heartbeat, counted up by the program every 100 ms
//   204         the control block of the subsystem's packet inbox
//   228         first byte of the products' structures
// Log entry: number (16-bit) at 0, line (32-bit) at 8, file name at 12 and
// text at 28, 16 characters each, NUL-terminated when shorter.
// Packet-inbox control block (24 bytes): buffer physical address at 0, size
// in words at 4, ready (8-bit) at 8, head at 12, tail at 16 and overrun at
// 20 (16-bit each).

#include <cstdint>
#include <string_view>

namespace sim {

class PhysicalMemory;

namespace pru {

constexpr std::uint32_t kSharedRamOffset = 0x10000;
constexpr std::uint32_t kLogReadIndex = 16;
constexpr std::uint32_t kLogWriteIndex = 20;
constexpr std::uint32_t kLogRing = 24;
constexpr std::uint32_t kLogEntrySize = 44;
constexpr std::uint32_t kLogEntries = 4;
constexpr std::uint32_t kHeartbeat = 200;
constexpr std::uint32_t kInboxControl = 204;
constexpr std::uint32_t kProductArea = 228;

namespace inbox {
constexpr std::uint32_t kAddress = 0, kSize = 4, kReady = 8, kHead = 12, kTail = 16, kOverrun = 20;
}  // namespace inbox

}  // namespace pru

// Writes packets into a packet inbox as the firmware must: only while ready
// is 1, at the head on the packet grid (the next packet goes to word 0 when
// fewer than a packet's words would remain after it), never onto the tail
// the program published (a full ring counts one overrun instead), the head
// published after the packet's words.
class InboxWriter {
 public:
  enum class Result { written, not_ready, full, no_buffer };

  // `control` is the control block's host memory; the buffer is found from
  // its physical address in `memory`.
  InboxWriter(PhysicalMemory& memory, std::uint8_t* control, std::uint16_t packet_size)
      : memory_(memory), control_(control), packet_size_(packet_size) {}

  // `packet` holds packet_size words. A writer that keeps what the full ring
  // would not take, to write it later, does not count it as an overrun.
  Result write(const std::uint32_t* packet, bool count_overrun = true);
  // True while a ready ring has no room for the next packet.
  bool full() const;
  std::uint16_t head() const;
  std::uint16_t overrun() const;

 private:
  // Where the next packet goes: `written` when the ring has room at `head`,
  // with the head after it in `next`; otherwise why it has none.
  Result place(std::uint32_t& head, std::uint32_t& next) const;

  PhysicalMemory& memory_;
  std::uint8_t* control_;
  std::uint16_t packet_size_;
};

// The firmware's end of the log ring in shared RAM.
class LogRingWriter {
 public:
  explicit LogRingWriter(std::uint8_t* shared_ram) : shared_(shared_ram) {}
  // The entry after the write index, then the index; false (nothing written)
  // when that entry is the one the program reads next.
  bool write(std::uint16_t number, std::uint32_t line, std::string_view file, std::string_view text);

 private:
  std::uint8_t* shared_;
};

// A core's two cycle words: the last time slice (counts of 5 ns) and the
// largest since the program cleared it.
class CycleWords {
 public:
  CycleWords(std::uint8_t* shared_ram, unsigned core) : shared_(shared_ram), core_(core) {}
  void record(std::uint32_t count);

 private:
  std::uint8_t* shared_;
  unsigned core_;
};

// The heartbeat word that the program counts up.
std::uint32_t read_heartbeat(const std::uint8_t* shared_ram);

}  // namespace sim
