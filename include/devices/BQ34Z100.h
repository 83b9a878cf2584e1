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
//
// Calibration. `start_button` runs the calibration sequence (pack parameters,
// coulomb-counter and board offsets, voltage divider to `voltage_applied`,
// gain and delta to `current_applied`), `reset_button` the reset sequence
// (default parameters, offsets, divider, the default gain and delta). A
// sequence lasts more than half a minute (every commit waits 2 s), so it runs
// on a worker thread of the gauge, one at a time, joined at stop; a press
// while one runs is ignored. Its button spins meanwhile and the poll publishes
// nothing. A calibration step whose 50 samples deviate by more than 100, or
// whose sample read fails, ends without writing and the sequence goes on; a
// mean or an applied value of 0 writes nothing and logs one "Error: " line.
//
// Time: every wait of the gauge goes through `pause` and the 5 s loops read
// `clockMs`, its one time source, which tests replace with the sim clock.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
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

  void stop1() override;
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

  // CONTROL_STATUS bits.
  static constexpr std::uint16_t kCalibrationMode = 0x1000, kCCOffsetRunning = 0x0800, kBoardOffsetRunning = 0x0400;
  bool controlStatus(std::uint16_t& status);
  bool enterCalibrationMode();
  bool exitCalibrationMode();
  bool calibrateCCOffset();
  bool calibrateBoardOffset();
  // Each returns whether it wrote the gauge.
  bool calibrateVoltageDivider(std::uint16_t applied_mv, std::uint8_t cells);
  bool calibrateGainDelta(std::int16_t applied_ma);
  bool writeFixedGain(double gain);
  bool writeFixedDelta(double delta);
  // The two sequences, on the calling thread.
  void calibrate();
  void resetCalibration();
  // Starts a sequence on the worker thread; false while one runs.
  bool startSequence(void (BQ34Z100::*sequence)());
  bool sequenceRunning() const { return sequence_running_.load(); }
  // Waits for the running sequence to end.
  void joinSequence();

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
  // Milliseconds of a steady clock, read by the 5 s loops.
  virtual std::uint64_t clockMs();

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
  // Repeats `pass` until it answers true or 5 s have passed.
  bool forFiveSeconds(const std::function<bool()>& pass);
  bool calibrateOffset(std::uint16_t code, std::uint16_t running_mask);
  // 50 samples of a standard command 50 ms apart: their mean, when all were
  // read and they deviate by no more than 100.
  bool steadyMean(std::uint8_t command, bool is_signed, double& mean);
  bool writeCalibrationFloat(std::size_t offset, double value);

  std::mutex poll_mutex_;  // a poll against the start of a sequence
  std::mutex sequence_mutex_;
  std::thread sequence_thread_;
  std::atomic<bool> sequence_running_{false};

  std::recursive_mutex flash_mutex_;
  std::array<std::uint8_t, 32> block_{};
};
