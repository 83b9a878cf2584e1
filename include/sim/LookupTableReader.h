#pragma once
// The firmware's side of an analog input's lookup table, for the ADC
// firmware stand-ins: it reads the table's physical address from the word
// where the program handed it out, and looks a raw code up in the table
// behind it, as the firmware does on every conversion. The address word is
// read at every look-up, so a table that the program refills in place is
// read through the same address; entries and the word are read with one
// atomic access each, as the program writes them.

#include <cstdint>

#include "sim/PhysicalMemory.h"

namespace sim {

class LookupTableReader {
 public:
  // `word_physical`: the address word in shared RAM (or a board's block);
  // `bits`: the converter's resolution, to which codes are masked as the
  // firmware's index is.
  LookupTableReader(PhysicalMemory& memory, std::uint64_t word_physical, std::uint32_t bits);

  // The table's physical address; 0 while none has been handed out.
  std::uint32_t tableAddress() const;
  bool ready() const { return tableAddress() != 0; }
  // The raw entry of a code; 0 while there is no table.
  std::uint32_t entry(std::uint32_t code) const;
  // The entry as a value in the table's units.
  float floatEntry(std::uint32_t code) const;
  // The entry in fixed-point mode: the value in codes times 256.
  std::int32_t fixedEntry(std::uint32_t code) const;

 private:
  PhysicalMemory& memory_;
  std::uint64_t word_;
  std::uint32_t mask_;
};

}  // namespace sim
