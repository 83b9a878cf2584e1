/*
 * Converts a voltage to the code of a 1 to 32 bit ADC in straight binary, offset binary or, by
 * default, two's complement, and reads two's-complement codes back as signed numbers.
 */
#include "sim/AdcConverter.h"

#include <cmath>

namespace sim {

AdcConverter::AdcConverter(std::uint32_t bits, double reference, CodeFormat format)
    : bits_(bits < 1 ? 1 : bits > 32 ? 32 : bits),
      reference_(reference),
      format_(format),
      mask_(bits_ == 32 ? 0xFFFFFFFFu : (std::uint32_t{1} << bits_) - 1),
      max_signed_((std::int64_t{1} << (bits_ - 1)) - 1) {}

Conversion AdcConverter::convert(double volts) const {
  std::int64_t low = -(max_signed_ + 1);
  std::int64_t high = max_signed_;
  std::int64_t offset = 0;
  double full_scale_code = static_cast<double>(max_signed_);
  if (format_ == CodeFormat::straight_binary) {
    low = 0;
    high = mask_;
    full_scale_code = static_cast<double>(mask_);
  } else if (format_ == CodeFormat::offset_binary) {
    offset = max_signed_ + 1;
  }
  Conversion result;
  const double ideal = std::round(volts / reference_ * full_scale_code);
  std::int64_t n = 0;
  if (std::isnan(ideal)) {
    // NaN cannot be cast to an integer, so it gives the zero-volt code, marked overrange.
    result.overrange = true;
  } else if (ideal < static_cast<double>(low)) {
    n = low;
    result.overrange = true;
  } else if (ideal > static_cast<double>(high)) {
    n = high;
    result.overrange = true;
  } else {
    n = static_cast<std::int64_t>(ideal);
  }
  result.code = static_cast<std::uint32_t>(n + offset) & mask_;
  return result;
}

std::int32_t AdcConverter::signedCode(std::uint32_t code) const {
  const std::uint32_t sign = std::uint32_t{1} << (bits_ - 1);
  const std::uint32_t value = code & mask_;
  // Sign extension: with 8 bits, 0xFF ^ 0x80 is 0x7F, and subtracting 0x80 gives -1.
  return static_cast<std::int32_t>((value ^ sign) - sign);
}

}  // namespace sim
