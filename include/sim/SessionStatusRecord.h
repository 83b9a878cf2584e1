#pragma once
// The dose session's per-sample status as the two EY730 stand-ins share it,
// as the two PRU cores of the board do: "ey730_pru0" runs the session and
// publishes its status after every sample; "zek6_pru1" writes it into the
// five status words of each packet of the 256 channels. The record lies in
// PRU0's data RAM, which the program never reads, so nothing of it shows
// but the status words of the packets.
//
// Record (32-bit words from kOffset of the subsystem):
//   0        kMagic while a session firmware publishes, else 0
//   4 - 20   the status of the last sample (five words)
//   24       the count of spot hand-offs
//   28 - 44  the status of the last hand-off (five words)
// A hand-off (the sample that ended a spot: the next spot's number with the
// ended spot's charge and duration) is written before its count. A packet
// slower than the session's samples would miss it among the samples after
// it, so the reader takes each new hand-off once, before the latest status.
//
// Threads: one writer and one reader, each on the thread that ticks it;
// words through std::atomic_ref.

#include <array>
#include <atomic>
#include <cstdint>

namespace sim {

class SessionStatusRecord {
 public:
  static constexpr std::uint32_t kOffset = 0x0100;  // PRU0 data RAM
  static constexpr std::uint32_t kBytes = 48;
  static constexpr std::uint32_t kMagic = 0x53455353;
  using Words = std::array<std::uint32_t, 5>;

  // `record`: host memory of kBytes at kOffset of the subsystem.
  explicit SessionStatusRecord(std::uint8_t* record) : record_(record) {}

  // --- the writer
  void open();
  void close();
  void publish(const Words& status, std::uint32_t handoffs);

  // --- the reader: false while no session firmware publishes.
  bool take(Words& status);

 private:
  std::atomic_ref<std::uint32_t> word(std::uint32_t index) const {
    return std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(record_ + 4 * index));
  }

  std::uint8_t* record_;
  std::uint32_t taken_handoffs_ = 0;
};

}  // namespace sim
