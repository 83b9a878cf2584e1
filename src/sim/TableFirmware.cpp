/*
 * Reads and writes a table through its descriptor in simulated physical memory, as the firmware
 * side of a shared protocol. A changed row is announced in a dirty slot or in the pending range,
 * with the row numbers stored first and the flag byte last. That release store also orders the
 * relaxed cell writes made before it, so cells have to be written before their row is marked.
 */
#include "sim/TableFirmware.h"

#include <atomic>

namespace sim {

TableFirmware::TableFirmware(PhysicalMemory& memory, std::uint64_t descriptor_physical)
    : memory_(memory), descriptor_(descriptor_physical) {
  memory_.host(descriptor_, kDescriptorSize);
}

std::uint32_t* TableFirmware::wordAt(std::uint32_t offset) const {
  return reinterpret_cast<std::uint32_t*>(memory_.host(descriptor_ + offset, 4));
}

std::uint32_t TableFirmware::word(std::uint32_t offset) const {
  return std::atomic_ref<std::uint32_t>(*wordAt(offset)).load(std::memory_order_acquire);
}

std::uint8_t TableFirmware::byte(std::uint32_t offset) const {
  return std::atomic_ref<std::uint8_t>(*memory_.host(descriptor_ + offset, 1)).load(std::memory_order_acquire);
}

void TableFirmware::setWord(std::uint32_t offset, std::uint32_t value) {
  std::atomic_ref<std::uint32_t>(*wordAt(offset)).store(value, std::memory_order_release);
}

void TableFirmware::markRow(std::uint32_t slot, std::int32_t row) {
  // A slot outside the table is ignored. Whether the slot is free is not checked here: callers ask
  // slotMarked() first, or an unread row would be replaced.
  if (slot >= kSlots) return;
  setWord(kSlotRow + kSlotStride * slot, static_cast<std::uint32_t>(row));
  std::atomic_ref<std::uint8_t>(*memory_.host(descriptor_ + kSlotFlag + kSlotStride * slot, 1))
      .store(1, std::memory_order_release);
}

bool TableFirmware::slotMarked(std::uint32_t slot) const {
  return slot < kSlots && byte(kSlotFlag + kSlotStride * slot) != 0;
}

void TableFirmware::setPending(std::uint32_t first, std::uint32_t last) {
  setWord(kPendingFirst, first);
  extendPending(last);
}

// Moves only the end of the range. The flag is raised again even if it is set, so an end stored
// just after the reader cleared it is still announced.
void TableFirmware::extendPending(std::uint32_t last) {
  setWord(kPendingLast, last);
  std::atomic_ref<std::uint8_t>(*memory_.host(descriptor_ + kPendingFlag, 1)).store(1, std::memory_order_release);
}

bool TableFirmware::pending() const { return byte(kPendingFlag) != 0; }

std::uint32_t* TableFirmware::cellAt(std::uint32_t row, std::uint32_t column) const {
  // Address and width are read anew at each access, so a table that moves is followed. With 10
  // columns, row 3 column 2 is word 32, at byte 128. The 64-bit types keep large tables from
  // wrapping, and the caller keeps row and column in range.
  const std::uint64_t block = word(kBlockPhysical);
  const std::uint64_t stride = word(kColumnCount);
  return reinterpret_cast<std::uint32_t*>(memory_.host(block + 4 * (stride * row + column), 4));
}

std::uint32_t TableFirmware::cell(std::uint32_t row, std::uint32_t column) const {
  return std::atomic_ref<std::uint32_t>(*cellAt(row, column)).load(std::memory_order_relaxed);
}

void TableFirmware::setCell(std::uint32_t row, std::uint32_t column, std::uint32_t value) {
  std::atomic_ref<std::uint32_t>(*cellAt(row, column)).store(value, std::memory_order_relaxed);
}

void TableFirmware::writeRow(std::uint32_t row, const std::uint32_t* words) {
  const std::uint32_t columns = word(kColumnCount);
  for (std::uint32_t c = 0; c < columns; ++c) setCell(row, c, words[c]);
}

}  // namespace sim
