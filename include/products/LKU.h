#pragma once
// The room control interface on the AM335x: it coordinates the instruments
// of one treatment room through its controller manager ("map_manager"),
// which reaches the room's other controllers over Qnet, and keeps the
// control-point table that the room's files are uploaded to, and the
// controller whose commands the manager forwards to the room.
// Its PRU firmware pair ("lku_pru0" and "lku_pru1") and its label are
// defaults that the configuration may replace.
//
// Fifteen GPIO lines of the board are held by reference: the room's
// hard-wired signals (move, trigger, run, gate), the beam-enable inputs of
// the room's devices, the LKU output line and its spare lines.
//
// PRU shared RAM (byte offsets; the layout binds the firmware):
//   0xE4   the fibre ring descriptor of the one loop (FiberLoop.h) up to 0x107
//   0x108  the controller's register block (LKUControllerRegisters.h)
//   0x258  u32, written by PRU1: its cycle period in counts of 5 ns
// When the PRU subsystem maps its registers the LKU lays out the rings and
// attaches the controller's block; a ring that cannot be allocated leaves
// the whole descriptor unwritten (no address 0 for the firmware), and the
// controller's block is attached all the same.
//
// Threads: the 1 ms routine (GPIO reads, the controller's point and gate
// output) and the 5 ms routine (the beam current command, the fibre loop,
// the PRU1 period) run on two routine threads of the root, without a lock:
// what they share are fields, and the controller keeps its own shared
// values atomic. The shared-memory set-up runs on the start-pass thread.

#include <cstdint>

#include "core/AnalogIO.h"
#include "core/table/ControlPointTable.h"
#include "devices/AM335X.h"
#include "devices/HardDigitalIO.h"
#include "devices/PinConfig.h"
#include "devices/XDisplay.h"
#include "products/FiberLoop.h"
#include "products/LKUController.h"
#include "products/LKUMapManager.h"
#include "products/LKUWorkspace.h"
#include "products/VL70Slave.h"
#include "web/WorkWindow.h"

class LKU : public AM335X {
 public:
  static constexpr std::uint32_t kRingBlock = 0xE4;
  static constexpr std::uint32_t kControllerBlock = 0x108;
  static constexpr std::uint32_t kPru1PeriodWord = 0x258;
  // One count of the PRU1 period word, in microseconds.
  static constexpr double kPru1CountUs = 0.005;
  static constexpr std::uint16_t kFastPeriodMs = 1;
  static constexpr int kFastPriority = 255;
  static constexpr std::uint16_t kSlowPeriodMs = 5;
  static constexpr int kSlowPriority = 80;

  // The data sources of the device's tables.
  class TableWindow : public ReferenceWorkWindow<LKU> {
   public:
    TableWindow(const VTree& tree, LKU& product) : ReferenceWorkWindow<LKU>(tree, product) {}
    HTML& renderWindowHTML(HTML& element) const override;
  };
  // The line chart of the table that the window's workspace shows.
  class TableLineChart : public ReferenceWorkWindow<LKU> {
   public:
    TableLineChart(const VTree& tree, LKU& product) : ReferenceWorkWindow<LKU>(tree, product) {}
    HTML& renderWindowHTML(HTML& element) const override;
  };

  explicit LKU(const VTree& tree);
  ~LKU() override;

  // --- virtual operations, in slot order ------------------------------------------
  // The children's pass, then the pads and the GPIO directions.
  void init1() override;
  // The status panel of the GPIO readbacks.
  HTML& renderValueHTML(HTML& element) const override;
  // The board's page, unchanged.
  HTML& renderContentHTML(HTML& element) const override;
  // "Loop Control", then the board's component panels and links.
  HTML& renderLinksHTML(HTML& element) const override;
  // The PRU1 period and the two PRU inputs.
  HTML& renderConfigurationHTML(HTML& element) const override;
  // An "x-table" with the data source of every table of the whole tree;
  // returns the "x-table".
  virtual HTML& renderPrimaryTableHTML(HTML& element) const;

  // --- start hooks and routines --------------------------------------------------------
  // On the PRU subsystem's registers-mapped event: the fibre rings, then the
  // controller's block. Nothing without the shared RAM.
  void attachSharedMemory();
  // On the LKU's initialised event: the VL70 slave's channels, then the routines.
  void onInitialized();
  // Every 1 ms: the four GPIO banks, the controller's point and gate output.
  void fastRoutine();
  // Every 5 ms: the beam current command, the fibre loop, the PRU1 period.
  void slowRoutine();

  // Lines 1 to 4: bank 2, channels 10, 11, 9 and 12.
  GPIOModule::Channel& move_input;
  GPIOModule::Channel& trigger_input;
  GPIOModule::Channel& run_input;
  GPIOModule::Channel& gate_input;
  // Lines 5 to 10, the beam-enable inputs of the room's devices: NZ8 (bank 2
  // channel 2), RZ6 A (bank 0 channel 28), RZ6 B (bank 2 channel 14), EY730 A
  // (bank 1 channel 29), EY730 B (bank 1 channel 17) and YZ3 (bank 2 channel 26).
  GPIOModule::Channel& dose_enable_input_1;
  GPIOModule::Channel& dose_enable_input_2;
  GPIOModule::Channel& dose_enable_input_3;
  GPIOModule::Channel& dose_enable_input_4;
  GPIOModule::Channel& dose_enable_input_5;
  GPIOModule::Channel& dose_enable_input_6;
  // Line 11, driven by the controller (bank 2 channel 8), and line 12 (bank 2
  // channel 13).
  GPIOModule::Channel& lku_output;
  GPIOModule::Channel& out_output;
  // Lines 13 to 15: bank 1 channel 16, bank 0 channels 16 and 15.
  GPIOModule::Channel& spare_line_1;
  GPIOModule::Channel& spare_line_2;
  GPIOModule::Channel& spare_line_3;

 private:
  void configurePads();
  void setLineDirections();
  void nameSlaveChannels();
  void updatePru1Period();

 public:
  LKUMapManager map_manager;
  XDisplay xdisplay;
  // The fibre loop and the accelerator's VL70 interface on it at address 1:
  // its analog output 1 carries the beam current command.
  FiberLoop loop;
  VL70Slave tku_vl70;
  ControlPointTable control_point_table;
  LKUController lku_controller;
  AnalogIO pru1_period;
  HardDigitalInIO run_digital_in;
  PinConfig run_digital_in_pin;
  HardDigitalInIO trigger_digital_in;
  PinConfig trigger_digital_in_pin;
  TableWindow table_window;
  TableLineChart table_line_chart_window;
  ReferenceWorkWindow<LKUMapManager> map_window;
  LKUWorkspace workspace;
};
