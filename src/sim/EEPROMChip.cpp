/*
 * Simulates an EEPROM with page writes, a busy time after them and optional backing by a file.
 * write() sets the address pointer from two bytes and stores what follows in one page; read()
 * continues from that pointer, and both refuse while a write cycle runs. bytes(), setBytes(),
 * corrupt() and wear() reach the cells directly, without the pointer or the busy time. One mutex
 * guards the state.
 */
#include "sim/EEPROMChip.h"

#include <fstream>

namespace sim {

EEPROMChip::EEPROMChip(std::string file) : memory_(kSize, 0xFF), worn_(kSize, false), file_(std::move(file)) {
  if (file_.empty()) return;
  std::ifstream in(file_, std::ios::binary);
  if (in) in.read(reinterpret_cast<char*>(memory_.data()), static_cast<std::streamsize>(kSize));
  // A new or short file is laid out whole, so that later writes land in place.
  std::ofstream out(file_, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(memory_.data()), static_cast<std::streamsize>(kSize));
}

bool EEPROMChip::busy() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::chrono::steady_clock::now() < busy_until_;
}

bool EEPROMChip::write(const std::uint8_t* data, std::size_t length, bool) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (std::chrono::steady_clock::now() < busy_until_) return false;  // in its write cycle: NACK
  // An empty write is acknowledged, so it can be used to poll for the end of the cycle; a lone
  // address byte is refused.
  if (length < 2) return length == 0;
  pointer_ = (std::size_t(data[0]) << 8 | data[1]) % kSize;
  // Just the address: it sets up a following read and starts no write cycle.
  if (length == 2) return true;
  const std::size_t page = pointer_ - pointer_ % kPage;
  std::size_t offset = pointer_ % kPage;
  for (std::size_t i = 2; i < length; ++i) {
    const std::size_t at = page + offset;
    // A worn cell keeps its old value, and the write still reports success.
    if (!worn_[at]) memory_[at] = data[i];
    // Wraps inside the page: from the last offset, three bytes land on the last, first and second
    // cell of the same page.
    offset = (offset + 1) % kPage;
  }
  pointer_ = page + offset;
  save(page, kPage);
  busy_until_ = std::chrono::steady_clock::now() + kWriteCycle;
  return true;
}

bool EEPROMChip::read(std::uint8_t* data, std::size_t length, bool) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (std::chrono::steady_clock::now() < busy_until_) return false;
  for (std::size_t i = 0; i < length; ++i) {
    data[i] = memory_[pointer_];
    // Reads run across pages and wrap at the end of the memory instead.
    pointer_ = (pointer_ + 1) % kSize;
  }
  return true;
}

std::vector<std::uint8_t> EEPROMChip::bytes(std::size_t address, std::size_t length) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < length; ++i) out.push_back(memory_[(address + i) % kSize]);
  return out;
}

void EEPROMChip::setBytes(std::size_t address, const std::vector<std::uint8_t>& values) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (std::size_t i = 0; i < values.size(); ++i) memory_[(address + i) % kSize] = values[i];
  if (address + values.size() <= kSize) save(address, values.size());
}

void EEPROMChip::corrupt(std::size_t address, std::size_t length) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Inverting changes the byte whatever it held, 0x5A to 0xA5, and a second call restores it.
  for (std::size_t i = 0; i < length; ++i) memory_[(address + i) % kSize] ^= 0xFF;
  if (address + length <= kSize) save(address, length);
}

void EEPROMChip::wear(std::size_t address, std::size_t length) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (std::size_t i = 0; i < length; ++i) worn_[(address + i) % kSize] = true;
}

void EEPROMChip::clearWear() {
  std::lock_guard<std::mutex> lock(mutex_);
  worn_.assign(kSize, false);
}

void EEPROMChip::save(std::size_t address, std::size_t length) {
  if (file_.empty()) return;
  // Opened for input as well, because output alone would truncate the file.
  std::fstream out(file_, std::ios::binary | std::ios::in | std::ios::out);
  if (!out) return;
  out.seekp(static_cast<std::streamoff>(address));
  out.write(reinterpret_cast<const char*>(memory_.data() + address), static_cast<std::streamsize>(length));
}

}  // namespace sim
