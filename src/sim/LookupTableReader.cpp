/*
 * Looks up 32-bit entries in a table in physical memory whose address is itself held in a memory
 * word. The word is read again for each lookup, so a new table address takes effect at the next
 * call.
 */
#include "sim/LookupTableReader.h"

#include <atomic>
#include <bit>

namespace sim {

// Ten bits give the mask 0x3FF. 32 and more are handled apart because shifting a 32-bit value that
// far is undefined.
LookupTableReader::LookupTableReader(PhysicalMemory& memory, std::uint64_t word_physical, std::uint32_t bits)
    : memory_(memory),
      word_(word_physical),
      mask_(bits >= 32 ? 0xFFFFFFFFu : (std::uint32_t{1} << bits) - 1) {}

std::uint32_t LookupTableReader::tableAddress() const {
  std::uint8_t* word = memory_.host(word_, 4);
  return word ? std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(word)).load(std::memory_order_acquire)
              : 0;
}

std::uint32_t LookupTableReader::entry(std::uint32_t code) const {
  const std::uint32_t table = tableAddress();
  // Address 0 means there is no table, and entries read as 0.
  if (table == 0) return 0;
  // Codes wrap at the mask: with ten bits, 1025 reads entry 1, four bytes in. The 64-bit sum
  // cannot wrap.
  std::uint8_t* at = memory_.host(std::uint64_t{table} + 4 * std::uint64_t{code & mask_}, 4);
  return at ? std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(at)).load(std::memory_order_relaxed)
            : 0;
}

float LookupTableReader::floatEntry(std::uint32_t code) const { return std::bit_cast<float>(entry(code)); }

std::int32_t LookupTableReader::fixedEntry(std::uint32_t code) const {
  return static_cast<std::int32_t>(entry(code));
}

}  // namespace sim
