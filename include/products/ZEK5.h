#pragma once
// The eight-channel ADC base board on the AM335x: the simultaneous-sampling
// ADC as its child "adc", which streams through the board's PRU subsystem,
// the eight-channel DAC "dac" paced by the ADC's conversion frequency, the
// on-board high-voltage supply, the two dual-redundant solid-state relays on
// gpio_1 lines 7 and 6 with one front-panel LCD row each, the three
// fibre-optic transmitter/receiver pairs and the nine-pin digital expansion
// port with the pad registers behind their pins, sixteen general-purpose
// lines, a control-point table, four work windows and the acquisition
// workspace.
// Its PRU firmware pair ("zek5_pru0" and "zek5_pru1") and the SoC modules
// it shows are defaults that the configuration may replace. Products built
// on it edit their own configuration subtree and hand it to this
// constructor, so that their values and the configuration file win over the
// board's; they change the start pass and the pages through the virtual
// hooks below.
//
// While the ADC's acquisition table collects, the two acquisition interlocks
// (in the write permits of the "protected" and "prescription" policies) hold
// every IO of those policies read-only, wherever it is.
//
// Threads: the start pass runs on the thread that starts the tree; the
// conversion clock and the relay rows follow their values on the thread that
// changes them; the pulse of gpio_1 line 28, 500 ms after initialisation,
// runs on the root's I/O thread and blocks it for its 10 ms.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>

#include "core/InterlockIO.h"
#include "core/PermissionManager.h"
#include "core/table/ControlPointTable.h"
#include "devices/AM335X.h"
#include "devices/DigitalExpansion.h"
#include "devices/GPIOModule.h"
#include "devices/HardDigitalIO.h"
#include "devices/HighVoltage.h"
#include "devices/PinConfig.h"
#include "devices/Relay.h"
#include "devices/XDisplay.h"
#include "devices/XDisplayWidget.h"
#include "devices/ZEK5DAC.h"
#include "devices/ZEK5ADC.h"
#include "web/WorkWindow.h"
#include "web/Workspace.h"

class ZEK5 : public AM335X {
 public:
  static constexpr unsigned kRelayALine = 7, kRelayBLine = 6;
  static constexpr std::size_t kGeneralPurposeLines = 16;
  // The pulse of gpio_1 line 28 after initialisation.
  static constexpr std::uint64_t kPulseDelayMs = 500;
  static constexpr unsigned kPulseWidthMs = 10;

  // The board's work windows, each one view of the board for the
  // workspaces: the configuration panel, the ADC's plot, the device's table
  // sources and a line chart of the table a workspace shows. They render
  // through the board's virtual hooks, so a derived product's pages show.
  class ConfigurationWindow : public ReferenceWorkWindow<ZEK5> {
   public:
    ConfigurationWindow(const VTree& tree, ZEK5& product) : ReferenceWorkWindow<ZEK5>(tree, product) {}
    HTML& renderWindowHTML(HTML& element) const override;
  };
  class AnalogInputPlotWindow : public ReferenceWorkWindow<ZEK5> {
   public:
    AnalogInputPlotWindow(const VTree& tree, ZEK5& product) : ReferenceWorkWindow<ZEK5>(tree, product) {}
    HTML& renderWindowHTML(HTML& element) const override;
  };
  class TableWindow : public ReferenceWorkWindow<ZEK5> {
   public:
    TableWindow(const VTree& tree, ZEK5& product) : ReferenceWorkWindow<ZEK5>(tree, product) {}
    // Returns the "x-table".
    HTML& renderWindowHTML(HTML& element) const override;
  };
  class TableLineChart : public ReferenceWorkWindow<ZEK5> {
   public:
    TableLineChart(const VTree& tree, ZEK5& product) : ReferenceWorkWindow<ZEK5>(tree, product) {}
    HTML& renderWindowHTML(HTML& element) const override;
  };

  explicit ZEK5(const VTree& tree);
  ~ZEK5() override;

  // The children's pass, then the pads, the output drivers and the start
  // levels of the control lines.
  void init1() override;

  // --- virtual hooks, in slot order --------------------------------------------------
  // The pads of the sixteen general-purpose lines to GPIO inputs, their
  // channels labelled "M1" to "M16" and hidden.
  virtual void resetPinModes();
  // The pads of the relay and control lines to GPIO with pull-up.
  virtual void muxPinsGpio();
  // The board's output drivers.
  virtual void enableOutputs();
  // The ADC's plot figure into the element.
  virtual HTML& renderChildHTML(HTML& element) const;

  // --- pages --------------------------------------------------------------------------
  // The ADC's sampling and scale correction, its offset correction,
  // integrator and acquisition, the supply and the DAC, the digital
  // inputs and outputs (fibre pins, shown general-purpose lines, expansion
  // port, SoC modules), then the relays.
  HTML& renderConfigurationHTML(HTML& element) const override;
  // The previews of the shown ADC channels, then the node's value.
  HTML& renderValueHTML(HTML& element) const override;
  // The "Time Series Plot" tab, the tables' tabs, the documentation tabs.
  HTML& renderLinksHTML(HTML& element) const override;
  // The home workspace: the plot beside the configuration; the acquisition
  // workspace: the line chart over the table, beside the configuration.
  void createDefaultWorkspace() override;

  // Pad tables A and B of the start pass.
  void muxInterfacePins();
  void muxControlPins();
  // gpio_1 line 28 low, line 17 high, lines 3 and 2 low.
  void resetControlLines();

  // The control lines.
  GPIOModule::Channel& gpio_1_28;
  GPIOModule::Channel& gpio_1_17;
  GPIOModule::Channel& relay_a_line;
  GPIOModule::Channel& relay_b_line;
  GPIOModule::Channel& gpio_1_2;
  GPIOModule::Channel& gpio_1_3;
  // General-purpose lines 1 to 16, and the same as a list in that order.
  GPIOModule::Channel& gp_line_1;
  GPIOModule::Channel& gp_line_2;
  GPIOModule::Channel& gp_line_3;
  GPIOModule::Channel& gp_line_4;
  GPIOModule::Channel& gp_line_5;
  GPIOModule::Channel& gp_line_6;
  GPIOModule::Channel& gp_line_7;
  GPIOModule::Channel& gp_line_8;
  GPIOModule::Channel& gp_line_9;
  GPIOModule::Channel& gp_line_10;
  GPIOModule::Channel& gp_line_11;
  GPIOModule::Channel& gp_line_12;
  GPIOModule::Channel& gp_line_13;
  GPIOModule::Channel& gp_line_14;
  GPIOModule::Channel& gp_line_15;
  GPIOModule::Channel& gp_line_16;
  const std::array<GPIOModule::Channel*, kGeneralPurposeLines> gp_lines;

 private:
  // Held by the pending pulse: the pulse runs only while the board lives, and
  // the destructor waits for one that runs.
  struct PulseGuard {
    std::mutex mutex;
    bool gone = false;
  };

  // The tree of one of the two acquisition interlocks, in the write permit of
  // the administration's policy `which` (unattached without an
  // administration).
  VTree acquisitionInterlockTree(PermissionPolicy PermissionManager::*which);
  bool isAcquisitionActive() const;
  void updateConversionClock();
  void bindRelayWidget(Relay& relay, XDisplayWidget& widget);
  void pulseControlLine();
  void onInitialized();

  std::shared_ptr<PulseGuard> pulse_guard_ = std::make_shared<PulseGuard>();

 public:
  ZEK5ADC adc;
  InterlockIO data_acquisition_interlock_protected;
  InterlockIO data_acquisition_interlock_prescription;
  ZEK5DAC dac;
  HighVoltage high_voltage;
  Relay relay_a;
  Relay relay_b;
  HardDigitalOutIO ft1;
  PinConfig ft1_pin;
  HardDigitalInIO fr1;
  PinConfig fr1_pin;
  HardDigitalOutIO ft2;
  PinConfig ft2_pin_1;
  PinConfig ft2_pin_2;
  HardDigitalInIO fr2;
  PinConfig fr2_pin_1;
  PinConfig fr2_pin_2;
  HardDigitalOutIO ft3;
  PinConfig ft3_pin_1;
  PinConfig ft3_pin_2;
  HardDigitalInIO fr3;
  PinConfig fr3_pin_1;
  PinConfig fr3_pin_2;
  DigitalExpansion digital_expansion;
  PinConfig d1_gpio;
  PinConfig d1_aux1;
  PinConfig d1_aux2;
  PinConfig d1_aux3;
  PinConfig d2_gpio;
  PinConfig d2_aux1;
  PinConfig d2_aux2;
  PinConfig d3_gpio;
  PinConfig d3_aux1;
  PinConfig d3_aux2;
  PinConfig d3_aux3;
  PinConfig d4_gpio;
  PinConfig d4_aux1;
  PinConfig d4_aux2;
  XDisplay xdisplay;
  XDisplayWidget relay_a_widget;
  XDisplayWidget relay_b_widget;
  ControlPointTable control_point_table;
  ConfigurationWindow configuration_window;
  AnalogInputPlotWindow analog_input_plot_window;
  TableWindow table_window;
  TableLineChart table_line_chart_window;
  Workspace acquisition_workspace;
};
