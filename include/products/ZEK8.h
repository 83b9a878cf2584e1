#pragma once
// The four-PRU base board on the AM572x: both PRU subsystems run the
// product's firmware ("zek8_pru1_0", "zek8_pru1_1", "zek8_pru2_0",
// "zek8_pru2_1", defaults that the configuration may replace), the nine-pin
// digital expansion port and the three fibre-optic transmitter/receiver
// pairs with the pad registers behind their pins, a "Gaussian Fit Enabled"
// setting and four work windows. What the product computes runs in its
// firmware; this side loads it, sets up pins and pads and keeps the GPIO
// readbacks current.
//
// Threads: the start pass runs on the thread that starts the tree; a pad
// follows its pin's mode on the thread that applies the mode; the GPIO
// readback runs on the root's 200 ms routine (priority 5). No lock.

#include <cstdint>

#include "core/DigitalIO.h"
#include "devices/AM572X.h"
#include "devices/DigitalExpansion.h"
#include "devices/GPIOModule.h"
#include "devices/HardDigitalIO.h"
#include "devices/PinConfig.h"
#include "web/WorkWindow.h"

class ZEK8 : public AM572X {
 public:
  // The period and priority of the GPIO readback routine.
  static constexpr std::uint16_t kGpioReadPeriodMs = 200;
  static constexpr int kGpioReadPriority = 5;
  // The word the start pass writes to the board's fixed pads.
  static constexpr std::uint32_t kFixedPadWord = 0x0005000F;

  // The product's work windows; the firmware side fills them, so their
  // bodies stay empty here.
  class TableWindow : public ReferenceWorkWindow<ZEK8> {
   public:
    TableWindow(const VTree& tree, ZEK8& product) : ReferenceWorkWindow<ZEK8>(tree, product) {}
    HTML& renderWindowHTML(HTML& element) const override { return element; }
  };
  class TableLineChart : public ReferenceWorkWindow<ZEK8> {
   public:
    TableLineChart(const VTree& tree, ZEK8& product) : ReferenceWorkWindow<ZEK8>(tree, product) {}
    HTML& renderWindowHTML(HTML& element) const override { return element; }
  };
  class ConfigurationWindow : public ReferenceWorkWindow<ZEK8> {
   public:
    ConfigurationWindow(const VTree& tree, ZEK8& product) : ReferenceWorkWindow<ZEK8>(tree, product) {}
    HTML& renderWindowHTML(HTML& element) const override { return element; }
  };
  class AnalogInputPlotWindow : public ReferenceWorkWindow<ZEK8> {
   public:
    AnalogInputPlotWindow(const VTree& tree, ZEK8& product) : ReferenceWorkWindow<ZEK8>(tree, product) {}
    HTML& renderWindowHTML(HTML& element) const override { return element; }
  };

  explicit ZEK8(const VTree& tree);
  ~ZEK8() override;

  // The children's pass, then the fixed pads and the output drivers.
  void init1() override;
  // The page shows the device's own panels only.
  HTML& renderValueHTML(HTML& element) const override;
  HTML& renderLinksHTML(HTML& element) const override;
  HTML& renderConfigurationHTML(HTML& element) const override;
  // No default workspace.
  void createDefaultWorkspace() override;

  // --- virtual operations, in slot order ---------------------------------------------
  // True when "gaussian_enabled" has been set and is true.
  virtual bool isGaussianFitEnabled() const;
  // Rendering hooks for derived products; the element unchanged here.
  virtual HTML& renderTableHTML(HTML& element) const;
  virtual HTML& renderChartHTML(HTML& element) const;
  virtual HTML& renderPlotHTML(HTML& element) const;
  // kFixedPadWord to the board's 25 fixed pads.
  virtual void configurePins();
  // The five referenced lines to outputs.
  virtual void enableOutputs();
  // gpio_4 line 3 high, then gpio_5 lines 4, 1, 0 and 5 low.
  virtual void resetOutputs();
  // Operations for derived products; nothing here.
  virtual void startAcquisition();
  virtual void stopAcquisition();

  // The referenced lines, in their order.
  GPIOModule::Channel& gpio_4_3;
  GPIOModule::Channel& gpio_5_4;
  GPIOModule::Channel& gpio_5_1;
  GPIOModule::Channel& gpio_5_5;
  GPIOModule::Channel& gpio_5_0;

 private:
  void onInitialized();

 public:
  DigitalIO gaussian_enabled;
  TableWindow table_window;
  TableLineChart table_line_chart_window;
  ConfigurationWindow configuration_window;
  AnalogInputPlotWindow analog_input_plot_window;
  DigitalExpansion digital_expansion;
  // The expansion's pins, taken once it stands.
  HardDigitalIO& d1;
  HardDigitalIO& d2;
  HardDigitalIO& d3;
  HardDigitalIO& d4;
  PinConfig d1_gpio;
  PinConfig d1_aux1;
  PinConfig d2_gpio;
  PinConfig d2_aux1;
  PinConfig d3_gpio;
  PinConfig d3_aux1;
  PinConfig d3_aux2;
  PinConfig d4_gpio;
  PinConfig d4_aux1;
  PinConfig d4_aux2;
  HardDigitalOutIO ft1;
  PinConfig ft1_gpio;
  PinConfig ft1_aux;
  HardDigitalInIO fr1;
  PinConfig fr1_gpio;
  PinConfig fr1_aux;
  HardDigitalOutIO ft2;
  PinConfig ft2_gpio;
  PinConfig ft2_aux1;
  PinConfig ft2_aux2;
  HardDigitalInIO fr2;
  PinConfig fr2_gpio;
  PinConfig fr2_aux1;
  PinConfig fr2_aux2;
  HardDigitalOutIO ft3;
  PinConfig ft3_aux1;
  PinConfig ft3_aux_2;
  HardDigitalInIO fr3;
  PinConfig fr3_aux;
};
