#pragma once
// Battery chips on a simulated bus.
//
// `BQ76905Chip`: the battery monitor's direct commands as 16-bit words, low
// byte first, read after a one-byte command write (cell voltages in mV at
// 0x14 to 0x1C, the ADC counts of 0x22 and 0x24, the temperature 0x28, the
// CC1 current 0x3C, the battery status 0x12), set by tests or
// "sim/machine.json"; subcommands arrive as 0x3E (low byte) and 0x3F (high
// byte) and are logged in order.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "sim/I2CChip.h"

namespace sim {

class BQ76905Chip : public I2CChip {
 public:
  bool write(const std::uint8_t* data, std::size_t length, bool stop) override;
  bool read(std::uint8_t* data, std::size_t length, bool stop) override;

  void setWord(std::uint8_t command, std::uint16_t value);
  std::uint16_t word(std::uint8_t command) const;
  std::vector<std::uint16_t> subcommands() const;
  void clearSubcommands();

 private:
  mutable std::mutex mutex_;
  std::map<std::uint8_t, std::uint8_t> bytes_;
  std::uint8_t pointer_ = 0;
  std::vector<std::uint16_t> subcommands_;
};

}  // namespace sim

namespace sim {

class AnalogWorld;

// `BQ34Z100Chip`: the fuel gauge. Standard commands 0x02 to 0x10 as
// little-endian words (voltage 0x08 in mV, current 0x10 signed mA); the
// reported voltage is the source voltage scaled by the data flash's divider
// (subclass 104 offsets 14-15) against its default 5000, and the reported
// current the source current scaled by the flash's coulomb-counter gain
// (offsets 0-3, the gauge's float) against the sense gain of the board
// (0.4768 unless set), so that a calibration converges. The sources are the
// set values or, with an analog world, its inputs "<name>/voltage" and
// "<name>/current"; each standard read adds its own Gaussian noise of the
// set deviation. Control subcommands through [0x00, low, high] and
// CONTROL_STATUS (0x0000) read back from 0x00: sealed 0x6000, calibration
// mode 0x1000 after CAL_ENABLE (0x002D) and ENTER_CAL (0x0081) until EXIT_CAL
// (0x0080) or RESET, CCA 0x0800 after CC_OFFSET (0x000A) and BCA 0x0400
// after BOARD_OFFSET (0x0009) in calibration mode, each for the next
// kBusyReads status reads. The unseal key arrives as two control writes of
// its bytes, most significant first; RESET seals again.
// Data flash: subclasses 48, 64, 68, 82 and 104, block 0, read through 0x61,
// 0x3E, 0x3F and 0x40; byte writes at 0x40 + i; the checksum at 0x60 takes
// the block only while unsealed and when it matches (otherwise the write is
// refused), and RESET commits it.
class BQ34Z100Chip : public I2CChip {
 public:
  static constexpr std::uint32_t kDefaultKey = 0x3C5A971E;
  static constexpr int kBusyReads = 3;

  explicit BQ34Z100Chip(AnalogWorld* world = nullptr, std::string name = "bq34z100");
  bool write(const std::uint8_t* data, std::size_t length, bool stop) override;
  bool read(std::uint8_t* data, std::size_t length, bool stop) override;

  void setVoltage(double millivolts);
  void setCurrent(double milliamps);
  // The standard deviation of each reading's noise.
  void setNoise(double millivolts, double milliamps);
  // The coulomb-counter gain at which the reported current is the true one.
  void setSenseGain(double gain);
  std::vector<std::uint8_t> block(std::uint8_t subclass) const;
  void setBlock(std::uint8_t subclass, const std::vector<std::uint8_t>& bytes);
  bool sealed() const;
  std::vector<std::uint16_t> controls() const;

 private:
  void control(std::uint16_t code);
  std::uint16_t standard(std::uint8_t command);
  double noise(double sigma);

  AnalogWorld* world_;
  std::string name_;
  mutable std::mutex mutex_;
  std::map<std::uint8_t, std::vector<std::uint8_t>> flash_;
  std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(32, 0);
  std::vector<std::uint8_t> pending_;
  std::uint8_t subclass_ = 0, pending_subclass_ = 0, pointer_ = 0;
  std::uint16_t control_answer_ = 0, last_control_ = 0;
  std::vector<std::uint16_t> controls_;
  std::vector<std::uint8_t> key_bytes_;
  bool sealed_ = true;
  bool cal_enabled_ = false, cal_mode_ = false;
  int cca_reads_ = 0, bca_reads_ = 0;
  double millivolts_ = 14000, milliamps_ = 0;
  double voltage_noise_ = 0, current_noise_ = 0, sense_gain_;
  std::uint64_t reads_ = 0;
};

}  // namespace sim
