#include "products/controls/DoseControllerRegisters.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "std/x2x.h"

namespace dose_registers {

std::int64_t pru_charge(float charge_to_pru) {
  return x2x::saturate<std::int64_t>(256.0 * static_cast<double>(charge_to_pru));
}

bool fits_pru_charge(float charge_to_pru) {
  // 2^63 is the first value past the range; the comparisons are false for NaN.
  const double fixed = 256.0 * static_cast<double>(charge_to_pru);
  return fixed > -0x1p63 && fixed < 0x1p63;
}

std::int32_t pru_charge32(float charge_to_pru) {
  return x2x::saturate<std::int32_t>(256.0 * static_cast<double>(charge_to_pru));
}

std::uint32_t samples(double duration_s, double delta_time_s) {
  // Without a sample period there is nothing to count in (and 0/0 or x/0
  // must not become a huge count).
  if (!(delta_time_s > 0)) return 0;
  const double count = duration_s / delta_time_s;
  // Durations come converted from their units, so a whole number of samples
  // can arrive a rounding error short of itself (15 us over 3 us gives
  // 4.9999999999999991): such a count is that whole number, not one less.
  const double whole = std::nearbyint(count);
  if (std::fabs(count - whole) <= 1e-9 * std::max(1.0, std::fabs(whole))) return x2x::saturate<std::uint32_t>(whole);
  return x2x::saturate<std::uint32_t>(count);
}

std::uint32_t capped_samples(double duration_s, double delta_time_s) {
  return std::min(samples(duration_s, delta_time_s), kMaxSamples);
}

std::uint32_t command_counts(double volts) { return x2x::saturate<std::uint32_t>(volts * kCountsPerVolt); }

void write_int64(SplitInt64& field, std::int64_t value) {
  const auto bits = static_cast<std::uint64_t>(value);
  store(field.low, static_cast<std::uint32_t>(bits));
  store(field.high, static_cast<std::uint32_t>(bits >> 32));
}

std::optional<std::int64_t> read_int64(const SplitInt64& field) {
  return agreeing_read([&field] {
    const std::uint32_t low = load(field.low);
    return std::pair(low, load(field.high));
  });
}

void zero_bytes(void* field, std::size_t size) {
  auto* bytes = static_cast<std::uint8_t*>(field);
  for (std::size_t i = 0; i < size; ++i) store(bytes[i], 0);
}

}  // namespace dose_registers
