/*
 * Converts between volts and 16-bit codes for an output whose span runs from min_output to
 * max_output. voltageToCode applies the calibration and updateReadback undoes it; both first ask
 * spanUsable, because the formulas divide by the width of the span or by its upper end.
 */
#include "devices/LTC2666.h"

#include <cmath>

#include "core/member.h"
#include "std/logging.h"

namespace {

VTree ltc2666_defaults(const VTree& tree) {
  return VTree()
      .set("icon", "comparison")
      .set("detail", "Octal 16-Bit \u00b110V VOUT SoftSpan DACs")
      .set("raw_gain/value", "0.00015259021896696422")
      .merge(tree);
}

VTree ltc2666_info(Vertex* owner, const char* name, const char* label, const char* detail, const char* value) {
  return member::tree(owner, name, label, detail).set("value", value).set("readonly", "true").set("hidden", "true");
}

}  // namespace

LTC2666::LTC2666(const VTree& tree)
    : AnalogOutIO(ltc2666_defaults(tree)),
      command_codes(ltc2666_info(this, "command_codes", "Command Code", "The 4-bit command, C3-C0", "0")),
      address(ltc2666_info(this, "address", "Address", "the 4-bit DAC address, A3-A0", "0")),
      data(ltc2666_info(this, "data", "Data", "data format include MSB + LSB send to under PRU", "0")),
      max_output(ltc2666_info(this, "max_output", "Max Output", nullptr, "10")),
      min_output(ltc2666_info(this, "min_output", "Min Output", nullptr, "-10")) {}

LTC2666::~LTC2666() = default;

void LTC2666::started() {
  AnalogOutIO::started();
  // A new span is reported again when it has no codes either.
  for (IO<signed char>* end : {&max_output, &min_output})
    end->get(EVENT_VALUE_CHANGED).connect([this] { span_reported_.store(false); });
}

bool LTC2666::spanUsable() const {
  const int max = max_output.value.get();
  const int min = min_output.value.get();
  if (max != min && max != 0) return true;
  // The flag limits the log to one line until either end of the span changes.
  if (!span_reported_.exchange(true))
    LOG("Error: ", getPath(), " output span ", min, " V to ", max, " V has no converter codes");
  return false;
}

std::int16_t LTC2666::voltageToCode(double volts) const {
  const double gain = raw_gain.value.get();
  // Written as a negation so that a gain that is not a number is refused as well.
  if (!(gain > 0)) return 0;
  if (!spanUsable()) return 0;
  const double max = max_output.value.get();
  const double min = min_output.value.get();
  const double v = calibration_offset.value.get() + volts * calibration_gain.value.get();
  // With a span of -10 to 10 and the default raw_gain, uncalibrated 5 V gives 15 * 10 / (20 *
  // 0.00015259), about 49151.25, which rounds to 49151.
  const double x = (v - min) * max / ((max - min) * gain);
  if (std::isnan(x)) return 0;
  const double floor_x = std::floor(x);
  const double rounded = x >= floor_x + 0.5 ? std::ceil(x) : floor_x;
  // Voltages outside the span stick at the end codes: 12 V gives 65535.
  const double code = std::clamp(rounded, 0.0, 65535.0);
  // Going through the unsigned type keeps the bit pattern, so 65535 is returned as -1.
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(code));
}

void LTC2666::updateReadback() {
  if (!spanUsable()) return;
  std::uint16_t code = 0;
  // On a failed read the last readback value stays.
  if (!readReadbackCode(code)) return;
  const double max = max_output.value.get();
  const double min = min_output.value.get();
  // The inverse of voltageToCode: code 49151 on the same span comes back as about 4.9999 V.
  const double volts =
      (code * raw_gain.value.get() * (max - min) / max + min - calibration_offset.value.get()) /
      calibration_gain.value.get();
  readback.value.setAlways(volts);
}
