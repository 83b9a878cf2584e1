#pragma once
// A programmable-gain amplifier with an input multiplexer on three GPIO
// lines (chip select, serial clock, serial data). It follows the lines
// through the banks' line listeners, which see every store of the program
// (a per-tick comparison would lose a bit-banged command), and decodes its
// write commands: chip select falling starts one, each rising clock edge
// while selected shifts in the data level, most significant bit first, and
// chip select rising ends it. A command of sixteen bits with the write code
// 0x2A in its high byte sets the gain code (bits 7 to 4) and the channel
// code (bits 3 to 0); a select without clock edges is ignored, anything
// else is counted as rejected.
//
// Threads: the listeners run on whichever thread stores to the banks; the
// decoder's state has its own lock.

#include <cstdint>
#include <mutex>
#include <vector>

namespace sim {

class GpioBank;

class PgaModel {
 public:
  struct Line {
    GpioBank* bank = nullptr;
    unsigned line = 0;
  };

  PgaModel(Line chip_select, Line clock, Line data);
  ~PgaModel();
  PgaModel(const PgaModel&) = delete;
  PgaModel& operator=(const PgaModel&) = delete;

  // The accepted commands in order.
  std::vector<std::uint16_t> commands() const;
  unsigned rejected() const;
  std::uint8_t channel() const;
  std::uint8_t gain() const;

 private:
  void onLine(const Line& which, unsigned line, bool level);
  void onChipSelect(bool level);
  void onClock(bool level);

  Line chip_select_;
  Line clock_;
  Line data_;
  std::vector<std::pair<GpioBank*, int>> listeners_;

  mutable std::mutex mutex_;
  bool selected_ = false;
  bool clock_level_ = false;
  std::uint32_t shift_ = 0;
  unsigned bits_ = 0;
  std::vector<std::uint16_t> commands_;
  unsigned rejected_ = 0;
  std::uint8_t channel_ = 0;
  std::uint8_t gain_ = 0;
};

}  // namespace sim
