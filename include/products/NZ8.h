#pragma once
// The four-channel precision electrometer on the ZEK5 base board: its first
// four ADC channels (A to D) measure input currents through transimpedance
// front ends of eight gain and bandwidth ranges ("0" to "7", one set per
// channel), the range select choosing the front end of every active channel
// and driving the range code onto general-purpose lines 13, 14 and 15 (bits
// 0, 1 and 2), the units select the units they report in ("v", raw volts at
// the converter, only for development). On top it keeps the channel sum
// (with a row of the front-panel LCD), a quadrant beam-position detector
// over the four channels, its dose controller with the supply's, the
// environment sensor's and the relays' state interlocks, the high-voltage
// transient test of the controller's safety test, one waveform test per
// channel, its calibration and its workspace.
//
// The dose controller's register block lies in the PRU shared RAM from byte
// 808 (the control-point table's header at 812), attached the first time the
// PRU subsystem clears its shared RAM; bytes 1196 to 1199 carry the flag with
// which PRU0's firmware drives the beam intensity on ft3.
//
// Threads: the channel sum runs on the ADC's packet thread, once per sample
// of channel D; the range, unit and rate handlers on the thread that sets
// their source (they stop the stream around a change, so that no sample
// mixes two settings, and the range change holds the controller's register
// writes meanwhile); the shared-RAM work on the PRU programming; the LCD sum
// on the root's 1000 ms routine.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/ButtonIO.h"
#include "core/SelectIO.h"
#include "core/StateInterlockIO.h"
#include "devices/AnalogInBaseIO.h"
#include "devices/FrontendIO.h"
#include "devices/XDisplayWidget.h"
#include "products/HVTransientTest.h"
#include "products/NZ8Calibration.h"
#include "products/NZ8Workspace.h"
#include "products/QuadrantDetector.h"
#include "products/QuadrantDoseController.h"
#include "products/WaveformTest.h"
#include "products/ZEK5.h"
#include "test/Test.h"

class NZ8 : public ZEK5 {
 public:
  // The channels that carry a transimpedance front end.
  static constexpr std::size_t kInputs = 4;
  static constexpr std::size_t kRanges = 8;
  // From the start of the PRU shared RAM.
  static constexpr std::uint32_t kControllerBlock = 808;
  static constexpr std::uint32_t kTableHeader = 812;
  static constexpr std::uint32_t kBeamIntensityFlag = 1196;
  static constexpr std::uint32_t kBeamIntensityBytes = 4;
  // The pads of the three range lines, written after the base board's.
  static constexpr std::uint32_t kRangePads[3] = {0x44E108D8, 0x44E10830, 0x44E10834};
  static constexpr std::uint8_t kRangePadMode = 0x0F;
  // The lowest conversion rate, in Hz, and the lowest sample rate.
  static constexpr double kMinConversionFrequency = 1000.0;
  static constexpr double kMinSampleFrequency = 1.0;
  static constexpr std::uint16_t kLcdPeriodMs = 1000;
  static constexpr int kLcdPriority = 5;

  explicit NZ8(const VTree& tree);
  ~NZ8() override;

  // --- hooks and pages ----------------------------------------------------------------
  // The base board's lines, then the pads of the range lines to GPIO, no pull.
  void resetPinModes() override;
  // The input-current figure over channels A to D.
  HTML& renderChildHTML(HTML& element) const override;
  HTML& renderConfigurationHTML(HTML& element) const override;
  HTML& renderValueHTML(HTML& element) const override;
  HTML& renderLinksHTML(HTML& element) const override;
  // The input currents, the supply's chart and the environment sensor's.
  virtual HTML& renderLayoutHTML(HTML& element) const;

  // Every active channel converts through the front end the range names, and
  // the range lines carry its index; the stream and the controller's
  // registers are held meanwhile.
  void applyRange();
  // The index of the selected range option, 0 for a name that is none.
  unsigned rangeCode() const;
  // Every active channel, the sum, the LCD row and the tooltip report in the
  // selected unit.
  void applyUnits();
  // The tooltip's period: microseconds per sample.
  void updateSamplePeriod();

  // The sum of channels A to D at channel D's time, its overrange flag, then
  // one acquisition step.
  void updateChannelSum();
  // The conversion and sample rates kept in their ranges, delta_time following.
  void onConversionFrequency();
  void onSampleFrequency();
  // The controller's block, once, and the beam-intensity flag.
  void onSharedRAMCleared();
  void updateBeamIntensityFlag();

  // Bits 0, 1 and 2 of the range code.
  const std::array<GPIOModule::Channel*, 3> range_lines;
  // Channels A to D.
  const std::array<AnalogInIO*, kInputs> inputs;

 private:
  void onInitialized();
  void updateDeltaTime();
  // The active channels that carry a front end.
  std::size_t activeInputs() const;

 public:
  AnalogInBaseIO channel_sum;
  XDisplayWidget channel_sum_widget;
  SelectIO range;

 private:
  std::vector<std::unique_ptr<ButtonIO>> range_options_;
  std::vector<std::unique_ptr<TIAFrontendIO>> frontends_;

 public:
  SelectIO adc_unit;

 private:
  std::vector<std::unique_ptr<ButtonIO>> unit_options_;

 public:
  QuadrantDetector quadrant_detector;
  QuadrantDoseController dose_controller;
  StateInterlockIO stopping_hv_state_interlock;
  StateInterlockIO pausing_hv_state_interlock;
  StateInterlockIO stopping_environment_sensor_state_interlock;
  StateInterlockIO pausing_environment_sensor_state_interlock;
  HVTransientTest hv_transient_test;
  Test adc_test;
  WaveformTest channel_1_wf_counter;
  WaveformTest channel_2_wf_counter;
  WaveformTest channel_3_wf_counter;
  WaveformTest channel_4_wf_counter;
  NZ8Calibration calibration;
  NZ8Workspace workspace;
  StateInterlockIO relay_b_dose_controller_state_interlock;
  StateInterlockIO relay_a_dose_controller_state_interlock;
};
