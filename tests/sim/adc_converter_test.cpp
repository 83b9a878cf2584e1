// The ideal converter of the firmware stand-ins: codes of each format,
// rounding, clipping with the over-range flag, and reading codes back signed.

#include "sim/AdcConverter.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using sim::AdcConverter;
using sim::CodeFormat;

// Each row is checked for both the code and the flag, since clipping has to show in both: 13 V on
// a 12 V reference gives the same code as 12 V, 32767, and only the flag tells them apart. The NaN
// row pins code 0 with the flag set; a NaN has no nearest code, and C++ leaves its conversion to
// an integer undefined.
TEST(AdcConverter, CodesOfEachFormat) {
  struct Case {
    unsigned bits;
    double reference;
    CodeFormat format;
    double volts;
    std::uint32_t code;
    bool overrange;
  };
  // The reference falls on the top code, so a step is 12 / 32767 and not 12 / 32768. Minus full
  // scale is then one code above the lowest: -10 V at 20 bits is -524287, or 0x80001.
  const double lsb16 = 12.0 / 32767;
  const std::vector<Case> cases{
      {16, 12.0, CodeFormat::twos_complement, 0.0, 0, false},
      {16, 12.0, CodeFormat::twos_complement, 12.0, 32767, false},
      {16, 12.0, CodeFormat::twos_complement, -lsb16, 65535, false},
      {16, 12.0, CodeFormat::twos_complement, 2.4 * lsb16, 2, false},  // nearest code
      {16, 12.0, CodeFormat::twos_complement, 2.6 * lsb16, 3, false},
      {16, 12.0, CodeFormat::twos_complement, 13.0, 32767, true},
      {16, 12.0, CodeFormat::twos_complement, -13.0, 32768, true},
      {16, 12.0, CodeFormat::twos_complement, std::nan(""), 0, true},
      {20, 10.0, CodeFormat::twos_complement, -10.0, 0x80001, false},
      {20, 10.0, CodeFormat::offset_binary, 0.0, 0x80000, false},
      {20, 10.0, CodeFormat::offset_binary, -20.0, 0, true},
      {20, 10.0, CodeFormat::offset_binary, 20.0, 0xFFFFF, true},
      {16, 5.0, CodeFormat::straight_binary, 5.0, 65535, false},
      {16, 5.0, CodeFormat::straight_binary, 2.5, 32768, false},  // 32767.5 rounds away from zero
      {16, 5.0, CodeFormat::straight_binary, -0.1, 0, true},
  };
  for (const Case& c : cases) {
    const AdcConverter converter(c.bits, c.reference, c.format);
    const sim::Conversion result = converter.convert(c.volts);
    EXPECT_EQ(result.code, c.code) << c.bits << " bits, " << c.volts << " V";
    EXPECT_EQ(result.overrange, c.overrange) << c.bits << " bits, " << c.volts << " V";
  }
}

TEST(AdcConverter, SignedCodesAndLimits) {
  const AdcConverter narrow(16, 12.0, CodeFormat::twos_complement);
  // Codes from half the range up stand for negatives: 65535 - 65536 = -1 and 32768 - 65536 =
  // -32768, while 32767 stays as it is.
  EXPECT_EQ(narrow.signedCode(65535), -1);
  EXPECT_EQ(narrow.signedCode(32768), -32768);
  EXPECT_EQ(narrow.signedCode(32767), 32767);
  EXPECT_EQ(narrow.maxSignedCode(), 32767);
  const AdcConverter wide(24, 1.0, CodeFormat::twos_complement);
  EXPECT_EQ(wide.maxUnsignedCode(), 0xFFFFFFu);
  EXPECT_EQ(wide.signedCode(wide.convert(-1.0).code), -8388607);
  // At 32 bits the limits fill the whole word, where a mask made by shifting a 32-bit 1 by the
  // width would be undefined.
  const AdcConverter full(32, 1.0, CodeFormat::twos_complement);
  EXPECT_EQ(full.maxUnsignedCode(), 0xFFFFFFFFu);
  EXPECT_EQ(full.convert(-2.0).code, 0x80000000u);
  EXPECT_TRUE(full.convert(-2.0).overrange);
}

}  // namespace
