/*
 * Decodes the serial commands that a program sends to an amplifier by toggling GPIO lines.
 * Listeners on the chip select and clock lines feed a shift register: a falling select clears it,
 * each rising clock edge while selected adds one data bit, and the rising select judges the word.
 * Listener calls and the getters share the state under one mutex.
 */
#include "sim/PgaModel.h"

#include "sim/GpioBank.h"
#include "std/logging.h"

namespace sim {

PgaModel::PgaModel(Line chip_select, Line clock, Line data) : chip_select_(chip_select), clock_(clock), data_(data) {
  if (clock_.bank) clock_level_ = clock_.bank->level(clock_.line);
  for (const Line* which : {&chip_select_, &clock_}) {
    if (!which->bank) continue;
    // The listener keeps a pointer to the member line, and onLine tells select from clock by that
    // address, so the model must stay where it was built.
    const int id = which->bank->addListener([this, which](unsigned line, bool level) { onLine(*which, line, level); });
    listeners_.emplace_back(which->bank, id);
  }
}

PgaModel::~PgaModel() {
  for (auto& [bank, id] : listeners_) bank->removeListener(id);
}

void PgaModel::onLine(const Line& which, unsigned line, bool level) {
  if (line != which.line) return;
  if (&which == &chip_select_)
    onChipSelect(level);
  else
    onClock(level);
}

void PgaModel::onChipSelect(bool level) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!level) {
    selected_ = true;
    shift_ = 0;
    bits_ = 0;
    return;
  }
  if (!selected_) return;
  selected_ = false;
  // A select without clock edges (the line set up as an output) is no command.
  if (bits_ == 0) return;
  const auto word = static_cast<std::uint16_t>(shift_ & 0xFFFFu);
  // A command is exactly 16 bits with 0x2A on top: 0x2A31 sets gain 3 and channel 1. Anything else
  // is counted as rejected and leaves both unchanged.
  if (bits_ != 16 || (word >> 8) != 0x2A) {
    ++rejected_;
    LOG("sim: PGA rejected a command of ", bits_, " bits: ", shift_);
    return;
  }
  commands_.push_back(word);
  gain_ = static_cast<std::uint8_t>((word >> 4) & 0x0F);
  channel_ = static_cast<std::uint8_t>(word & 0x0F);
  LOG("sim: PGA command ", word, ": channel ", unsigned(channel_), ", gain ", unsigned(gain_));
}

void PgaModel::onClock(bool level) {
  // Read before the lock is taken, so the bank is not called with mutex_ held.
  const bool data = data_.bank ? data_.bank->level(data_.line) : false;
  std::lock_guard<std::mutex> lock(mutex_);
  const bool rising = level && !clock_level_;
  clock_level_ = level;
  if (!rising || !selected_) return;
  shift_ = (shift_ << 1) | (data ? 1u : 0u);
  ++bits_;
}

std::vector<std::uint16_t> PgaModel::commands() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return commands_;
}

unsigned PgaModel::rejected() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return rejected_;
}

std::uint8_t PgaModel::channel() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return channel_;
}

std::uint8_t PgaModel::gain() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return gain_;
}

}  // namespace sim
