#pragma once
// A battery monitor and protector for 2 to 5 cells in series. Every 500 ms
// it reads the cell voltages, their sum, the CC1 current, the die
// temperature and two diagnostic voltages; four hidden switches send the
// chip's mode subcommands on the thread that sets them.
//
// A failed read is never published: the IO keeps its value, `connected`
// shows the failure, and a stack sum with a failed cell read is not stored.

#include <cstdint>

#include "core/AnalogIO.h"
#include "core/DigitalIO.h"
#include "core/IO.h"
#include "core/IOArray.h"
#include "devices/I2CSlave.h"

class BQ76905 : public I2CSlave {
 public:
  static constexpr std::size_t kCells = 5;

  explicit BQ76905(const VTree& tree);
  ~BQ76905() override;

  HTML& renderContentHTML(HTML& element) const override;
  HTML& renderLinksHTML(HTML& element) const override;
  virtual HTML& renderPlot(HTML& element) const;

  bool readByte(std::uint8_t command, std::uint8_t& value) { return readRegister(command, value); }
  bool readWord(std::uint8_t command, std::uint16_t& value);
  bool writeBuffer(const std::uint8_t* data, std::size_t length);
  void subcommand(std::uint16_t code);

  void deepSleep() { subcommand(0x000F); }
  void exitDeepSleep() { subcommand(0x000E); }
  void sleepEnable() { subcommand(0x0099); }
  void sleepDisable() { subcommand(0x009A); }
  void setConfigUpdate() { subcommand(0x0090); }
  void exitConfigUpdate() { subcommand(0x0092); }
  void resetPassQ() { subcommand(0x0005); }
  void subcommand30() { subcommand(0x0030); }
  // RESET and its 100 ms, then 0x0083 unless `only_reset`.
  void reset(bool only_reset = false);

  void refreshVoltages();
  void refreshCurrent();
  void refreshTemperature();
  void refreshBatteryStatus();
  void refresh();

  IO<unsigned char> number_cells;
  IOArray<AnalogIO, kCells> cells;
  AnalogIO total_voltage;
  AnalogIO charging_current;
  AnalogIO int_temp;
  AnalogIO reg_18_voltage;
  AnalogIO vss_voltage;
  IO<unsigned short> battery_status;
  DigitalIO deep_sleep_mode;
  DigitalIO sleep_mode;
  DigitalIO config_update_mode;
  DigitalIO reset_pass_q;

 protected:
  virtual void pause(std::uint32_t ms);

 private:
  void onInitialized();
  // Stores a reading in mV into the IO's own units.
  static void storeMillivolts(AnalogIO& io, double millivolts);
};
