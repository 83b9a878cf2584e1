/*
 * Emulates an eight-pin DAC, ADC and GPIO chip at the level of bus messages. A write keeps its
 * first byte as a pointer and, when three bytes long, can change a register or a DAC code, after
 * which the pin voltages go to the analog world. A read decodes the stored pointer and builds a
 * 16-bit word from registers, codes or input voltages. The bus calls, getters and setters take
 * mutex_ once; helpers ending in Locked expect it held, because a std::mutex must not be locked
 * twice by one thread.
 */
#include "sim/AD5593RChip.h"

#include <algorithm>
#include <cmath>

#include "sim/AnalogWorld.h"

namespace sim {

namespace {

constexpr unsigned kAd5593rSequence = 0x02, kAd5593rControl = 0x03, kAd5593rDacPins = 0x05,
                   kAd5593rGpoPins = 0x08, kAd5593rGpoData = 0x09, kAd5593rGpiPins = 0x0A,
                   kAd5593rReference = 0x0B, kAd5593rReset = 0x0F;

bool ad5593r_bit(std::uint16_t word, unsigned bit) { return (word >> bit) & 1u; }

}  // namespace

AD5593RChip::AD5593RChip(AnalogWorld* world, std::string name) : world_(world), name_(std::move(name)) {}

double AD5593RChip::referenceLocked() const {
  return ad5593r_bit(registers_[kAd5593rReference], 9) ? 2.5 : external_reference_;
}

double AD5593RChip::dacFullScale() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return referenceLocked() * (ad5593r_bit(registers_[kAd5593rControl], 4) ? 2 : 1);
}

double AD5593RChip::adcFullScale() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return referenceLocked() * (ad5593r_bit(registers_[kAd5593rControl], 5) ? 2 : 1);
}

bool AD5593RChip::drivesLocked(unsigned pin) const {
  return ad5593r_bit(registers_[kAd5593rDacPins], pin) || ad5593r_bit(registers_[kAd5593rGpoPins], pin);
}

double AD5593RChip::outputLocked(unsigned pin) const {
  // The DAC bit wins when both pin registers name the pin. Code 2048 at a full scale of 2.5 V
  // gives 2048 * 2.5 / 4095, about 1.25 V.
  if (ad5593r_bit(registers_[kAd5593rDacPins], pin)) {
    const double full_scale = referenceLocked() * (ad5593r_bit(registers_[kAd5593rControl], 4) ? 2 : 1);
    return codes_[pin] * full_scale / 4095.0;
  }
  if (ad5593r_bit(registers_[kAd5593rGpoPins], pin))
    return ad5593r_bit(registers_[kAd5593rGpoData], pin) ? kSupplyVolts : 0.0;
  return 0.0;
}

double AD5593RChip::inputLocked(unsigned pin) const {
  if (!world_) return inputs_[pin];
  return world_->input(name_ + "/in" + std::to_string(pin), inputs_[pin]);
}

void AD5593RChip::publishLocked() {
  if (!world_) return;
  for (unsigned pin = 0; pin < 8; ++pin) {
    const std::string output = name_ + "/out" + std::to_string(pin);
    if (drivesLocked(pin)) {
      world_->drive(output, outputLocked(pin));
    } else {
      // Removing the source keeps a released pin from leaving its last voltage on the inputs wired
      // to it.
      world_->setSource(output, nullptr);
    }
  }
}

void AD5593RChip::resetLocked() {
  // external_reference_ and inputs_ stay, since they are set from outside and not by bus writes.
  registers_.fill(0);
  codes_.fill(0);
  pointer_ = 0;
}

bool AD5593RChip::write(const std::uint8_t* data, std::size_t length, bool) {
  if (length == 0) return true;
  std::lock_guard<std::mutex> lock(mutex_);
  pointer_ = data[0];
  if (length != 3) return true;  // a pointer for the next read
  const std::uint16_t word = static_cast<std::uint16_t>(data[1] << 8 | data[2]);
  // The high nibble is the mode, the low one a register or pin: bytes 05 00 01 make pin 0 a DAC
  // output, and 10 08 00 set its code to 2048.
  const unsigned mode = data[0] >> 4;
  if (mode == 0) {
    const unsigned index = data[0] & 0x0F;
    if (index == kAd5593rReset) {
      if (word == 0x0DAC) resetLocked();
    } else {
      registers_[index] = word;
    }
  } else if (mode == 1) {
    codes_[data[0] & 0x07] = word & 0x0FFF;
  }
  publishLocked();
  return true;
}

bool AD5593RChip::read(std::uint8_t* data, std::size_t length, bool) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::uint16_t word = 0;
  const unsigned mode = pointer_ >> 4;
  if (pointer_ == 0x40) {
    const std::uint16_t sequence = registers_[kAd5593rSequence] & 0xFF;
    // __builtin_ctz is undefined for 0, so an empty sequence reads as 0. Otherwise the lowest set
    // bit picks the pin: 0x0C reads pin 2.
    if (sequence) {
      const unsigned pin = static_cast<unsigned>(__builtin_ctz(sequence));
      const double full_scale = referenceLocked() * (ad5593r_bit(registers_[kAd5593rControl], 5) ? 2 : 1);
      // The clamp keeps the code out of the pin bits. On pin 3, 1.25 V of 2.5 V gives 2047.5,
      // rounded to 2048, and the word 0x3800.
      const double code = std::clamp(std::round(inputLocked(pin) / full_scale * 4095.0), 0.0, 4095.0);
      word = static_cast<std::uint16_t>(pin << 12 | static_cast<unsigned>(code));
    }
  } else if (mode == 5) {
    const unsigned pin = pointer_ & 0x07;
    word = static_cast<std::uint16_t>(0x8000 | pin << 12 | codes_[pin]);
  } else if (pointer_ == 0x60) {
    for (unsigned pin = 0; pin < 8; ++pin)
      if (ad5593r_bit(registers_[kAd5593rGpiPins], pin) && inputLocked(pin) > kSupplyVolts / 2) word |= 1u << pin;
  } else if (mode == 7) {
    word = registers_[pointer_ & 0x0F];
  }
  // The high byte goes first, and a read longer than two bytes repeats the word.
  for (std::size_t i = 0; i < length; ++i) data[i] = static_cast<std::uint8_t>(i % 2 ? word & 0xFF : word >> 8);
  return true;
}

std::uint16_t AD5593RChip::reg(unsigned index) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return index < registers_.size() ? registers_[index] : 0;
}

std::uint16_t AD5593RChip::dacCode(unsigned pin) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return pin < 8 ? codes_[pin] : 0;
}

double AD5593RChip::outputVolts(unsigned pin) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return pin < 8 ? outputLocked(pin) : 0.0;
}

void AD5593RChip::setInput(unsigned pin, double volts) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (pin < 8) inputs_[pin] = volts;
}

void AD5593RChip::setExternalReference(double volts) {
  std::lock_guard<std::mutex> lock(mutex_);
  external_reference_ = volts;
  // DAC outputs scale with the reference, so driven pins need new voltages at once.
  publishLocked();
}

}  // namespace sim
