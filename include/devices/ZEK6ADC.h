#pragma once
// The acquisition board of the 256-channel charge-integrator products: eight
// DDC232 converters of 32 channels each, clocked by the SoC timers "timer_4"
// (system clock) and "timer_5" (conversion clock, half the integration
// frequency) and read out by the PRU firmware, which writes one packet of 256
// signed codes and five status words per integration into the product's
// packet inbox. Channels 1 to 128 are the X plane, 129 to 256 the Y plane.
//
// Conversion: value = code x codeScale - offsetCharge in pC per integration,
// with codeScale = B x K (K the pC per code of the array's range and format)
// and offsetCharge = zeroCharge + A x B; the average over averagingCount
// packets, times unitScale (pC or nA), is published on every channel with
// the board's own sample time, into the value and its history but without
// calling the value's subscribers; the board then fires its event 20 once.
//
// The ADC block in PRU shared RAM (byte 228 on; offsets from there): timer_5's
// TCLR at 4 and TLDR at 8; the readback sequence at 12; the configuration
// word at 16 (0xFFFF after a clear); the eight converters' readbacks at
// 20 + 4n; the period in 5 ns cycles at 56; the channel map as 16-bit
// entries at 3192 + 4i. Words are accessed with one atomic access of their
// width, as the firmware's side does.
//
// Threads. The 1 ms poll (packets, a stale configuration, every channel
// write) and the 50 ms check run on service-worker threads; the change
// handlers run on whichever thread sets an IO. The handlers recompute
// codeScale and offsetCharge in whole groups of four and publish them through
// GroupTerms, so a packet never mixes two halves of one update; the inputs
// of the terms (A, B, the zero charges) change under a small lock that the
// poll never takes. The scales and the restart request are atomics.
//
// The summed arrays (runningTotals, sumX, sumY) are shared with other
// threads: the packet step adds into them, while a dose session's start or
// reset and the pixel products clear or read them from elsewhere. The thread
// running the packet step (and whatever handler it calls, such as the dose
// controller's per-sample step, marked with an AcquisitionScope) clears and
// reads them directly. Any other thread only requests a clear, which the
// packet step honours before its next packet, and reads them as a snapshot
// under totals_mutex_, which the packet step holds while it adds into them.

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "core/AnalogIO.h"
#include "core/ButtonIO.h"
#include "core/Component.h"
#include "core/DigitalIO.h"
#include "core/IO.h"
#include "core/IOArray.h"
#include "core/SelectIO.h"
#include "core/ZeroCombinedIO.h"
#include "core/table/TableWindowAcquisition.h"
#include "devices/AnalogInIO.h"
#include "devices/GroupTerms.h"
#include "devices/PinMappingIO.h"
#include "devices/array_ddc232.h"
#include "pru/PackedIO.h"

class ZEK6;

class ZEK6ADC : public Component {
 public:
  static constexpr std::size_t kChannels = 256;
  static constexpr std::size_t kPlaneChannels = 128;
  static constexpr std::size_t kGroups = kChannels / 4;
  static constexpr std::uint16_t kPacketWords = 261;
  static constexpr std::size_t kStatusWords = 5;
  static constexpr Events EVENT_AVERAGED = Events(20);
  // Offsets in the ADC block, and the block's place in shared RAM.
  static constexpr std::uint32_t kBlock = 228;
  static constexpr std::uint32_t kTimerControl = 4, kTimerLoad = 8, kReadbackSequence = 12, kConfiguration = 16;
  static constexpr std::uint32_t kReadback = 20, kPeriod = 56, kChannelMap = 3192;

  // Four floats processed as one.
  typedef float Lanes __attribute__((vector_size(16)));

  // The summed arrays as one copy.
  struct Totals {
    float runningTotals[kChannels];
    Lanes sumX;
    Lanes sumY;
  };

  // Marks the current thread as the acquisition's for its lifetime (the
  // packet step, and a handler that stands in for it). Nests.
  class AcquisitionScope {
   public:
    AcquisitionScope();
    ~AcquisitionScope();
    AcquisitionScope(const AcquisitionScope&) = delete;
    AcquisitionScope& operator=(const AcquisitionScope&) = delete;
  };
  static bool onAcquisitionThread();

  explicit ZEK6ADC(const VTree& tree);
  ~ZEK6ADC() override;

  // Channel 0 to 255 in the active mapping (the coefficient converts that
  // channel's codes; the calibration finds the channel of the input it calibrated).
  void setCoefficientA(std::uint32_t channel, float value);
  void setCoefficientB(std::uint32_t channel, float value);

  void setupTimers();
  void setupIntegrators();
  void pollPackets();
  void checkIntegrators();
  void processPacket(const PackedIO volatile* packet);

  // Zeroes runningTotals, sumX and sumY: at once on the acquisition thread,
  // else by a request that the next packet step honours first.
  void clearTotals();
  // Whether a clear waits for the packet step.
  bool clearPending() const { return clear_requested_.load(std::memory_order_acquire); }
  // What the packet step does first: a requested clear. For a thread that
  // stands in for the acquisition.
  void honourClearRequest();
  // A consistent copy of the summed arrays, from any thread.
  void snapshotTotals(Totals& into) const;

  HTML& renderContentHTML(HTML& element) const override;
  HTML& renderChannelMap(HTML& element) const;
  HTML& renderPlot(HTML& element) const;
  HTML& renderSeriesConfiguration(HTML& element) const;

  // The published coefficients of a channel (for pages and tests).
  float codeScaleOf(std::uint32_t channel) const { return terms_.scale(channel); }
  float offsetChargeOf(std::uint32_t channel) const { return terms_.offset(channel); }
  float zeroChargeOf(std::uint32_t channel) const { return zeroCharge[channel].load(std::memory_order_relaxed); }
  // The array's integration frequency, in Hz.
  double integrationFrequency() const { return integrators.integration_frequency.value.get(); }

  ZEK6& board;

  // The inputs of the terms, written by the handlers under their lock.
  std::array<std::atomic<float>, kChannels> coefficientA;
  std::array<std::atomic<float>, kChannels> coefficientB;
  std::array<std::atomic<float>, kChannels> zeroCharge;

  // The 1 ms thread's results.
  alignas(16) float lastValues[kChannels] = {};
  alignas(16) float averageSums[kChannels] = {};
  alignas(16) float averageValues[kChannels] = {};
  alignas(16) float runningTotals[kChannels] = {};
  Lanes sumX = {0, 0, 0, 0};
  Lanes sumY = {0, 0, 0, 0};
  float maxX = 0, maxY = 0;
  float averageMaxX = 0, averageMaxY = 0;
  std::uint32_t statusWords[kStatusWords] = {};
  std::atomic<std::uint64_t> sampleTime{0};
  std::atomic<std::uint64_t> sampleStep{0};
  std::uint32_t averagingCounter = 0;
  std::atomic<bool> restartAveraging{true};
  std::uint32_t readbackSequence = 0;
  std::atomic<std::uint32_t> averagingCount{1};
  std::atomic<float> inverseAveragingCount{1.0f};
  std::atomic<float> unitScale{1.0f};
  std::atomic<float> rawGain{1.0f};

 private:
  void initialize();
  void updateUnitScale();
  void updateAveraging();
  void onIntegrationFrequencyChanged();
  void onSampleFrequencyChanged();
  void applyIntegratorConfiguration();
  void writeChannelMap();
  void writeConversionTimer();
  void onSharedRAMCleared();
  void updateCalibrating();
  void selectCalibrationUnit();
  void updateZeroCharge(std::uint32_t channel);
  // Recomputes and publishes codeScale and offsetCharge of a group; the
  // caller holds coefficients_mutex_.
  void publishGroup(std::uint32_t group);
  void publishAll();
  std::uint8_t* block() const;

  std::mutex coefficients_mutex_;
  // Held by the packet step while it adds into the summed arrays, and by
  // readers of other threads while they copy them.
  mutable std::mutex totals_mutex_;
  std::atomic<bool> clear_requested_{false};
  // codeScale and offsetCharge.
  GroupTerms<kChannels> terms_;
  Lanes averageMaxLanesX_ = {0, 0, 0, 0};
  Lanes averageMaxLanesY_ = {0, 0, 0, 0};
  std::vector<Disconnector> foreign_;

 public:
  IOArray<AnalogInIO, kChannels> channels;
  ADDC232<8u> integrators;
  PinMappingSelectIO pin_mapping_mode;
  IO<unsigned int> running_dose_samples_count;
  SelectIO adc_unit;
  ButtonIO adc_unit_nA;
  ButtonIO adc_unit_pC;
  DigitalIO calibrating;
  AnalogIO integration_period;
  AnalogIO sample_frequency;
  AnalogIO sample_period;
  IO<unsigned int> averaging_count;
  ZeroCombinedIO offset_correction_a;
  ZeroCombinedIO offset_correction_b;
  TableWindowAcquisition data_acquisition;
};
