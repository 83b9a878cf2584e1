#pragma once
// The front panel's colour LCD as the wires of a GPIO bank see it: a display
// controller speaking the display command set over a four-wire serial link
// (chip select and data/command active low, clock idle low, sampled on the
// rising edge, most significant bit first) plus an active-low reset line.
//
// It follows the bank's line listeners, which report every level change of
// every set and clear store in order (the per-tick difference of a register
// word would lose a bit-banged protocol). A byte is complete after eight
// rising clock edges under chip select; the data/command line is read then.
// Chip select going high drops the bits of an unfinished byte.
//
// Kept as state: the frame memory of 240 × 320 RGB565 pixels, written through
// the address window after a memory write (0x2C), column by column and then
// row by row, wrapping to the window's start; the memory-access parameter
// (0x36), the pixel format (0x3A), inversion (0x20/0x21), display on/off
// (0x28/0x29), sleep (0x10/0x11) and tearing effect (0x34/0x35). A software
// reset (0x01) or the reset line puts that state back, but the frame memory
// keeps its content, as on the panel.
//
// The command stream: every command with its parameter bytes; a memory
// write counts its pixels instead of listing their bytes.
//
// Threads: the listener runs on the thread that stores to the bank; the
// state has its own lock, so tests may read it from another thread.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace sim {

class GpioBank;

class LcdPanel {
 public:
  static constexpr unsigned kWidth = 240;
  static constexpr unsigned kHeight = 320;

  struct Lines {
    unsigned data = 0, reset = 1, clock = 4, chip_select = 5, data_command = 29;
  };

  struct Command {
    std::uint8_t code = 0;
    std::vector<std::uint8_t> parameters;
    std::size_t pixels = 0;
    bool operator==(const Command&) const = default;
  };

  // Listens to the bank until destroyed, and keeps it alive so long: a test
  // may hook another model to the bank's block meanwhile.
  LcdPanel(std::shared_ptr<GpioBank> bank, Lines lines);
  explicit LcdPanel(std::shared_ptr<GpioBank> bank);
  ~LcdPanel();
  LcdPanel(const LcdPanel&) = delete;
  LcdPanel& operator=(const LcdPanel&) = delete;

  // A pixel of the frame memory (0 outside it).
  std::uint16_t pixel(unsigned column, unsigned row) const;
  std::vector<Command> commands() const;
  void clearCommands();
  std::uint8_t memoryAccess() const;
  std::uint8_t pixelFormat() const;
  bool inverted() const;
  bool displayOn() const;
  bool sleeping() const;
  // How many times the panel was reset by its line or by command 0x01.
  unsigned resets() const;
  // Whether the frame memory changed since the last snapshot.
  bool changed() const;

  // The frame memory as a binary PPM (P6, 8 bits per colour); false when the
  // file cannot be written.
  bool writeSnapshot(const std::string& host_path);

 private:
  void onLine(unsigned line, bool level);
  void onByte(std::uint8_t byte, bool data);
  void resetState();

  std::shared_ptr<GpioBank> bank_;
  Lines lines_;
  int listener_ = 0;

  mutable std::mutex mutex_;
  bool chip_select_ = true, data_command_ = true, clock_ = false, data_ = false, reset_ = true;
  unsigned bits_ = 0;
  std::uint8_t shift_ = 0;

  std::vector<std::uint16_t> frame_;
  std::vector<Command> commands_;
  bool writing_memory_ = false;
  std::uint16_t column_start_ = 0, column_end_ = kWidth - 1, row_start_ = 0, row_end_ = kHeight - 1;
  unsigned column_ = 0, row_ = 0;
  bool high_byte_pending_ = false;
  std::uint8_t high_byte_ = 0;
  std::uint8_t memory_access_ = 0, pixel_format_ = 0x66;
  bool inverted_ = false, display_on_ = false, sleeping_ = true;
  unsigned resets_ = 0;
  bool changed_ = false;
};

}  // namespace sim
