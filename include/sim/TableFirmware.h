#pragma once
// Stands in for PRU firmware that shares a data table with the program: it
// works on the table's 216-byte descriptor in simulated memory as the
// firmware does (marks changed rows in the 20 dirty slots, sets and extends
// a pending range) and reads and writes the row block through the physical
// address the program wrote at offset 200. Tests and benchmarks drive it
// call by call; every shared word is accessed atomically, as the program's
// side does, so a stand-in driven from another thread stays race-free.

#include <cstdint>

#include "sim/PhysicalMemory.h"

namespace sim {

class TableFirmware {
 public:
  static constexpr std::uint32_t kSlots = 20;
  // Offsets in the descriptor that the firmware reads and writes.
  static constexpr std::uint32_t kDescriptorSize = 216;
  static constexpr std::uint32_t kMapped = 0;
  static constexpr std::uint32_t kRowCount = 4;
  static constexpr std::uint32_t kRowCapacity = 8;
  static constexpr std::uint32_t kColumnCount = 12;
  static constexpr std::uint32_t kSlotFlag = 20;
  static constexpr std::uint32_t kSlotRow = 24;
  static constexpr std::uint32_t kSlotStride = 8;
  static constexpr std::uint32_t kPendingFlag = 184;
  static constexpr std::uint32_t kPendingFirst = 188;
  static constexpr std::uint32_t kPendingLast = 192;
  static constexpr std::uint32_t kBlockPhysical = 200;

  TableFirmware(PhysicalMemory& memory, std::uint64_t descriptor_physical);

  // The row of the slot first, then its dirty flag.
  void markRow(std::uint32_t slot, std::int32_t row);
  bool slotMarked(std::uint32_t slot) const;
  // First and last row, then the pending flag.
  void setPending(std::uint32_t first, std::uint32_t last);
  // Moves the last row of the pending range (offset 192) and sets the flag.
  void extendPending(std::uint32_t last);
  bool pending() const;

  // A 32-bit word of the descriptor, little-endian.
  std::uint32_t word(std::uint32_t offset) const;
  std::uint8_t byte(std::uint32_t offset) const;
  void setWord(std::uint32_t offset, std::uint32_t value);

  // Cells of the row block at the physical address of offset 200, with the
  // column count of offset 12 as the stride.
  std::uint32_t cell(std::uint32_t row, std::uint32_t column) const;
  void setCell(std::uint32_t row, std::uint32_t column, std::uint32_t value);
  // Writes a whole row of column-count words.
  void writeRow(std::uint32_t row, const std::uint32_t* words);

 private:
  std::uint32_t* wordAt(std::uint32_t offset) const;
  std::uint32_t* cellAt(std::uint32_t row, std::uint32_t column) const;

  PhysicalMemory& memory_;
  std::uint64_t descriptor_;
};

}  // namespace sim
