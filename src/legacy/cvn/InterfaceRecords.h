#pragma once
// The single-value setters of the interface models (VL30, VL70) change one
// field of the instrument's output or configuration record, which the
// instrument then reports back.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sim/legacy/LegacyInstrument.h"
#include "sim/legacy/RecordBytes.h"

namespace CVN_Controls32::detail {

// A record of `size` bytes (zero while the instrument holds none) with
// `change` applied.
template <typename Change>
void change_record(sim::LegacyInstrument& instrument, int updateId, std::size_t size, Change change) {
  instrument.changeRecord(updateId, [&](std::vector<std::uint8_t>& bytes) {
    if (bytes.size() < size) bytes.resize(size, 0);
    change(bytes);
  });
}

inline void set_bit(std::vector<std::uint8_t>& bytes, std::size_t offset, unsigned bit, bool on) {
  const auto mask = static_cast<std::uint8_t>(1u << bit);
  bytes[offset] = static_cast<std::uint8_t>(on ? bytes[offset] | mask : bytes[offset] & ~mask);
}

inline const char* callback_text(CVN_Callback callback) { return callback ? "callback" : "null"; }

}  // namespace CVN_Controls32::detail
