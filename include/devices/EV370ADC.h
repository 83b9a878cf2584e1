#pragma once
// The acquisition board of the 128-channel charge-integrator products: 128
// DDC232 inputs clocked by the SoC timers "timer_4" (system clock) and
// "timer_5" (one conversion per period), read out by the PRU firmware, which
// writes one packet of 128 signed codes per conversion into the product's
// packet inbox. Channel c reads packet word mapIndex(c) of the pin mapping.
//
// Conversion: v = raw x scale - offset term, scale = gain x unit scale and
// offset term = offset + leakage x gain, with the unit scale turning codes
// into pC per conversion, or a current in the selected unit; averaged over N
// packets (N from the sample period and the integration period the PRU
// measures), published into every channel's value and history with the
// board's sample clock and without calling the value's subscribers; then
// "channel_sum", one step of the acquisition table and the board's event 20.
//
// The block in PRU shared RAM (byte 228 on; offsets from there): timer_5's
// TCLR at 4 and TLDR at 8, bytes 12 to 15 cleared, the configuration word at
// 16 (0xFF in bytes 16 and 17 after a clear), the measured period in 5 ns
// cycles at 36. Words are accessed with one atomic access of their width.
//
// Threads. The routine (packets, every channel write, the sample clock, the
// packet counter and the averaging count, all of this instance) runs on a
// service-worker thread; handlers run on whichever thread sets an IO and
// publish the terms in whole groups of four through GroupTerms, their inputs
// (gain, offset, leakage) changing under a small lock that the routine never
// takes.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "core/AnalogIO.h"
#include "core/ButtonIO.h"
#include "core/Component.h"
#include "core/DigitalIO.h"
#include "core/IOArray.h"
#include "core/IntegratorCombinedIO.h"
#include "core/SelectIO.h"
#include "core/VectorIO.h"
#include "core/ZeroCombinedIO.h"
#include "core/table/TableWindowAcquisition.h"
#include "devices/AnalogInBaseIO.h"
#include "devices/AnalogInIO.h"
#include "devices/GroupTerms.h"
#include "devices/PinMappingIO.h"
#include "pru/PackedIO.h"

class EV370Micro;

class EV370ADC : public Component {
 public:
  static constexpr std::size_t kChannels = 128;
  static constexpr std::size_t kGroups = kChannels / 4;
  static constexpr std::uint16_t kPacketWords = 128;
  static constexpr Events EVENT_UPDATE = Events(20);
  static constexpr std::uint32_t kBlock = 228;
  static constexpr std::uint32_t kTimerControl = 4, kTimerLoad = 8, kCleared = 12, kConfiguration = 16, kPeriod = 36;
  static constexpr double kMaximumIntegrationFrequency = 30000.0;

  typedef float Lanes __attribute__((vector_size(16)));

  explicit EV370ADC(const VTree& tree);
  ~EV370ADC() override;

  // --- handlers ------------------------------------------------------------------
  void updateIntegrationFrequency();
  void updateConfiguration();
  void updateSampleFrequency();
  void updateMaximumCurrent();
  void updateScale();
  void updateChannelOffset(unsigned channel);
  void updateSampleUnits();
  void updateSuppressedChannels();
  // The channel's leakage term (its calibration offset, subtracted before
  // the gain) and its gain; each republishes the channel's group of four.
  void setChannelLeakage(unsigned channel, float value);
  void setChannelGain(unsigned channel, float value);
  // The range value read as an integer; the previous index for any other text.
  unsigned rangeIndex() const;
  // The full-scale charge of that range, pC.
  float rangeCharge() const;
  // The configuration word of the current settings.
  std::uint32_t configurationWord() const;

  // --- the routine -------------------------------------------------------------------
  void processBufferedData();
  void processPacket(const PackedIO volatile* packet);

  // --- pages ---------------------------------------------------------------------------
  HTML& renderValueHTML(HTML& element) const override;
  HTML& renderContentHTML(HTML& element) const override;
  virtual HTML& renderSettings(HTML& element) const;
  HTML& renderChannelGrid(HTML& element) const;
  HTML& renderPlot(HTML& element) const;
  HTML& renderBarPlot(HTML& element) const;
  HTML& renderArraySummary(HTML& element) const;

  float scaleOf(unsigned channel) const { return terms_.scale(channel); }
  float offsetTermOf(unsigned channel) const { return terms_.offset(channel); }
  float unitScale() const { return unit_scale_.load(std::memory_order_relaxed); }
  std::uint32_t averagingCount() const { return averaging_count_.load(std::memory_order_acquire); }
  std::uint64_t sampleClock() const { return sample_clock_.load(std::memory_order_acquire); }

  // The parent product; null when the parent is of another type.
  EV370Micro* const product;

  // Terms' inputs, per channel.
  std::array<std::atomic<float>, kChannels> gain;
  std::array<std::atomic<float>, kChannels> offset;
  std::array<std::atomic<float>, kChannels> leakage;
  alignas(16) float accumulator[kChannels] = {};

 private:
  void initialize();
  void onSharedRAMCleared();
  void writeConversionTimer();
  // Recomputes and publishes the group's scale and offset term; the caller
  // holds terms_mutex_.
  void publishGroup(std::size_t group);
  void publishAll();
  std::uint8_t* block() const;

  std::mutex terms_mutex_;
  GroupTerms<kChannels> terms_;
  std::atomic<float> unit_scale_{1.0f};
  std::atomic<std::uint64_t> sample_step_{0};
  mutable std::atomic<unsigned> range_index_{7};
  // The routine's own; the clock and the averaging count are also read by a
  // measurement of a channel (its start on the board's clock).
  std::atomic<std::uint64_t> sample_clock_{0};
  std::uint32_t packet_counter_ = 0;
  std::atomic<std::uint32_t> averaging_count_{1};
  std::int32_t upper_limit_ = 0xFEFFF;
  std::int32_t lower_limit_ = -4096;
  std::vector<Disconnector> foreign_;

 public:
  IOArray<AnalogInIO, kChannels> channels;
  AnalogInBaseIO channel_sum;
  SelectIO range;
  SelectIO sample_units;
  AnalogIO clock_frequency;
  DigitalIO clock_divider;
  AnalogIO integration_frequency;
  AnalogIO integration_period;
  AnalogIO maximum_current;
  AnalogIO sample_frequency;
  AnalogIO sample_period;
  SelectIO resolution;
  SelectIO hardware_version;
  DigitalIO disconnect_inputs;
  PinMappingSelectIO pin_mapping_mode;
  ZeroCombinedIO offset_correction;
  IntegratorCombinedIO integrator;
  TableWindowAcquisition data_acquisition;
  VectorIO<int> suppressed_channels;

 private:
  // The selects' options; after the selects, so that they leave them first.
  std::vector<std::unique_ptr<ButtonIO>> options_;
};
