#include "devices/AD7606AnalogInIO.h"

namespace {

VTree ad7606_defaults(const VTree& tree) {
  return VTree()
      .set("label", "AD7606")
      .set("detail", "16-bit ADC with Bipolar Input, Simultaneous Sampling ADC")
      .set("resolution/value", "16")
      .set("voltage_max/value", "5")
      .merge(tree);
}

}  // namespace

AD7606AnalogInIO::AD7606AnalogInIO(const VTree& tree) : AnalogInIO(ad7606_defaults(tree)) {}

AD7606AnalogInIO::~AD7606AnalogInIO() = default;

AnalogInIO::RawTransfer AD7606AnalogInIO::getRawTransferFunction() const {
  const std::uint32_t bits = resolution.value.get();
  // 0 for a shift of 32 or more, as the converter's code range has it.
  const std::uint32_t divisor = bits - 1u >= 32u ? 0u : std::uint32_t{1} << (bits - 1u);
  const double reference = voltage_max.value.get();
  return [divisor, reference](std::int32_t code) {
    const auto c = static_cast<std::int16_t>(static_cast<std::uint16_t>(code));
    return static_cast<double>(c) * reference / static_cast<double>(divisor);
  };
}
