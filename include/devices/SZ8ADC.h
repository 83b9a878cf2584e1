#pragma once
// The acquisition board of the four-channel integrator: two DDC112
// converters whose 20-bit conversions the PRU firmware streams as 4-word
// packets (one code per channel) into the board's inbox. The board turns
// each packet into four channel values in pC per conversion or in nA,
// averages them to the sample frequency, keeps the integration and sample
// frequencies and the derived periods consistent, shows the latest raw
// codes and the measured conversion period, and offers one zero-offset
// correction over the four channels.
//
// PRU shared-memory block at byte 5008 of the shared RAM: the latest code of
// channel k+1 at 4 + 12k, the conversion period in 5 ns cycles at 52, the
// inbox's control block at 56. A code above 0xFFFFE is an overrange.
//
// Per packet, for channel k:
//   v = channelGain[k] x unitScale x (code x raw_gain - channelOffset[k]) - zero / zero_period
// with unitScale integration_frequency x 0.001 in nA (pC per conversion
// times kHz) and 1 in pC; zero is the channel's zero offset in nA, and its
// sample_period (zero_period) is 1 in nA and integration_frequency x 0.001
// in pC, which turns it into pC per conversion.
//
// The owning product drives the converter timers and the range lines; the
// board asks it through `product`, which is null when the parent is no such
// product, and then skips those links.
//
// Threads: the packet drain runs on a 5 ms routine, the live refresh on a
// 50 ms routine, handlers on the setting thread and the front-end reset on
// the root's I/O service. What the drain reads that others write (gains,
// offsets, unit scale, period) is atomic; the channels' averaging state has
// its own lock.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/AnalogIO.h"
#include "core/ButtonIO.h"
#include "core/IO.h"
#include "core/IOArray.h"
#include "core/SelectIO.h"
#include "core/ZeroCombinedIO.h"
#include "devices/ADDC112.h"
#include "devices/AnalogInIO.h"
#include "devices/DDC112Board.h"
#include "pru/PRUPacketInbox.h"

class PRUICSS;
class SZ8;

class SZ8ADC : public DDC112Board {
 public:
  static constexpr std::uint32_t kBlock = 5008;
  static constexpr std::uint32_t kCodes = 4;
  static constexpr std::uint32_t kCodeStride = 12;
  static constexpr std::uint32_t kPeriod = 52;
  static constexpr std::uint32_t kInbox = 56;
  static constexpr std::uint16_t kPacketWords = 4;
  static constexpr unsigned kChannels = 4;

  explicit SZ8ADC(const VTree& tree);
  ~SZ8ADC() override;

  void processPackets();
  void processPeriodicData();

  // The PRU subsystem whose shared RAM holds the block: the parent board's,
  // null when the parent is no such board.
  PRUICSS* pruss() const;
  // The block in mapped shared RAM, null otherwise.
  std::uint8_t* block() const;
  PRUPacketInbox* inbox() const override;

  std::atomic<std::uint64_t> sampleTime{0};
  std::atomic<std::uint64_t> conversionPeriodNs{0};
  SZ8* product = nullptr;
  std::atomic<float> channelGain[kChannels] = {1.0f, 1.0f, 1.0f, 1.0f};
  std::atomic<float> channelOffset[kChannels] = {0.0f, 0.0f, 0.0f, 0.0f};

 private:
  void onInitialized();
  void onPRUMapped();
  void integrationFrequencyAccepted(double frequency) override;
  double admitSampleFrequency(double requested) const override;
  void onRange();
  void handlePacket(PackedIO const volatile* packet, std::uint32_t samples_per_value);

 public:
  ADDC112<2u> external_integrators;
  SelectIO adc_unit;
  IOArray<AnalogInIO, kChannels> channel_;
  IOArray<IO<unsigned int>, kChannels> raw_bin_;
  AnalogIO integration_frequency;
  AnalogIO conversion_period;
  AnalogIO sample_frequency;
  AnalogIO sample_period;
  IO<unsigned int> averaging_count;
  AnalogIO max_current;
  ZeroCombinedIO offset_correction;
  PRUPacketInbox packet_inbox;

 private:
  std::vector<std::unique_ptr<ButtonIO>> unit_options_;
};
