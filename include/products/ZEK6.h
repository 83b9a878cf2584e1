#pragma once
// The 256-channel charge-integrator base board on the AM335x: the ZEK6
// acquisition board as its child "adc", its calibration node
// "zek6_calibration" (offsets and gains of the channels, with the universal
// test fixture), the on-board high-voltage supply, three Gaussian fits of the
// channel profile (X: channels 1 to 128, Y: 129 to 256, AB: all), the three
// fibre-optic transmitter/receiver pairs and the digital expansion port with
// the pad registers of their pins, the two solid-state relays, a source-meter
// client, the work windows and the acquisition workspace. Its PRU firmware
// pair ("zek6_pru0" and "zek6_pru1") is a default that the configuration may
// replace.
//
// The models built on it (ZEK7, NZ5, EY730, SZ8 and others) keep every child
// and change behaviour only through the virtual operations below; the board
// calls them virtually, so an override takes effect inside its start pass,
// its cycle and its pages.
//
// Threads: processCycle runs on the acquisition board's routine thread (its
// event 20), mirrorTexts and the divider update on the thread that changes
// the value they follow, the GPIO readback on the root's 200 ms routine. No
// lock: the divider and the cycle count are relaxed atomics, each written by
// one kind of thread; a cycle may compare against a divider that changed
// during it.

#include <atomic>
#include <cstdint>

#include "core/AnalogIO.h"
#include "core/DigitalIO.h"
#include "core/IO.h"
#include "devices/AM335X.h"
#include "devices/DigitalExpansion.h"
#include "devices/GPIOModule.h"
#include "devices/HardDigitalIO.h"
#include "devices/HighVoltage.h"
#include "devices/PinConfig.h"
#include "devices/Relay.h"
#include "devices/ZEK6ADC.h"
#include "products/GaussianFit.h"
#include "products/Keithley2450.h"
#include "products/ZEK6Calibration.h"
#include "web/WorkWindow.h"
#include "web/Workspace.h"

class ZEK6 : public AM335X {
 public:
  static constexpr unsigned kResetLine = 5;
  static constexpr unsigned kRelayALine = 7, kRelayBLine = 6;
  // The period of the GPIO readback routine.
  static constexpr std::uint16_t kGpioReadPeriodMs = 200;

  // The product's work windows: each shows the product.
  class TableWindow : public ReferenceWorkWindow<ZEK6> {
   public:
    TableWindow(const VTree& tree, ZEK6& product) : ReferenceWorkWindow<ZEK6>(tree, product) {}
  };
  class TableLineChart : public ReferenceWorkWindow<ZEK6> {
   public:
    TableLineChart(const VTree& tree, ZEK6& product) : ReferenceWorkWindow<ZEK6>(tree, product) {}
  };
  class ConfigurationWindow : public ReferenceWorkWindow<ZEK6> {
   public:
    ConfigurationWindow(const VTree& tree, ZEK6& product) : ReferenceWorkWindow<ZEK6>(tree, product) {}
  };
  class AnalogInputPlotWindow : public ReferenceWorkWindow<ZEK6> {
   public:
    AnalogInputPlotWindow(const VTree& tree, ZEK6& product) : ReferenceWorkWindow<ZEK6>(tree, product) {}
  };

  explicit ZEK6(const VTree& tree);
  ~ZEK6() override;

  // --- virtual operations, in slot order ---------------------------------------------
  // The children's pass, then the pads, GPIO directions and start levels.
  void init1() override;
  HTML& renderValueHTML(HTML& element) const override;
  HTML& renderLinksHTML(HTML& element) const override;
  HTML& renderConfigurationHTML(HTML& element) const override;
  void createDefaultWorkspace() override;
  // True when "gaussian_enabled" has been set and is true.
  virtual bool isAcquiring() const;
  virtual HTML& renderCurrentInputChartHTML(HTML& element) const;
  virtual HTML& renderChartsHTML(HTML& element) const;
  virtual HTML& renderChildHTML(HTML& element) const;
  // Pad groups and GPIO settings of the start pass.
  virtual void muxGroupA();
  virtual void resetOutputs();
  virtual void resetChildOutputs();
  virtual void muxGroupB();
  virtual void muxGroupC();
  // The fits' unit labels := the selected label of "adc_unit".
  virtual void mirrorTexts();
  // One acquisition cycle: the data-acquisition window's step, then every
  // fit_divider-th cycle the three fits.
  virtual void processCycle();

  // The acquisition board's series settings, plot and channel map.
  HTML& renderContentHTML(HTML& element) const override;

  // fit_divider := sample_frequency / min(sample_frequency, maximum rate),
  // truncated and saturated into 32 bits (NaN or negative: 0).
  void updateFitDivider();
  static std::uint32_t fitDividerOf(double sample_frequency, double maximum_rate);

  GPIOModule::Channel& resetLine() { return reset_line; }

  std::atomic<std::uint32_t> fit_divider{1};
  std::atomic<std::uint32_t> fit_cycle_count{0};

  // The board's lines: the converters' reset (1.5), the relays (1.7, 1.6),
  // two service lines (1.2, 1.3), and the lines of "fr3" and "ft3" (0.30, 0.31).
  GPIOModule::Channel& reset_line;
  GPIOModule::Channel& relay_a_line;
  GPIOModule::Channel& relay_b_line;
  GPIOModule::Channel& gpio_1_2;
  GPIOModule::Channel& gpio_1_3;
  GPIOModule::Channel& fr3_line;
  GPIOModule::Channel& ft3_line;

 private:
  // Every pad child's rule: its own "mux_mode" from its owner's mode.
  void subscribePadRules();
  void onInitialized();

 public:
  ZEK6ADC adc;
  ZEK6Calibration zek6_calibration;
  HighVoltage high_voltage;
  GaussianFit gaussian_fit_ab;
  GaussianFit gaussian_fit_x;
  GaussianFit gaussian_fit_y;
  IO<unsigned int> adc_routine_period;
  AnalogIO gaussian_data_rate_maximum;
  Keithley2450 keithley;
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
  PinConfig d1_aux1;
  PinConfig d1_aux2;
  PinConfig d1_aux3;
  PinConfig d2_aux1;
  PinConfig d2_aux2;
  PinConfig d2_aux3;
  PinConfig d3_aux1;
  PinConfig d3_aux2;
  PinConfig d3_aux3;
  PinConfig d4_gpio;
  PinConfig d4_aux1;
  Relay relay_a;
  Relay relay_b;
  DigitalIO gaussian_enabled;
  TableWindow table_window;
  TableLineChart table_line_chart_window;
  ConfigurationWindow configuration_window;
  AnalogInputPlotWindow analog_input_plot_window;
  Workspace acquisition_workspace;
};
