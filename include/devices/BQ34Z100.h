#pragma once
// A battery fuel gauge: once a second it reads the pack voltage and current
// and derives a state of charge from the voltage; the pack's design
// parameters are written into the gauge's data flash on every change and
// read back to confirm; a switch selects the gauge's external voltage
// divider.
//
// The unseal key is a setting (`unseal_key`, write-only: never rendered,
// published, stored or logged), its default the gauge's factory key.
//
// A failed read publishes nothing: a poll whose reads fail leaves the
// measurements and the state of charge as they were, and a data-flash
// operation whose block read fails ends before any byte write, checksum or
// commit. One data-flash operation runs at a time, from unseal to read-back.

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "core/AnalogIO.h"
#include "core/ButtonIO.h"
#include "core/DigitalIO.h"
#include "core/PasswordIO.h"
#include "devices/I2CSlave.h"

class BQ34Z100 : public I2CSlave {
 public:
  explicit BQ34Z100(const VTree& tree);
  ~BQ34Z100() override;

  HTML& renderContentHTML(HTML& element) const override;

  // Standard command read of 1 or 2 bytes, little-endian.
  bool readStandard(std::uint8_t command, std::size_t length, std::uint16_t& value);
  // [0x00, code, second] then the two-byte answer from command 0x00.
  bool control(std::uint8_t code, std::uint8_t second, std::uint16_t& answer);
  bool control(std::uint16_t code);
  bool unseal();
  bool readBlock(std::uint8_t subclass, std::uint8_t offset = 0);
  bool writeFlashByte(std::uint8_t offset);
  bool writeChecksum();
  void commit();

  // The parameter writes; each returns whether the read-back confirmed it.
  bool writeDesignCapacity(std::int16_t value);
  bool writeQMax(std::int16_t value);
  bool writeDesignEnergy(std::int16_t value);
  bool writeNumberOfCells(std::uint8_t value);
  bool writeChargeVoltages();
  bool writePackConfiguration(bool external_divider);

  void poll();

  // The gauge's four-byte floating-point number.
  static std::array<std::uint8_t, 4> encodeFloat(double value);
  static double decodeFloat(const std::array<std::uint8_t, 4>& bytes);

  std::array<std::uint8_t, 32> block() const;

  DigitalIO enable_external_voltage;
  AnalogIO measured_voltage;
  AnalogIO measured_current;
  AnalogIO state_of_battery;
  AnalogIO design_capacity;
  DigitalIO design_capacity_readback;
  AnalogIO q_max;
  DigitalIO q_max_readback;
  AnalogIO design_energy;
  DigitalIO design_energy_readback;
  AnalogIO voltage_applied;
  AnalogIO current_applied;
  AnalogIO number_of_cells;
  DigitalIO number_of_cells_readback;
  AnalogIO cc_gain;
  AnalogIO cc_delta;
  ButtonIO start_button;
  ButtonIO reset_button;
  PasswordIO unseal_key;

 protected:
  virtual void pause(std::uint32_t ms);

 private:
  void onInitialized();
  // One data-flash update under the lock: unseal and read the block, let
  // `change` edit it and name the offsets it changed, write those bytes in
  // ascending order, the checksum, commit, then unseal, read back and ask
  // `confirmed`. `readback` (may be null) shows whether that confirmed it.
  bool rewriteBlock(std::uint8_t subclass, DigitalIO* readback,
                    const std::function<std::vector<std::uint8_t>()>& change, const std::function<bool()>& confirmed);
  // Places 16-bit values big-endian at the offsets and confirms them all in
  // the block read back.
  bool writeWords(std::uint8_t subclass, const std::vector<std::pair<std::uint8_t, std::uint16_t>>& words,
                  DigitalIO* readback);
  std::uint16_t wordAt(std::size_t offset) const;

  std::recursive_mutex flash_mutex_;
  std::array<std::uint8_t, 32> block_{};
};
