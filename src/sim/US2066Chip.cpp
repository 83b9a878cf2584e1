/*
 * Emulates a character display controller behind its I2C byte stream. write() splits a transfer
 * into command and data bytes; commands change modes and the address, while data fills the display
 * memory that rows() turns into text. Modes persist between transfers, and one mutex covers each
 * transfer and each query.
 */
#include "sim/US2066Chip.h"

#include <algorithm>

namespace sim {

US2066Chip::US2066Chip() : memory_(0x80, ' ') {}

bool US2066Chip::write(const std::uint8_t* bytes, std::size_t length, bool) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::size_t i = 0;
  while (i < length) {
    const std::uint8_t control = bytes[i++];
    // With bit 7 set, one byte follows and then another control byte; without it, the rest of the
    // transfer is of one kind. So 80 01 40 41 is the command 01 followed by the data byte 'A'.
    const bool one = (control & 0x80) != 0;
    const bool is_data = (control & 0x40) != 0;
    // A control byte alone (the self-test's probe) carries nothing.
    for (; i < length; ++i) {
      if (is_data) {
        data(bytes[i]);
      } else {
        command(bytes[i]);
      }
      if (one) {
        ++i;
        break;
      }
    }
  }
  return true;
}

bool US2066Chip::read(std::uint8_t* bytes, std::size_t length, bool) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (std::size_t i = 0; i < length; ++i) bytes[i] = address_;
  return true;
}

void US2066Chip::command(std::uint8_t byte) {
  // The value of a two-byte command is swallowed before any decoding, or a value of 0x01 would
  // clear the screen.
  if (value_for_ >= 0) {
    value_for_ = -1;
    return;
  }
  if (oled_commands_ && (byte == 0x81 || byte == 0xD5 || byte == 0xD9 || byte == 0xDA || byte == 0xDB || byte == 0xDC)) {
    value_for_ = byte;
    return;
  }
  // Tested after the OLED commands because the codes overlap: 0x81 sets address 1 only while those
  // are off.
  if (byte & 0x80) {
    address_ = byte & 0x7F;
    return;
  }
  // 0x2A turns the extended set on and 0x28 turns it off.
  if ((byte & 0xE0) == 0x20) {  // function set: bit 1 is RE
    extended_ = (byte & 0x02) != 0;
    return;
  }
  if (extended_) {
    if (byte == 0x79 || byte == 0x78) oled_commands_ = byte == 0x79;
    // The parameter of these commands arrives as a data byte, so data() must discard the next one
    // instead of showing it.
    if (byte == 0x71 || byte == 0x72) data_parameter_ = true;
    if ((byte & 0xF8) == 0x08) four_lines_ = (byte & 0x01) != 0;
    if ((byte & 0xFC) == 0x04) upside_down_ = (byte & 0x03) == 0x01;
    return;
  }
  if (byte == 0x01) {
    std::fill(memory_.begin(), memory_.end(), ' ');
    address_ = 0;
    ++clears_;
  } else if ((byte & 0xF8) == 0x08) {
    display_on_ = (byte & 0x04) != 0;
  }
}

void US2066Chip::data(std::uint8_t byte) {
  if (data_parameter_) {
    data_parameter_ = false;
    return;
  }
  memory_[address_] = byte;
  // The address wraps from 0x7F to 0, so it always stays inside the 0x80 bytes of memory.
  address_ = (address_ + 1) & 0x7F;
}

std::vector<std::string> US2066Chip::rows() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> out;
  const std::vector<std::uint8_t> starts =
      four_lines_ ? std::vector<std::uint8_t>{0x00, 0x20, 0x40, 0x60} : std::vector<std::uint8_t>{0x00, 0x40};
  for (std::uint8_t start : starts) {
    std::string row(memory_.begin() + start, memory_.begin() + start + kColumns);
    // For a blank row the search gives npos, and adding 1 wraps to 0, so the whole row is erased.
    row.erase(row.find_last_not_of(' ') + 1);
    out.push_back(row);
  }
  return out;
}

bool US2066Chip::displayOn() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return display_on_;
}

bool US2066Chip::fourLines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return four_lines_;
}

bool US2066Chip::upsideDown() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return upside_down_;
}

std::uint8_t US2066Chip::address() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return address_;
}

unsigned US2066Chip::clears() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return clears_;
}

}  // namespace sim
