#pragma once
// The two-channel acquisition of the RU5 magnetometer: channel_1 carries the
// probe field, channel_2 a second input. The PRU firmware converts both at
// the conversion frequency, looks each code up in its channel's table and
// streams one three-word packet per conversion into the board's packet inbox
// (word 0: bit 16 channel_1 and bit 17 channel_2 beyond their range; words 1
// and 2: the two fixed-point table entries). The board averages
// conversion / sample frequency conversions per published value, stamped
// with its own sample clock, which advances one conversion period per
// packet.
//
// The data block in PRU shared RAM (byte 228 on), offsets from the block:
//   4    measured conversion period in PRU cycles of 5 ns (firmware)
//   8    channel_1's lookup table address (board), 12 its latest code
//   20   channel_2's lookup table address (board), 24 its latest code
// The block is read at most once per 101 ms across the process.
//
// Threads: processPacket runs on the inbox's 5 ms routine; the period and
// the count it reads are atomics that the setting threads publish. The slow
// inputs run on the control loop's evaluation, the shared-RAM and update
// handlers on the threads that fire them.

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "core/AnalogIO.h"
#include "core/Component.h"
#include "core/IOArray.h"
#include "core/ZeroCombinedIO.h"
#include "core/table/TableWindowAcquisition.h"
#include "devices/AnalogInIO.h"
#include "pru/PackedIO.h"

class PRUICSS;
class PRUPacketInbox;
class RU5;

class RU5ADC : public Component {
 public:
  static constexpr std::size_t kChannels = 2;
  static constexpr std::uint32_t kBlock = 228;
  static constexpr std::uint32_t kPeriod = 4, kRecords = 8, kRecordSize = 12;
  static constexpr std::uint16_t kPacketWords = 3;
  static constexpr std::uint16_t kLoopMs = 5;
  static constexpr std::uint64_t kSlowPollMs = 101;

  RU5ADC(const VTree& tree, RU5& owner);
  ~RU5ADC() override;

  void start();
  void stop();
  void reset();
  // Calls `function` with the data block while the shared RAM is mapped.
  void withDataBlock(const std::function<void(std::uint8_t*)>& function) const;
  void evaluateSlowInputs();
  void updateConversionPeriod();
  void updateAveraging();
  void limitSampleFrequency();
  void updateSlowInputs();
  void processPacket(const PackedIO volatile* packet);
  // The rate in Hz that the product's conversion-clock selection names;
  // 100000 for a selection the table does not know.
  double selectedConversionFrequency() const;
  HTML& renderSeriesConfiguration(HTML& element) const;

  std::uint64_t sampleClock() const { return sample_clock_.load(std::memory_order_acquire); }
  std::uint64_t conversionPeriodNs() const { return conversion_period_ns_.load(std::memory_order_acquire); }
  std::uint32_t samplesPerValue() const { return samples_per_value_.load(std::memory_order_acquire); }

  RU5& product;

 private:
  void onInitialized();
  void onSharedRAMCleared();
  PRUICSS& pruss() const;
  PRUPacketInbox& inbox() const;

  std::atomic<std::uint64_t> sample_clock_{0};
  std::atomic<std::uint64_t> conversion_period_ns_{0};
  std::atomic<std::uint32_t> samples_per_value_{0};
  std::vector<Disconnector> foreign_;

 public:
  IOArray<AnalogInIO, kChannels> channel_;
  AnalogInIO& channel_1;
  AnalogInIO& channel_2;
  AnalogIO conversion_frequency;
  AnalogIO conversion_period;
  AnalogIO sample_frequency;
  AnalogIO sample_period;
  ZeroCombinedIO offset_correction;
  TableWindowAcquisition data_acquisition;
};
