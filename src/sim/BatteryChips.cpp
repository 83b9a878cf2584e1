#include "sim/BatteryChips.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "sim/AnalogWorld.h"
#include "sim/SignalSources.h"

namespace sim {

bool BQ76905Chip::write(const std::uint8_t* data, std::size_t length, bool) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (length == 0) return true;
  pointer_ = data[0];
  for (std::size_t i = 1; i < length; ++i) {
    const std::uint8_t at = static_cast<std::uint8_t>(data[0] + i - 1);
    bytes_[at] = data[i];
    if (at == 0x3F) subcommands_.push_back(static_cast<std::uint16_t>(bytes_[0x3E] | data[i] << 8));
  }
  return true;
}

bool BQ76905Chip::read(std::uint8_t* data, std::size_t length, bool) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (std::size_t i = 0; i < length; ++i) {
    auto it = bytes_.find(static_cast<std::uint8_t>(pointer_ + i));
    data[i] = it == bytes_.end() ? 0 : it->second;
  }
  return true;
}

void BQ76905Chip::setWord(std::uint8_t command, std::uint16_t value) {
  std::lock_guard<std::mutex> lock(mutex_);
  bytes_[command] = static_cast<std::uint8_t>(value);
  bytes_[static_cast<std::uint8_t>(command + 1)] = static_cast<std::uint8_t>(value >> 8);
}

std::uint16_t BQ76905Chip::word(std::uint8_t command) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto low = bytes_.find(command), high = bytes_.find(static_cast<std::uint8_t>(command + 1));
  return static_cast<std::uint16_t>((low == bytes_.end() ? 0 : low->second) |
                                    (high == bytes_.end() ? 0 : high->second) << 8);
}

std::vector<std::uint16_t> BQ76905Chip::subcommands() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return subcommands_;
}

void BQ76905Chip::clearSubcommands() {
  std::lock_guard<std::mutex> lock(mutex_);
  subcommands_.clear();
}

}  // namespace sim

namespace sim {

namespace {

// The gauge's float: exponent biased by 128, then a 24-bit mantissa whose top
// bit is the sign and stands for the hidden leading one.
double gauge_chip_float(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  if (bytes[at] == 0) return 0;
  const std::uint32_t raw = std::uint32_t(bytes[at + 1]) << 16 | std::uint32_t(bytes[at + 2]) << 8 | bytes[at + 3];
  const double magnitude = std::ldexp(double(raw | 0x800000u), int(bytes[at]) - 152);
  return raw & 0x800000u ? -magnitude : magnitude;
}

constexpr std::uint8_t kGaugeChipDefaultCalibration[] = {0x7F, 0x74, 0x1F, 0x21, 0x94, 0x0A, 0x9C, 0x08};

}  // namespace

BQ34Z100Chip::BQ34Z100Chip(AnalogWorld* world, std::string name) : world_(world), name_(std::move(name)) {
  for (std::uint8_t subclass : {48, 64, 68, 82, 104}) flash_[subclass].assign(32, 0);
  auto& calibration = flash_[104];
  // The default gain and delta, and the default voltage divider.
  std::copy(std::begin(kGaugeChipDefaultCalibration), std::end(kGaugeChipDefaultCalibration), calibration.begin());
  calibration[14] = 5000 >> 8;
  calibration[15] = 5000 & 0xFF;
  sense_gain_ = gauge_chip_float(calibration, 0);
}

double BQ34Z100Chip::noise(double sigma) {
  if (sigma <= 0) return 0;
  return NoiseSource(0.0, sigma, 0x6A09E667).sample(++reads_);
}

std::uint16_t BQ34Z100Chip::standard(std::uint8_t command) {
  const auto& cal = flash_.at(104);
  switch (command) {
    case 0x08: {
      const double divider = double(cal[14] << 8 | cal[15]);
      const double source = world_ ? world_->input(name_ + "/voltage", millivolts_) : millivolts_;
      const double reported = std::round((source + noise(voltage_noise_)) * divider / 5000.0);
      return static_cast<std::uint16_t>(reported < 0 ? 0 : reported > 65535 ? 65535 : reported);
    }
    case 0x10: {
      const double source = world_ ? world_->input(name_ + "/current", milliamps_) : milliamps_;
      const double gain = gauge_chip_float(cal, 0);
      double reported = sense_gain_ != 0 ? std::round((source + noise(current_noise_)) * gain / sense_gain_) : 0.0;
      reported = reported < -32768 ? -32768 : reported > 32767 ? 32767 : reported;
      return static_cast<std::uint16_t>(static_cast<std::int16_t>(reported));
    }
    case 0x00:
      return control_answer_;
    default:
      return 0;
  }
}

void BQ34Z100Chip::control(std::uint16_t code) {
  controls_.push_back(code);
  last_control_ = code;
  switch (code) {
    case 0x0000: {
      std::uint16_t status = sealed_ ? 0x6000 : 0x0000;
      if (cal_mode_) status |= 0x1000;
      if (cca_reads_ > 0) --cca_reads_, status |= 0x0800;
      if (bca_reads_ > 0) --bca_reads_, status |= 0x0400;
      control_answer_ = status;
      return;
    }
    case 0x002D:
      cal_enabled_ = true;
      break;
    case 0x0081:
      cal_mode_ = cal_enabled_;
      break;
    case 0x0080:
      cal_mode_ = cal_enabled_ = false;
      break;
    case 0x000A:
      if (cal_mode_) cca_reads_ = kBusyReads;
      break;
    case 0x0009:
      if (cal_mode_) bca_reads_ = kBusyReads;
      break;
    case 0x0041:  // RESET: the checked block goes to flash, the gauge seals
      if (!pending_.empty()) flash_[pending_subclass_] = pending_;
      pending_.clear();
      sealed_ = true;
      cal_mode_ = cal_enabled_ = false;
      cca_reads_ = bca_reads_ = 0;
      break;
    default:
      break;
  }
  control_answer_ = 0;
}

bool BQ34Z100Chip::write(const std::uint8_t* data, std::size_t length, bool) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (length == 0) return true;
  pointer_ = data[0];
  if (length == 1) return true;
  const std::uint8_t at = data[0];
  if (at == 0x00 && length == 3) {
    // The key comes as two control writes; any other word is a subcommand.
    key_bytes_.push_back(data[1]);
    key_bytes_.push_back(data[2]);
    if (key_bytes_.size() > 4) key_bytes_.erase(key_bytes_.begin(), key_bytes_.begin() + 2);
    const std::uint32_t key = key_bytes_.size() == 4 ? std::uint32_t(key_bytes_[0]) << 24 |
                                                           std::uint32_t(key_bytes_[1]) << 16 |
                                                           std::uint32_t(key_bytes_[2]) << 8 | key_bytes_[3]
                                                     : 0;
    if (key == kDefaultKey) {
      sealed_ = false;
      key_bytes_.clear();
      return true;
    }
    control(static_cast<std::uint16_t>(data[1] | data[2] << 8));
    return true;
  }
  if (at == 0x3E && length == 2) {
    subclass_ = data[1];
    return true;
  }
  if (at == 0x3F && length == 2) {
    auto it = flash_.find(subclass_);
    if (it == flash_.end() || data[1] != 0) return false;
    buffer_ = it->second;
    return true;
  }
  if (at == 0x60 && length == 2) {
    unsigned sum = 0;
    for (std::uint8_t byte : buffer_) sum += byte;
    if (sealed_ || data[1] != static_cast<std::uint8_t>(255 - sum % 256)) return false;
    pending_ = buffer_;
    pending_subclass_ = subclass_;
    return true;
  }
  if (at >= 0x40 && at < 0x60) {
    for (std::size_t i = 1; i < length && at + i - 1 < 0x60; ++i) buffer_[at - 0x40 + i - 1] = data[i];
    return true;
  }
  return true;  // 0x61 and the rest
}

bool BQ34Z100Chip::read(std::uint8_t* data, std::size_t length, bool) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (pointer_ >= 0x40 && pointer_ < 0x60) {
    for (std::size_t i = 0; i < length; ++i) data[i] = pointer_ - 0x40 + i < 32 ? buffer_[pointer_ - 0x40 + i] : 0;
    return true;
  }
  const std::uint16_t word = standard(pointer_);
  for (std::size_t i = 0; i < length; ++i) data[i] = i == 0 ? word & 0xFF : i == 1 ? word >> 8 : 0;
  return true;
}

void BQ34Z100Chip::setVoltage(double millivolts) {
  std::lock_guard<std::mutex> lock(mutex_);
  millivolts_ = millivolts;
}

void BQ34Z100Chip::setCurrent(double milliamps) {
  std::lock_guard<std::mutex> lock(mutex_);
  milliamps_ = milliamps;
}

void BQ34Z100Chip::setNoise(double millivolts, double milliamps) {
  std::lock_guard<std::mutex> lock(mutex_);
  voltage_noise_ = millivolts;
  current_noise_ = milliamps;
}

void BQ34Z100Chip::setSenseGain(double gain) {
  std::lock_guard<std::mutex> lock(mutex_);
  sense_gain_ = gain;
}

std::vector<std::uint8_t> BQ34Z100Chip::block(std::uint8_t subclass) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = flash_.find(subclass);
  return it == flash_.end() ? std::vector<std::uint8_t>() : it->second;
}

void BQ34Z100Chip::setBlock(std::uint8_t subclass, const std::vector<std::uint8_t>& bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto& block = flash_[subclass];
  block = bytes;
  block.resize(32, 0);
}

bool BQ34Z100Chip::sealed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sealed_;
}

std::vector<std::uint16_t> BQ34Z100Chip::controls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return controls_;
}

}  // namespace sim
