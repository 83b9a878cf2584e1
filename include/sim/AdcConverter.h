#pragma once
// An ideal converter for the firmware stand-ins: a voltage (sampled from the
// analog world) becomes the raw code that the real converter would deliver,
// of a given resolution, reference and code format, rounded to the nearest
// code and clipped at the ends of the range with an over-range flag. A value
// that is not a number gives the code of 0 V, flagged.

#include <cstdint>

namespace sim {

enum class CodeFormat {
  twos_complement,  // bipolar, -reference .. +reference around code 0
  offset_binary,    // bipolar, 0 V at the middle code
  straight_binary,  // unipolar, 0 .. reference
};

struct Conversion {
  std::uint32_t code = 0;  // within the resolution's bits
  bool overrange = false;
};

class AdcConverter {
 public:
  // `reference`: the voltage of the largest positive code (maxSignedCode in
  // the bipolar formats, maxUnsignedCode in straight binary).
  AdcConverter(std::uint32_t bits, double reference, CodeFormat format);

  Conversion convert(double volts) const;
  // The code as the program's two's complement reading takes it: sign
  // extended from the resolution's top bit.
  std::int32_t signedCode(std::uint32_t code) const;

  std::uint32_t bits() const { return bits_; }
  std::uint32_t maxUnsignedCode() const { return mask_; }
  std::int64_t maxSignedCode() const { return max_signed_; }

 private:
  std::uint32_t bits_;
  double reference_;
  CodeFormat format_;
  std::uint32_t mask_;
  std::int64_t max_signed_;
};

}  // namespace sim
