#include "sim/DACChips.h"

#include "sim/AnalogWorld.h"

namespace sim {

bool AD5696Chip::write(const std::uint8_t* data, std::size_t length, bool) {
  if (length != 3) return length == 0;
  std::lock_guard<std::mutex> lock(mutex_);
  if ((data[0] >> 4) != 3) return true;  // other commands are acknowledged and ignored
  const std::uint16_t value = static_cast<std::uint16_t>(data[1] << 8 | data[2]);
  for (unsigned dac = 0; dac < 4; ++dac) {
    if (!(data[0] & (1u << dac))) continue;
    codes_[dac] = value;
    if (world_) world_->drive(name_ + "/out" + std::to_string(dac), codeVolts(value));
  }
  return true;
}

bool AD5696Chip::read(std::uint8_t* data, std::size_t length, bool) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (std::size_t i = 0; i < length; ++i) data[i] = static_cast<std::uint8_t>(codes_[(i / 2) % 4] >> (i % 2 ? 0 : 8));
  return true;
}

std::uint16_t AD5696Chip::code(unsigned dac) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return dac < 4 ? codes_[dac] : 0;
}

double AD5696Chip::volts(unsigned dac) const { return codeVolts(code(dac)); }

}  // namespace sim
