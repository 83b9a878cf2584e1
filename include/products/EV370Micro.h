#pragma once
// The 128-channel charge-integrator product on the AM335x board: the EV370
// acquisition board as its child "adc", its calibration (offsets and gains
// of the 128 inputs), a Gaussian fit of the beam profile over the channels
// with its result vector, and the settings that pace the fit. Its label,
// detail and PRU0 firmware ("ev370_micro_pru0") are the product's whatever
// the configuration says; a product derived from it gives its own instead,
// which the configuration may override. Line 5 of "gpio_1" is the converters' reset line
// and, with line 4 of "gpio_2", an output driven high from the start.
//
// Once per acquisition cycle of the board (its event 20) processCycle fits
// the profile every fit_divider-th cycle and refreshes the channel colours.
// The fit's rate follows the board's routine rate ("adc_routine_period",
// read by the board once at start), capped at the sample rate.
//
// The beam-range product derives from it and changes it only through the
// virtual operations below, in their order; the product calls them
// virtually.
//
// Threads: processCycle and the fit run on the board's routine thread; the
// settings' handlers on the thread that writes them; the GPIO readback on
// the root's 200 ms routine. No lock: the divider and the cycle count are
// relaxed atomics, each written by one kind of thread; a cycle may compare
// against a divider that changed during it.

#include <atomic>
#include <cstdint>

#include "core/AnalogIO.h"
#include "core/DigitalIO.h"
#include "core/IO.h"
#include "core/VectorIO.h"
#include "devices/AM335X.h"
#include "devices/EV370ADC.h"
#include "devices/GPIOModule.h"
#include "products/EV370Calibration.h"
#include "products/GaussianFit.h"

class EV370Micro : public AM335X {
 public:
  static constexpr unsigned kResetLine = 5;
  static constexpr unsigned kOutputLineA = 4;
  // The period of the GPIO readback routine.
  static constexpr std::uint16_t kGpioReadPeriodMs = 200;

  explicit EV370Micro(const VTree& tree);
  ~EV370Micro() override;

 protected:
  // For a product built on this one: the derived product's tree, with its
  // own label, detail and firmware already merged under the configuration,
  // wins; this product's own only fill in what neither of them gives.
  struct Derived {};
  EV370Micro(const VTree& tree, Derived);

 public:

  // --- virtual operations, in slot order -------------------------------------------
  // The base's pass, then the pads and the two output lines.
  void init1() override;
  HTML& renderValueHTML(HTML& element) const override;
  HTML& renderLinksHTML(HTML& element) const override;
  HTML& renderConfigurationHTML(HTML& element) const override;
  // The board's histogram with the fit's tooltip and result vector.
  virtual HTML& renderHistogramHTML(HTML& element) const;
  // The board's channel figure.
  virtual HTML& renderChildHTML(HTML& element) const;
  // The figure of the board's acquisition window.
  virtual HTML& renderTimeSeriesHTML(HTML& element) const;
  // An "x-table" with the data source of every table of the whole tree.
  virtual HTML& renderTableHTML(HTML& element) const;
  // The time series above the table.
  virtual HTML& renderLayoutHTML(HTML& element) const;
  // The fit tooltip's unit := the selected label of the board's "sample_units".
  virtual void mirrorTexts();
  // One acquisition cycle: every fit_divider-th enabled cycle the fit, then
  // the channel colours.
  virtual void processCycle();

  // The fit of the present channel values into "gaussian_fit_vector".
  void runGaussianFit();
  // "gaussian_fit_frequency" := the routine rate capped at the sample rate,
  // and fit_divider := sample rate / that.
  void updateGaussianCadence();

  GPIOModule::Channel& resetLine() { return output_pin_b; }

  std::atomic<std::uint32_t> fit_divider{1};
  std::atomic<std::uint32_t> fit_cycle_count{0};
  // Line 4 of "gpio_2" and line 5 of "gpio_1" (the converters' reset line).
  GPIOModule::Channel& output_pin_a;
  GPIOModule::Channel& output_pin_b;

 private:
  void onInitialized();
  // Logs once per list: an entry outside 1 .. 128 names no channel.
  std::atomic<bool> suppressed_logged_{false};

 public:
  EV370ADC adc;
  EV370Calibration calibration;
  GaussianFit gaussian_fit;
  VectorIO<double> gaussian_fit_vector;
  IO<unsigned int> adc_routine_period;
  AnalogIO gaussian_fit_frequency;
  DigitalIO gaussian_enabled;
};
