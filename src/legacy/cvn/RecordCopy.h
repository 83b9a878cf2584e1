#pragma once
// A model's records to and from the bytes its simulated instrument keeps.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace CVN_Controls32::detail {

template <typename Record>
std::vector<std::uint8_t> bytes_of(const Record& record) {
  std::vector<std::uint8_t> bytes(sizeof record);
  std::memcpy(bytes.data(), &record, sizeof record);
  return bytes;
}

// A short record leaves the rest zero.
template <typename Record>
Record record_of(const std::vector<std::uint8_t>& bytes) {
  Record record{};
  std::memcpy(&record, bytes.data(), std::min(bytes.size(), sizeof record));
  return record;
}

}  // namespace CVN_Controls32::detail
