#pragma once
// The acquisition board of the ZEK5 base board: a 16-bit, eight-channel,
// simultaneous-sampling ADC. The PRU firmware converts at the conversion
// frequency and streams one packet per conversion (over-range bits 16 + i in
// word 0, then the fixed-point table entry of each active channel) into the
// product's packet inbox; the board averages N = conversion / sample
// frequency conversions into one sample per channel, scales it with the
// channel's sample_scalar / N and publishes it stamped with its own sample
// clock, which advances one conversion period per packet. A slow path reads
// the data block in PRU shared RAM (byte 228) at most every 101 ms across the
// process: the measured period, the spike count and each active channel's
// latest code.
//
// `sample_frequency` above `conversion_frequency` is stored back as the
// conversion frequency (N at least 1), `active_channels` above 8 as 8.
//
// Threads. processPacket runs on the inbox's 1 ms routine thread and alone
// owns the accumulators, the counter and the over-range mask; a reset from
// any thread (a product, the root's event 52) asks it to drop them before its
// next packet. N, the active count and the conversion period are atomics;
// the scale factors are published whole under a sequence count, so a packet
// never mixes two updates. A larger active count is published after the
// larger packet size, a smaller one before the smaller size (the products
// change it between stop and start, when no packet flows).
// evaluateSlowInputs runs on the control loop.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "core/AnalogIO.h"
#include "core/Component.h"
#include "core/IO.h"
#include "core/IOArray.h"
#include "core/IntegratorCombinedIO.h"
#include "core/ZeroCombinedIO.h"
#include "core/table/TableWindowAcquisition.h"
#include "devices/AnalogInIO.h"
#include "pru/PackedIO.h"

class ZEK5;
class PRUICSS;
class PRUPacketInbox;

class ZEK5ADC : public Component {
 public:
  static constexpr std::size_t kChannels = 8;
  // The data block's place in shared RAM, and offsets from its start.
  static constexpr std::uint32_t kBlock = 228;
  static constexpr std::uint32_t kActiveCount = 4, kPeriod = 8, kSpikes = 12, kThreshold = 16, kEntries = 84,
                                 kEntrySize = 12;
  static constexpr std::uint64_t kSlowPollMs = 101;

  // Four floats processed as one.
  typedef float Lanes __attribute__((vector_size(16)));

  ZEK5ADC(const VTree& tree, ZEK5& owner);
  ~ZEK5ADC() override;

  void start();
  void stop();
  void reset();
  // Calls `function` with the data block while the shared RAM is mapped;
  // false otherwise.
  bool withDataBlock(const std::function<bool(std::uint8_t*)>& function) const;
  void updateActiveChannels();
  void updateConversionFrequency();
  void updateSampleFrequency();
  void updateScales();
  void processPacket(const PackedIO volatile* packet);
  void evaluateSlowInputs();
  void resetSpikes();

  HTML& renderContentHTML(HTML& element) const override;
  HTML& renderLinksHTML(HTML& element) const override;
  HTML& renderPlot(HTML& element) const;
  HTML& renderRawPlot(HTML& element) const;
  HTML& renderScaleCorrection(HTML& element) const;
  HTML& renderSamplingSummary(HTML& element) const;

  // The packet path's state, for pages and tests.
  std::uint64_t sampleClock() const { return sample_clock_.load(std::memory_order_acquire); }
  std::uint32_t averagingCount() const { return averaging_count_.load(std::memory_order_acquire); }
  std::uint32_t activeCount() const { return active_count_.load(std::memory_order_acquire); }
  std::uint64_t conversionPeriodNs() const { return conversion_period_ns_.load(std::memory_order_acquire); }
  float scaleOf(std::size_t channel) const { return scales_[channel].load(std::memory_order_acquire); }

  ZEK5& owner;

 private:
  void onInitialized();
  void onSharedRAMCleared();
  // The packet thread takes the newest scale factors when they changed.
  void refreshScales();
  void dropPartialSample();
  PRUICSS& pruss() const;
  PRUPacketInbox& inbox() const;
  HTML& renderFigure(HTML& element, const char* label, bool raw) const;

  // Published by the handlers.
  std::atomic<std::uint32_t> averaging_count_{1};
  std::atomic<std::uint32_t> active_count_{0};
  std::atomic<std::uint64_t> conversion_period_ns_{0};
  std::array<std::atomic<float>, kChannels> scales_{};
  std::atomic<std::uint32_t> scales_sequence_{0};
  std::mutex scales_mutex_;
  std::atomic<bool> reset_requested_{false};
  std::atomic<std::uint64_t> sample_clock_{0};

  // The packet thread's own.
  alignas(16) Lanes accumulators_[2] = {};
  alignas(16) Lanes working_scales_[2] = {};
  std::uint32_t working_sequence_ = ~0u;
  std::uint32_t counter_ = 0;
  std::uint32_t mask_ = 0;

  std::vector<Disconnector> foreign_;

 public:
  IOArray<AnalogInIO, kChannels> channels;
  IO<unsigned char> active_channels;
  AnalogIO conversion_frequency;
  AnalogIO conversion_period;
  IO<unsigned int> conversion_period_spikes;
  AnalogIO conversion_period_threshold;
  AnalogIO sample_frequency;
  AnalogIO sample_period;
  ZeroCombinedIO offset_correction;
  IntegratorCombinedIO integrator;
  TableWindowAcquisition data_acquisition;
};
