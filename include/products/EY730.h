#pragma once
// The 256-channel ion-chamber readout of a scanned beam: a ZEK6 base board
// carrying the NW6 dose mezzanine (child "mezzanine") that measures the
// primary and secondary dose, a control-point table of spots, the spot/layer
// dose controller whose session runs on PRU0, two high-voltage state
// interlocks (one under the controller's stopping permit, one under its
// pausing permit), the high-voltage transient test of the integrators and a
// workspace of its own. PRU0 runs the mezzanine's conversions and the dose
// session ("ey730_pru0"), PRU1 the base board's acquisition ("zek6_pru1");
// the base board's packet inbox keeps the first 5220 words of the on-chip
// RAM, the mezzanine's inbox the rest. The dose controller's register block
// lies at shared RAM + 0x115C, attached whenever the PRU subsystem reports
// its shared RAM cleared (event 48) while mapped.
//
// The dose session's view of the board: each packet's five status words
// carry the dose firmware's session status of that sample (word 256 the
// point number, counting from 1; 257 and 258 the point's raw charge, low
// word then high; 259 the point's duration in samples; 260 the beam-detected
// flag in its low byte). The accessors below read the values of the sample
// just processed; the summed profiles and partial sums directly only on the
// acquisition thread (ZEK6ADC::AcquisitionScope), which is where the dose
// controller's per-sample step runs.

#include <array>
#include <cstdint>

#include "core/StateInterlockIO.h"
#include "core/table/ControlPointTable.h"
#include "devices/NW6Mezzanine.h"
#include "products/EY730Workspace.h"
#include "products/HVTransientTest.h"
#include "products/ZEK6.h"
#include "products/controls/DistributionDoseController.h"

class EY730 : public ZEK6 {
 public:
  // The dose controller's block in the PRU shared RAM.
  static constexpr std::uint32_t kDoseControllerBlock = 0x115C;
  // The evaluation period of the whole tree, in ticks of the control loop:
  // the spot checks run per sample on the acquisition thread, so the tree's
  // evaluation can be slower than the root's default.
  static constexpr unsigned kEvaluatePeriod = 50;

  explicit EY730(const VTree& tree);
  ~EY730() override;

  // --- virtual operations, in slot order ---------------------------------------------
  // The board's pass, then the root's "evaluate_period" := 50.
  void init1() override;
  // The mezzanine's values before the board's.
  HTML& renderValueHTML(HTML& element) const override;
  // The mezzanine's content, a rule, then the board's configuration.
  HTML& renderConfigurationHTML(HTML& element) const override;
  // The board's rule, and no fits while a dose session is active or paused.
  bool isAcquiring() const override;
  // The mezzanine's plot, then the board's chart, in one column.
  HTML& renderCurrentInputChartHTML(HTML& element) const override;
  HTML& renderChartsHTML(HTML& element) const override;
  HTML& renderChildHTML(HTML& element) const override;
  // The board's pads, then the mezzanine's.
  void muxGroupA() override;
  // The board's directions, then the mezzanine's range lines.
  void resetOutputs() override;
  void resetChildOutputs() override;

  // Applies the workspace's default layouts (EY730Workspace).
  void applyDefaultLayouts();

  // --- the sample, as the dose session reads it ----------------------------------
  static constexpr std::size_t kStatusPointNumber = 0;
  static constexpr std::size_t kStatusPointChargeLow = 1;
  static constexpr std::size_t kStatusPointChargeHigh = 2;
  static constexpr std::size_t kStatusPointSamples = 3;
  static constexpr std::size_t kStatusBeamDetected = 4;

  // The current sample's strip profiles (128 values each) and their peaks.
  const float* sampleProfileX() const { return adc.lastValues; }
  const float* sampleProfileY() const { return adc.lastValues + ZEK6ADC::kPlaneChannels; }
  float samplePeakX() const { return adc.maxX; }
  float samplePeakY() const { return adc.maxY; }
  // The profiles summed over the current point (X then Y, 128 values each).
  const float* summedProfileX() const { return adc.runningTotals; }
  const float* summedProfileY() const { return adc.runningTotals + ZEK6ADC::kPlaneChannels; }
  // The eight partial strip-dose sums in pC: the four lanes of X, then of Y.
  std::array<float, 8> partialStripSums() const;
  // The sample's time, ns.
  std::uint64_t sampleTime() const { return adc.sampleTime.load(std::memory_order_acquire); }
  std::uint32_t pointNumber() const { return adc.statusWords[kStatusPointNumber]; }
  std::int64_t pointRawCharge() const;
  std::uint32_t pointSamples() const { return adc.statusWords[kStatusPointSamples]; }
  std::uint8_t beamDetected() const { return static_cast<std::uint8_t>(adc.statusWords[kStatusBeamDetected] & 0xFFu); }
  // Changed on every sample during treatment.
  IO<unsigned int>& runningDoseSamplesCount() { return adc.running_dose_samples_count; }
  // The overrun count of the buffer that the board's firmware fills.
  std::uint16_t overrunCount() const;
  // Zeroes the summed profiles and the partial sums (ZEK6ADC::clearTotals).
  void clearStripAccumulators() { adc.clearTotals(); }

  NW6Mezzanine mezzanine;
  AnalogInIO& primary_dose;
  AnalogInIO& secondary_dose;
  ControlPointTable control_point_table;
  DistributionDoseController dose_controller;
  // Both named "hv_state_interlock", under the controller's two permits.
  StateInterlockIO hv_state_stopping_interlock;
  StateInterlockIO hv_state_pausing_interlock;
  HVTransientTest hv_transient_test;
  HVTransientTest::IntegratorResultIO hv_transient_primary_channel_test;
  HVTransientTest::IntegratorVectorResultIO hv_transient_256_channels_test;
  EY730Workspace workspace;

 private:
  void attachDoseRegisters();
  // The table refuses its points while the map it reads at start is still
  // loading; the instrument comes up with its spots once that map stands.
  void loadStartPoints();

  Disconnector start_points_;
};
