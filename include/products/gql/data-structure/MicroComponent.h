#pragma once
// The 32 columns of a beam-run CSV file, the label/value file in which the
// beam-range product exports one beam and imports it again. `microList`
// holds them in file order, each with its header text (the first cell of its
// line), the type of its values and a column index.
//
// The list is built by the static initialisation of its unit, before any
// node exists, and only read afterwards; setMicroComponentIndex is the one
// writer and is not used by the import.

#include <cstdint>
#include <string>
#include <vector>

struct MicroComponent {
  std::string header;
  // "string", "double" or "int".
  std::string type;
  std::int32_t index = 0;
};

extern std::vector<MicroComponent> microList;

// The index of the first entry with that header; std::invalid_argument
// ("Micro component not found in microList.") when no entry has it.
void setMicroComponentIndex(const std::string& header, std::int32_t index);
