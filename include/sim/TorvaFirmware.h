#pragma once
// The stand-in of the ion-chamber simulator's PRU0 firmware ("torva_pru0"):
// it serves the five DAC chips from the program's DAC area (sim/TorvaDacs.h)
// at every tick, with the resistances and offset errors that
// "sim/machine.json" gives under "torva"; it writes its own cycle time (the
// sim time since its previous tick) in ns at byte 3424.
//
// It also plays the controller's register block at byte 0xD68 of the shared
// RAM (products/TORVAControlPointRegisters.h) through a ControllerFirmware,
// one sample per tick. While active it plays point i = points done: strip
// slot s gets idle_strip_codes[s] + cell (i, s) x V of the command table
// (the descriptor at 0x844) and the HCC slot idle_hcc_code + cell (i, 128) x V,
// every code held to 0 ... 65535; V is cell 9 of control point i while
// beam_voltage_from_map is 1, else the volts of input 1, and goes to
// beam_voltage (0x920). A dose test scales V by its gain and adds its offset
// on its test point (the strips' or the HCC's). A raised reload_point makes
// it read the current row again and clears the byte. A point lasts cell 12
// of its control point in ms, at least one tick. Meanwhile flags bit 0 is
// set, the gate record (0x10C) is raised, the point-start record (0x118) is
// raised for the first tick of each point, in_sync counts once per point and
// point_start_ticks takes the active ticks at each point's start. After the
// last point the outputs go back to the idle codes and the state reads 4.
//
// Threads: start, stop and tick as every firmware model.

#include <array>
#include <cstdint>
#include <memory>

#include "sim/ControllerFirmware.h"
#include "sim/Firmware.h"
#include "sim/TorvaDacs.h"

namespace sim {

namespace torva {
// The controller's register block and its fields (offsets in the block).
constexpr std::uint32_t kControllerBlock = 0xD68;
constexpr std::uint32_t kFlags = 0xE4, kGateSignal = 0x10C, kPointStartSignal = 0x118, kReloadPoint = 0x128;
constexpr std::uint32_t kIdleStripCodes = 0x12C, kIdleHccCode = 0x32C, kInSync = 0x840, kDacTable = 0x844;
constexpr std::uint32_t kBeamVoltageFromMap = 0x91C, kBlockBeamVoltage = 0x920;
constexpr std::uint32_t kDoseStripTest = 0x930, kDoseHccTest = 0x93C;
constexpr std::uint32_t kCurrentCommandColumn = 9, kDurationColumn = 12;
}  // namespace torva

class TorvaFirmware : public FirmwareModel {
 public:
  void start(const FirmwareSite& site) override;
  void tick(std::uint64_t dt_ns) override;

  const TorvaDacs& dacs() const { return dacs_; }
  ControllerFirmware* controller() { return controller_.get(); }
  // Tests give the chips offset errors of their own while the model runs.
  TorvaDacs& dacs() { return dacs_; }

 private:
  void activeSample();
  void playPoint(std::uint32_t point);
  void playIdle();
  void raise(std::uint32_t record, bool raised);
  float beamVolts(std::uint32_t point) const;

  Machine* machine_ = nullptr;
  std::uint8_t* shared_ = nullptr;
  TorvaDacs dacs_;
  std::unique_ptr<ControllerFirmware> controller_;
  std::unique_ptr<TableFirmware> dac_table_;
  std::uint64_t dt_ns_ = 0;
  // Sim time spent in the current point, and the point it belongs to.
  std::uint64_t point_ns_ = 0;
  std::uint32_t current_point_ = 0xFFFFFFFFu;
  bool distributing_ = false;
};

}  // namespace sim
