#pragma once
// One 32-bit word of PRU memory: a word of a packet, or a word that the
// program and the firmware share byte by byte (a converter's update word: a
// channel writes 1 into its first byte, the firmware clears it once it took
// the new codes). Shared words are reached through std::atomic_ref on both
// sides, never plainly.

#include <atomic>
#include <cstdint>

using PackedIO = std::uint32_t;

namespace packed_io {
// The byte at `index` (0: the lowest address) of a shared word.
inline void store_byte(PackedIO& word, int index, std::uint8_t value) {
  std::atomic_ref<std::uint8_t>(reinterpret_cast<std::uint8_t*>(&word)[index]).store(value, std::memory_order_release);
}
inline std::uint8_t load_byte(PackedIO& word, int index) {
  return std::atomic_ref<std::uint8_t>(reinterpret_cast<std::uint8_t*>(&word)[index]).load(std::memory_order_acquire);
}
}  // namespace packed_io
