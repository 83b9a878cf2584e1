/*
 * Decodes the serial traffic of an LCD panel from level changes on GPIO lines. onLine collects
 * bits into bytes, and onByte treats each byte as a command, a parameter or half a pixel, filling
 * a 16-bit frame and a log of commands. writeSnapshot turns the frame into a picture file. The
 * listener and the public accessors take the mutex; resetState and onByte expect it to be held
 * already.
 */
#include "sim/LcdPanel.h"

#include <cstdio>
#include <fstream>

#include "sim/GpioBank.h"

namespace sim {

namespace {

// A long `make run` redraws its lines for hours; the stream keeps the newest.
constexpr std::size_t kLcdMaxCommands = 1u << 16;

}  // namespace

LcdPanel::LcdPanel(std::shared_ptr<GpioBank> bank, Lines lines)
    : bank_(std::move(bank)), lines_(lines), frame_(kWidth * kHeight, 0) {
  // The lines as they are now: at power-on all low, so the panel is held in
  // reset until its line goes high.
  chip_select_ = bank_->level(lines_.chip_select);
  data_command_ = bank_->level(lines_.data_command);
  clock_ = bank_->level(lines_.clock);
  data_ = bank_->level(lines_.data);
  reset_ = bank_->level(lines_.reset);
  // Registered last, since a level change may call onLine as soon as the bank knows the listener.
  listener_ = bank_->addListener([this](unsigned line, bool level) { onLine(line, level); });
}

LcdPanel::LcdPanel(std::shared_ptr<GpioBank> bank) : LcdPanel(std::move(bank), Lines{}) {}

// The listener captures this, so it must be gone before the members are.
LcdPanel::~LcdPanel() { bank_->removeListener(listener_); }

// Shared by the reset line and command 0x01. The frame and the command log survive a reset.
void LcdPanel::resetState() {
  writing_memory_ = false;
  column_start_ = 0, column_end_ = kWidth - 1, row_start_ = 0, row_end_ = kHeight - 1;
  column_ = 0, row_ = 0;
  high_byte_pending_ = false;
  memory_access_ = 0, pixel_format_ = 0x66;
  inverted_ = false, display_on_ = false, sleeping_ = true;
  ++resets_;
}

void LcdPanel::onLine(unsigned line, bool level) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (line == lines_.reset) {
    // Only the falling edge resets, so resets_ goes up once however long the line stays low.
    if (reset_ && !level) resetState();
    reset_ = level;
    bits_ = 0;
  } else if (line == lines_.chip_select) {
    chip_select_ = level;
    // A change of chip select drops a partly received byte, so the next one starts on its first
    // bit.
    bits_ = 0;
  } else if (line == lines_.data_command) {
    data_command_ = level;
  } else if (line == lines_.data) {
    data_ = level;
  } else if (line == lines_.clock) {
    const bool rising = level && !clock_;
    // Updated before the early return, so edges are still told apart while the panel is deselected
    // or in reset.
    clock_ = level;
    // Chip select and reset are active low: bits count only with select low and reset high.
    if (!rising || chip_select_ || !reset_) return;
    // The most significant bit comes first: 0,0,1,0,1,1,0,0 arrives as 0x2C.
    shift_ = static_cast<std::uint8_t>((shift_ << 1) | (data_ ? 1 : 0));
    if (++bits_ == 8) {
      bits_ = 0;
      // The data/command level at the eighth clock edge decides for the whole byte.
      onByte(shift_, data_command_);
    }
  }
}

void LcdPanel::onByte(std::uint8_t byte, bool data) {
  if (!data) {
    // At 65536 commands the oldest 32768 go together, so the erase is rare.
    if (commands_.size() >= kLcdMaxCommands) commands_.erase(commands_.begin(), commands_.begin() + kLcdMaxCommands / 2);
    // Logged before decoding, codes without a case included, so that following data bytes have an
    // entry to attach to.
    commands_.push_back({byte, {}, 0});
    // Any command ends a pixel write and discards a pixel that has only its high byte.
    writing_memory_ = false;
    high_byte_pending_ = false;
    switch (byte) {
      case 0x01: resetState(); break;
      case 0x10: sleeping_ = true; break;
      case 0x11: sleeping_ = false; break;
      case 0x20: inverted_ = false; break;
      case 0x21: inverted_ = true; break;
      case 0x28: display_on_ = false; break;
      case 0x29: display_on_ = true; break;
      case 0x2C:
        writing_memory_ = true;
        column_ = column_start_;
        row_ = row_start_;
        break;
      default: break;
    }
    return;
  }
  if (commands_.empty()) return;  // parameters without a command mean nothing
  Command& command = commands_.back();
  if (writing_memory_) {
    // A pixel takes two bytes, high byte first: 0xF8 then 0x00 is stored as 0xF800.
    if (!high_byte_pending_) {
      high_byte_ = byte;
      high_byte_pending_ = true;
      return;
    }
    high_byte_pending_ = false;
    ++command.pixels;
    // The window may reach past the frame. Such pixels are counted and move the position but are
    // not stored.
    if (column_ < kWidth && row_ < kHeight) {
      frame_[row_ * kWidth + column_] = static_cast<std::uint16_t>((high_byte_ << 8) | byte);
      changed_ = true;
    }
    // With columns 2 to 3 and rows 5 to 6, pixels fill row 5, then row 6, and the fifth lands on
    // column 2, row 5 again.
    if (++column_ > column_end_) {
      column_ = column_start_;
      if (++row_ > row_end_) row_ = row_start_;
    }
    return;
  }
  command.parameters.push_back(byte);
  const auto& p = command.parameters;
  switch (command.code) {
    case 0x2A:
    case 0x2B:
      // The window changes only once all four bytes are in: 00 10 00 1F sets 16 to 31. Further
      // bytes are logged without effect.
      if (p.size() == 4) {
        const auto start = static_cast<std::uint16_t>((p[0] << 8) | p[1]);
        const auto end = static_cast<std::uint16_t>((p[2] << 8) | p[3]);
        (command.code == 0x2A ? column_start_ : row_start_) = start;
        (command.code == 0x2A ? column_end_ : row_end_) = end;
      }
      break;
    // This value and the pixel format are kept for their accessors; the pixel decoding above does
    // not consult them.
    case 0x36: if (p.size() == 1) memory_access_ = byte; break;
    case 0x3A: if (p.size() == 1) pixel_format_ = byte; break;
    default: break;
  }
}

std::uint16_t LcdPanel::pixel(unsigned column, unsigned row) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return column < kWidth && row < kHeight ? frame_[row * kWidth + column] : 0;
}

std::vector<LcdPanel::Command> LcdPanel::commands() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return commands_;
}

// Data bytes after this are dropped until the next command, pixels included.
void LcdPanel::clearCommands() {
  std::lock_guard<std::mutex> lock(mutex_);
  commands_.clear();
}

std::uint8_t LcdPanel::memoryAccess() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return memory_access_;
}

std::uint8_t LcdPanel::pixelFormat() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return pixel_format_;
}

bool LcdPanel::inverted() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return inverted_;
}

bool LcdPanel::displayOn() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return display_on_;
}

bool LcdPanel::sleeping() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sleeping_;
}

unsigned LcdPanel::resets() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return resets_;
}

bool LcdPanel::changed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return changed_;
}

bool LcdPanel::writeSnapshot(const std::string& host_path) {
  std::vector<std::uint16_t> frame;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Copying under the lock keeps the slow file work outside it. Pixels drawn from now on set
    // changed_ again.
    frame = frame_;
    changed_ = false;
  }
  std::string bytes = "P6\n" + std::to_string(kWidth) + " " + std::to_string(kHeight) + "\n255\n";
  bytes.reserve(bytes.size() + frame.size() * 3);
  for (std::uint16_t value : frame) {
    // Five or six bits widened to eight, the top bits repeated below.
    const unsigned r = (value >> 11) & 0x1F, g = (value >> 5) & 0x3F, b = value & 0x1F;
    // Repeating the top bits makes full scale reach 255: red 31 gives 248 + 7, and red 16 gives
    // 128 + 4 = 132.
    bytes.push_back(static_cast<char>((r << 3) | (r >> 2)));
    bytes.push_back(static_cast<char>((g << 2) | (g >> 4)));
    bytes.push_back(static_cast<char>((b << 3) | (b >> 2)));
  }
  // Written beside and renamed, so a viewer never reads half a picture.
  const std::string partial = host_path + ".new";
  {
    // The stream closes at the end of this block, so its data is written out before the rename.
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) return false;
  }
  return std::rename(partial.c_str(), host_path.c_str()) == 0;
}

}  // namespace sim
