#pragma once
// A character OLED controller on a simulated bus. Every write starts with a
// control byte: bit 7 (continuation) set means one byte follows and then
// another control byte; bit 6 selects data (set) or commands (clear). Data
// bytes go to the display data memory at the address counter, which advances
// and wraps at 0x80.
//
// Commands kept: clear display (0x01: blanks, address 0), display on/off
// (0x08 to 0x0F with the fundamental set), the display data address
// (0x80 | address), the function set's instruction-set switch (0x28 / 0x2A)
// and the OLED command set switch (0x78 / 0x79), the extended function set's
// four-line bit (0x08 / 0x09 with the extended set), the reversed scan
// directions (0x05 with the extended set). The OLED commands with a value
// (0x81, 0xD5, 0xD9, 0xDA, 0xDB, 0xDC) take the next command byte as it; the
// function selections A and B (0x71, 0x72) take the next data byte. A read
// returns the address counter.
//
// Rows as shown: four-line layout at 0x00, 0x20, 0x40, 0x60; two-line at
// 0x00 and 0x40; 20 characters each, trailing blanks dropped.
//
// Threads: the bus and the test meet under one lock.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "sim/I2CChip.h"

namespace sim {

class US2066Chip : public I2CChip {
 public:
  static constexpr std::size_t kColumns = 20;

  US2066Chip();

  bool write(const std::uint8_t* data, std::size_t length, bool stop) override;
  bool read(std::uint8_t* data, std::size_t length, bool stop) override;

  std::vector<std::string> rows() const;
  bool displayOn() const;
  bool fourLines() const;
  bool upsideDown() const;
  std::uint8_t address() const;
  // How many clear-display commands arrived.
  unsigned clears() const;

 private:
  void command(std::uint8_t byte);
  void data(std::uint8_t byte);

  mutable std::mutex mutex_;
  std::vector<std::uint8_t> memory_;
  std::uint8_t address_ = 0;
  bool extended_ = false;     // RE
  bool oled_commands_ = false;  // SD
  int value_for_ = -1;        // an OLED command waiting for its value
  bool data_parameter_ = false;  // a function selection waiting for its data byte
  bool display_on_ = false, four_lines_ = false, upside_down_ = false;
  unsigned clears_ = 0;
};

}  // namespace sim
