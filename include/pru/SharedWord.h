#pragma once
// A word that the program and a PRU firmware share in PRU memory (a board's
// block in shared RAM), reached as both sides do: with one atomic access of
// its width.

#include <atomic>
#include <cstdint>

namespace pru {

// The word of type T at `offset` bytes from `base`.
template <typename T>
std::atomic_ref<T> shared_word(std::uint8_t* base, std::uint32_t offset) {
  return std::atomic_ref<T>(*reinterpret_cast<T*>(base + offset));
}

}  // namespace pru
