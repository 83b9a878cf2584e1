#include "devices/AD5696.h"

#include <cmath>

#include "core/NodeFactory.h"
#include "core/member.h"
#include "std/logging.h"

namespace {

NodeFactory::Registration<AD5696> AD5696_registration("ad5696");

// Write and update (command 3) with the DAC select bit of A, B, C or D.
constexpr std::uint8_t kAd5696Commands[] = {0x31, 0x32, 0x34, 0x38};

VTree ad5696_defaults(const VTree& tree) { return VTree().set("detail", "A 4 channel 16-bit DAC.").merge(tree); }

}  // namespace

AD5696::AD5696(const VTree& tree)
    : I2CSlave(ad5696_defaults(tree)),
      channels(VTree(this).set("units", "V").set("value", 0)),
      read_write_test(member::tree(this, "read_write_test", "Read and Write",
                                   "Reads and writes to the AD5696 port expander over I2C.")) {
  for (std::size_t i = 0; i < channels.size(); ++i)
    channels[i].get(EVENT_VALUE_CHANGED).connect([this, i] { writeChannel(i); });
}

AD5696::~AD5696() = default;

std::uint16_t AD5696::code(double volts) {
  const double raw = std::trunc(32768.0 + volts * 3276.8);
  if (raw <= 0) return 0;
  if (raw >= 65535) return 65535;
  return static_cast<std::uint16_t>(raw);
}

bool AD5696::writeCommand(std::uint8_t command, std::uint16_t value) {
  const std::uint8_t bytes[] = {command, static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value & 0xFF)};
  return write(bytes, 3, true);
}

void AD5696::writeChannel(std::size_t index) {
  const double volts = channels[index].value.get();
  if (std::isnan(volts)) {
    LOG("Error: ", channels[index].getPath(), " is not a number; the DAC keeps its output");
    return;
  }
  writeCommand(kAd5696Commands[index], code(volts));
}
