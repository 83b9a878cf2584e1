#include "sim/ClockChips.h"

namespace sim {

namespace {

// The divider of a multisynth from its eight registers: (P1 + 512 + P2 / P3) / 128.
double multisynth_ratio(const std::vector<std::uint8_t>& r, std::size_t base) {
  const double p3 = double(unsigned(r[base]) << 8 | r[base + 1]);
  const double p1 = double((unsigned(r[base + 2]) & 0x03) << 16 | unsigned(r[base + 3]) << 8 | r[base + 4]);
  const double p2 = double((unsigned(r[base + 5]) & 0x0F) << 16 | unsigned(r[base + 6]) << 8 | r[base + 7]);
  return (p1 + 512 + (p3 > 0 ? p2 / p3 : 0)) / 128;
}

}  // namespace

double SI5351Chip::pllaHz() const { return kCrystalHz * multisynth_ratio(contents(), 26); }

double SI5351Chip::clk0Hz() const {
  const auto r = contents();
  if ((r[16] & 0x80) != 0 || (r[3] & 0x01) != 0) return 0;
  const double divider = multisynth_ratio(r, 42);
  const double output_divider = double(1u << ((r[44] >> 4) & 0x07));
  return divider > 0 ? pllaHz() / (divider * output_divider) : 0;
}

bool TAS2505Chip::write(const std::uint8_t* data, std::size_t length, bool) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (length == 0) return true;
  pointer_ = data[0] & 0x7F;
  for (std::size_t i = 1; i < length; ++i, pointer_ = (pointer_ + 1) & 0x7F) {
    const std::uint8_t value = data[i];
    if (pointer_ == 0) {
      page_ = value;
      continue;
    }
    if (page_ == 0 && pointer_ == 1 && (value & 0x01)) {
      // Software reset: every register back to zero, page 0; the bit clears itself.
      pages_.clear();
      page_ = 0;
      ++resets_;
      continue;
    }
    auto& regs = pages_[page_];
    if (regs.empty()) regs.assign(128, 0);
    regs[pointer_] = value;
  }
  return true;
}

bool TAS2505Chip::read(std::uint8_t* data, std::size_t length, bool) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (std::size_t i = 0; i < length; ++i, pointer_ = (pointer_ + 1) & 0x7F) {
    if (pointer_ == 0) {
      data[i] = page_;
      continue;
    }
    auto it = pages_.find(page_);
    data[i] = it == pages_.end() ? 0 : it->second[pointer_];
  }
  return true;
}

std::uint8_t TAS2505Chip::page() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return page_;
}

std::uint8_t TAS2505Chip::reg(std::uint8_t page, std::uint8_t index) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (index == 0) return page_;
  auto it = pages_.find(page);
  return it == pages_.end() || index > 127 ? 0 : it->second[index];
}

int TAS2505Chip::resets() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return resets_;
}

bool PCA9634Chip::write(const std::uint8_t* data, std::size_t length, bool stop) {
  ++accesses_;
  return I2CRegisterChip::write(data, length, stop);
}

bool PCA9634Chip::read(std::uint8_t* data, std::size_t length, bool stop) {
  ++accesses_;
  return I2CRegisterChip::read(data, length, stop);
}

}  // namespace sim
