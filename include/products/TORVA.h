#pragma once
// The ion-chamber simulator on the AM335x: the board that stands in for the
// ion chambers in front of a 256-channel readout under test. From the
// control points that its controller plays on the PRU it drives 128 strip
// currents, one high current and one high voltage into the readout
// ("analog_out"), and reads back its beam voltage (input 1) and the
// high-voltage monitor (input 2) on its analog inputs ("analog_in").
//
// Its PRU pair runs "torva_pru0" (the DAC side) and "torva_pru1" (the input
// side); the controller's register block lies at byte 3432 of the PRU shared
// RAM and is bound each time the PRU subsystem clears its shared RAM. The
// high-voltage supply is enabled by driving GPIO1_0 low ("hv_enable").
//
// Threads: the beam-voltage hook runs with the component evaluation on the
// root's routine thread; the change hooks on the thread that changes the IO
// they follow; the start, labels and PRU hooks on the thread that runs the
// start passes or programs the PRU. No lock: each set is one field write.

#include <cstdint>
#include <string>
#include <vector>

#include "core/ButtonIO.h"
#include "core/DigitalIO.h"
#include "core/SelectIO.h"
#include "core/Service.h"
#include "core/table/ControlPointTable.h"
#include "core/table/TableWindowAcquisition.h"
#include "devices/AM335X.h"
#include "devices/FigureTooltipIO.h"
#include "devices/GPIOModule.h"
#include "devices/HardDigitalIO.h"
#include "devices/PinConfig.h"
#include "products/TORVAAnalogIn.h"
#include "products/TORVAAnalogOut.h"
#include "products/TORVACalibrationDAC.h"
#include "products/TORVAController.h"
#include "web/WorkWindow.h"
#include "web/Workspace.h"

class TORVA : public AM335X {
 public:
  // The controller's register block in the PRU shared RAM.
  static constexpr std::uint32_t kControllerBlock = 0xD68;
  // Where the log line of the start hook says it comes from.
  static constexpr const char* kLogSource = "src/products/torva.cpp";

  // The product's work windows, each showing one view of the product.
  class AnalogInputPlotWindow : public ReferenceWorkWindow<TORVA> {
   public:
    AnalogInputPlotWindow(const VTree& tree, TORVA& product) : ReferenceWorkWindow<TORVA>(tree, product) {}
    HTML& renderWindowHTML(HTML& element) const override;
  };
  class ConfigurationWindow : public ReferenceWorkWindow<TORVA> {
   public:
    ConfigurationWindow(const VTree& tree, TORVA& product) : ReferenceWorkWindow<TORVA>(tree, product) {}
    HTML& renderWindowHTML(HTML& element) const override;
  };
  class TableWindow : public ReferenceWorkWindow<TORVA> {
   public:
    TableWindow(const VTree& tree, TORVA& product) : ReferenceWorkWindow<TORVA>(tree, product) {}
    HTML& renderWindowHTML(HTML& element) const override;
  };
  class TableLineChart : public ReferenceWorkWindow<TORVA> {
   public:
    TableLineChart(const VTree& tree, TORVA& product) : ReferenceWorkWindow<TORVA>(tree, product) {}
    HTML& renderWindowHTML(HTML& element) const override;
  };

  explicit TORVA(const VTree& tree);
  ~TORVA() override;

  // --- virtual operations, in slot order ---------------------------------------------
  // The children's pass, then the 28 pads, then the GPIO directions and levels.
  void init1() override;
  HTML& renderValueHTML(HTML& element) const override;
  HTML& renderLinksHTML(HTML& element) const override;
  HTML& renderConfigurationHTML(HTML& element) const override;
  void createDefaultWorkspace() override;
  // The control-point table's column order from `ey730_ic` and `ey730_strip`.
  virtual void defineControlPointColumns();
  virtual HTML& renderBeamVoltageChartHTML(HTML& element) const;

  // The 14 column names of an ion chamber ("ic1", "ic2") and strip plane
  // ("x", "y").
  static std::vector<std::string> controlPointColumns(const std::string& ic, const std::string& strip);

  // The board's lines, in the order the product takes them.
  GPIOModule::Channel& gpio1_29;
  GPIOModule::Channel& gpio1_5;
  GPIOModule::Channel& gpio2_7;
  GPIOModule::Channel& gpio2_15;
  GPIOModule::Channel& gpio0_10;
  GPIOModule::Channel& gpio0_30;
  // The high-voltage enable line, low to enable.
  GPIOModule::Channel& gpio1_0;
  GPIOModule::Channel& gpio2_14;
  GPIOModule::Channel& gpio2_16;
  GPIOModule::Channel& gpio2_5;
  GPIOModule::Channel& gpio2_4;
  GPIOModule::Channel& gpio2_2;
  GPIOModule::Channel& gpio2_3;
  GPIOModule::Channel& gpio1_6;
  GPIOModule::Channel& gpio1_7;
  GPIOModule::Channel& gpio1_2;
  GPIOModule::Channel& gpio1_3;
  GPIOModule::Channel& gpio1_12;
  GPIOModule::Channel& gpio1_13;
  GPIOModule::Channel& gpio1_4;

 private:
  void onLabels();
  void onStart();
  void onSharedRAMCleared();
  void onEvaluate();
  void onHighVoltageEnable();
  // The three float columns of "data_acquisition", put back after the window
  // has laid out its own columns at its initialisation.
  void applyAcquisitionColumns();

 public:
  Service poll;
  TORVAAnalogIn analog_in;
  // Input 1 carries the beam voltage, input 2 the high-voltage monitor.
  AnalogInIO& channel_1;
  AnalogInIO& channel_2;
  TORVAAnalogOut analog_out;
  DigitalIO hv_enable;
  SelectIO ey730_ic;
  ButtonIO ic1;
  ButtonIO ic2;
  SelectIO ey730_strip;
  ButtonIO strip_x;
  ButtonIO strip_y;
  ControlPointTable control_point_table;
  TORVAController dose_controller;
  TableWindowAcquisition data_acquisition;
  FigureTooltipIO figure_tooltip;
  TORVACalibrationDAC torva_calibration_dac;
  HardDigitalIO beam_ok;
  PinConfig beam_ok_pin;
  HardDigitalIO foi_bb_raw;
  PinConfig foi_bb_raw_pin;
  AnalogInputPlotWindow analog_input_plot_window;
  ConfigurationWindow configuration_window;
  TableWindow table_window;
  TableLineChart table_line_chart_window;
  Workspace process_control_workspace;
};
