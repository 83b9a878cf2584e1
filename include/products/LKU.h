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

#include "core/table/ControlPointTable.h"
#include "devices/AM335X.h"
#include "products/FiberLoop.h"
#include "products/LKUController.h"
#include "products/LKUMapManager.h"
#include "products/VL70Slave.h"

class LKU : public AM335X {
 public:
  explicit LKU(const VTree& tree);
  ~LKU() override;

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

  LKUMapManager map_manager;
  // The fibre loop and the accelerator's VL70 interface on it at address 1:
  // its analog output 1 carries the beam current command.
  FiberLoop loop;
  VL70Slave tku_vl70;
  ControlPointTable control_point_table;
  LKUController lku_controller;
};
