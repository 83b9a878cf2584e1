#pragma once
// One of the two measuring channels of the SW63. It owns two
// current-to-voltage converters "1" and "2" and combines their charge, run
// time and current; regulates its bias supply from the monitor reading the
// PRU firmware delivers; reads three reference voltages; hands the firmware
// its averaging count, hold flag and run length; and shows two values in
// user-selected units on the local display and in the browser.
//
// Block in the PRU shared RAM (180 bytes, little-endian):
//   0, 64  the blocks of converters "1" and "2"
//   128    s32 averaging count (controller)
//   148    s16 bias monitor reading; 152, 156, 160 the ground, 5 V and 15 V
//          reference readings (firmware)
//   164    u8 hold flag (controller)
//   172    u32 remaining ticks of the run, loaded by the controller and
//          counted down by the firmware (0: complete)
//   176    u32 elapsed ticks of the run, cleared by the controller's reset
// One tick is 40 us.
//
// "averaging" and "bucket_min" are divisors of the converters: outside
// writes of a value that is not finite and above 0 are refused (the IO keeps
// its last accepted value, one "Error: " line).
//
// Threads: process on the product's service thread; the run operations on
// the thread of the product's start, pause, reset or halt; renderScreen on
// the display thread. The firmware uses the block concurrently; every word
// is one atomic access and nothing is locked.

#include <atomic>
#include <cstdint>

#include "core/AnalogIO.h"
#include "core/ButtonIO.h"
#include "core/Component.h"
#include "core/CounterIO.h"
#include "core/DigitalIO.h"
#include "core/IO.h"
#include "core/IntegralIO.h"
#include "graphics/ScreenGUI.h"
#include "products/PILoop.h"
#include "products/SW63Dynamic.h"
#include "products/SW63IVC.h"

class SW63Channel : public Component {
 public:
  static constexpr std::uint32_t kBlockSize = 180;
  static constexpr std::uint32_t kConverter2 = 64;
  static constexpr std::uint32_t kAveraging = 128;
  static constexpr std::uint32_t kBiasMonitor = 148;
  static constexpr std::uint32_t kGroundReference = 152;
  static constexpr std::uint32_t kV5Reference = 156;
  static constexpr std::uint32_t kV15Reference = 160;
  static constexpr std::uint32_t kHold = 164;
  static constexpr std::uint32_t kRemainingTicks = 172;
  static constexpr std::uint32_t kElapsedTicks = 176;
  // 1 / 40 us as double precision gives it, not 25000.
  static constexpr double kTicksPerSecond = 24999.999999999996;
  // Below this a bias command leaves the regulation off.
  static constexpr double kBiasThreshold = 0.1;

  SW63Channel(const VTree& tree, DigitalIO& capacitor_line, DigitalIO& signal_off_line, DigitalIO& calibration_line,
              DigitalIO& hv_enable_line, AnalogIO& hv_dac, AnalogIO& product_temperature);
  ~SW63Channel() override;

  HTML& renderPreviewHTML(HTML& element) const override;
  HTML& renderContentHTML(HTML& element) const override;

  // One processing cycle: references, bias regulation, then the converters.
  void process();
  void setHold(bool flag);
  void setDuration(double seconds);
  bool isComplete() const;
  bool hasData() const;
  void reset();
  void clearZero();
  // The channel's section of the local display's home page.
  void renderScreen(ScreenGUI& gui);

  // The block and its two converter blocks from the block's start; null
  // unbinds them.
  void bind(std::uint8_t* start);

  ScreenGUI::FloatEditState bias_edit;
  std::atomic<std::uint8_t*> block{nullptr};
  DigitalIO& capacitor_line;
  DigitalIO& signal_off_line;
  DigitalIO& calibration_line;
  DigitalIO& hv_enable_line;
  AnalogIO& hv_dac;
  AnalogIO& product_temperature;
  SW63IVC converter_1;
  SW63IVC converter_2;
  DigitalIO show;
  AnalogIO bucket_min;
  IO<double> averaging;
  AnalogIO charge_injection;
  AnalogIO gnd_reference;
  AnalogIO v5_reference;
  AnalogIO v15_reference;
  AnalogIO bias_command;
  AnalogIO bias_readback;
  PILoop bias_loop;
  IntegralIO charge;
  IntegralIO integrating_time;
  AnalogIO current;
  CounterIO pulses;
  SW63Dynamic primary;
  SW63Dynamic secondary;
  AnalogIO zero;
  ButtonIO zero_button;
  DigitalIO calibrate;
  DigitalIO calibrate_leak;
  DigitalIO calibrate_gain;
  AnalogIO expected_current;

 private:
  void initialize();
  // The block when the parent is an SW63 and the block is bound, else null.
  std::uint8_t* processedBlock() const;
};
