#pragma once
// Fields of a simulated instrument's record, read and written by byte
// offset, little-endian as the legacy instruments send them (the host is
// little-endian too). A field past the record's end reads 0 and is not
// written.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

namespace sim::record_bytes {

template <typename T>
void put(std::vector<std::uint8_t>& bytes, std::size_t offset, T value) {
  static_assert(std::is_trivially_copyable_v<T>);
  if (offset + sizeof value <= bytes.size()) std::memcpy(bytes.data() + offset, &value, sizeof value);
}

template <typename T>
T get(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  static_assert(std::is_trivially_copyable_v<T>);
  T value{};
  if (offset + sizeof value <= bytes.size()) std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

}  // namespace sim::record_bytes
