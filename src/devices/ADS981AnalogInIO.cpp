#include "devices/ADS981AnalogInIO.h"

#include "core/member.h"

namespace {

VTree ads981_defaults(const VTree& tree) {
  return VTree()
      .set("detail", "18-bit ADC with integrated analog front-end.")
      .set("resolution/value", "18")
      .merge(tree);
}

}  // namespace

ADS981AnalogInIO::ADS981AnalogInIO(const VTree& tree)
    : AnalogInIO(ads981_defaults(tree)),
      vref_(member::tree(this, "vref_", nullptr, "Internal reference")
                .set("value", "4.096")
                .set("readonly", "true")
                .set("hidden", "true")),
      range_(member::tree(this, "range_", nullptr, "Range select register")
                 .set("value", "6")
                 .set("readonly", "true")
                 .set("hidden", "true")) {}

ADS981AnalogInIO::~ADS981AnalogInIO() = default;

AnalogInIO::RawTransfer ADS981AnalogInIO::getRawTransferFunction() const {
  const double span = range_.value.get() * vref_.value.get();
  const std::uint32_t bits = resolution.value.get();
  // 0 for 32 bits or more: then no code lies below n.
  const std::uint64_t n = bits >= 32 ? 0 : std::uint64_t{1} << bits;
  const double step = n ? span / static_cast<double>(n) : 0.0;
  return [span, n, step](std::int32_t word) {
    const auto c = static_cast<std::uint32_t>(word);
    if (c >= n) return 0.0;
    return static_cast<double>(c) * step - span / 2.0;
  };
}
