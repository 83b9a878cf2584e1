#pragma once
// The NW6 dose mezzanine of the 256-channel ion-chamber readout: two 18-bit
// inputs (primary and secondary dose) behind transimpedance amplifiers of
// four current ranges each, sampled by the PRU at conversion_frequency. The
// PRU looks every code up in its channel's table (fixed point, nA or V) and
// streams one two-word packet per conversion into the mezzanine's own packet
// inbox; the mezzanine drains it every 5 ms, averaging averaging_count
// conversions into one sample stamped by its packet clock, which starts at
// the wall clock of the first drain and advances 1e9 / conversion_frequency
// ns per packet, never realigned.
//
// It lives on a ZEK6 board (its constructor argument), whose lines select
// the ranges (primary bit 0 gpio_1 line 12, bit 1 gpio_0 line 26; secondary
// gpio_0 line 27 and gpio_1 line 17), whose timer_7 is the conversion clock
// and whose gpio_2 line 1 goes high at initialisation. Its block lies in the
// PRU shared RAM of the parent's subsystem at byte 0x1390 (offsets from it):
//   0x00, 0x0C  the physical addresses of channel_1's and channel_2's tables
//   0x04, 0x10  the latest raw codes, written by the PRU
//   0x18        the measured conversion period in PRU cycles of 5 ns
//   0x38        the control block of packet_inbox (buffer in on-chip RAM)
// Without an AM335X parent, or before its shared RAM is mapped, it neither
// attaches to the PRU nor reads the block.
//
// Refusals: a range value that is not a decimal number is logged and left
// to the select, with the stream untouched; a conversion_frequency that is
// not above 0 is logged and set back to the last one accepted (the packet
// step, the sample period and the timer all divide by it).
//
// Threads: the packet routine on the 5 ms worker (priority 50), the live
// routine on the 50 ms worker (priority 5), the handlers on the writer's
// thread. A range change stops the inbox while it switches; the channels'
// averaging state has its own lock, and the packet clock and step are
// atomics.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/AnalogIO.h"
#include "core/ButtonIO.h"
#include "core/Component.h"
#include "core/IO.h"
#include "core/IOArray.h"
#include "core/IntegratorCombinedIO.h"
#include "core/SelectIO.h"
#include "core/ZeroCombinedIO.h"
#include "core/table/TableWindowAcquisition.h"
#include "devices/ADS981AnalogInIO.h"
#include "devices/FigureTooltipIO.h"
#include "devices/FrontendIO.h"
#include "devices/GPIOModule.h"
#include "pru/PRUPacketInbox.h"
#include "products/NW6MezzanineCalibration.h"

class ZEK6;

class NW6Mezzanine : public Component {
 public:
  static constexpr std::uint32_t kBlock = 0x1390;
  static constexpr std::uint32_t kTable1 = 0x00, kCode1 = 0x04, kTable2 = 0x0C, kCode2 = 0x10, kPeriod = 0x18;
  static constexpr std::uint32_t kInbox = 0x38;
  static constexpr unsigned kChannels = 2, kRanges = 4;
  static constexpr unsigned short kPacketWords = 2;

  NW6Mezzanine(const VTree& tree, ZEK6& board);
  ~NW6Mezzanine() override;

  // --- routines -------------------------------------------------------------------------
  void processPackets();
  void updateLive();

  // --- handlers -------------------------------------------------------------------------
  // The range handler of channel 0 (primary) or 1 (secondary).
  void updateRange(unsigned channel);
  void updateUnits();
  void updateSamplePeriod();

  // --- operations offered for reconfiguration --------------------------------------------
  void stopAcquisition();
  void startAcquisition();
  void clearAcquisition();
  void updateNow() { updateLive(); }
  // Stops the inbox, then on the root's I/O service runs the function,
  // drops both averages and the pending packets and starts again.
  void safeChannelUpdate(std::function<void()> function);

  // The block while the parent is an AM335X with mapped shared RAM, else null.
  std::uint8_t* block() const;
  GPIOModule::Channel& rangeLine(unsigned channel, unsigned bit) const;
  std::int64_t nextPacketTime() const { return next_packet_ns_.load(std::memory_order_acquire); }
  std::int64_t packetStep() const { return step_ns_.load(std::memory_order_acquire); }

  HTML& renderValueHTML(HTML& element) const override;
  HTML& renderContentHTML(HTML& element) const override;
  virtual HTML& renderPlot(HTML& element) const;

  ZEK6& board;

 private:
  void attach();
  void onConversionFrequency();
  void onInitialized();

  std::atomic<std::int64_t> next_packet_ns_{0};
  std::atomic<std::int64_t> step_ns_{0};
  std::atomic<bool> ranges_live_{false};
  std::atomic<double> accepted_frequency_{100000.0};  // the default
  std::vector<Disconnector> foreign_;

 public:
  IOArray<ADS981AnalogInIO, kChannels> channels;
  ADS981AnalogInIO& channel_1;
  ADS981AnalogInIO& channel_2;
  SelectIO range_1;
  SelectIO range_2;
  SelectIO adc_unit;
  IO<unsigned int> averaging_count;
  AnalogIO conversion_frequency;
  AnalogIO conversion_period;
  AnalogIO sample_period;
  PRUPacketInbox packet_inbox;
  ZeroCombinedIO offset_correction;
  TableWindowAcquisition data_acquisition;
  IntegratorCombinedIO integrator;
  FigureTooltipIO figure_tooltip;
  NW6MezzanineCalibration calibration;

 private:
  std::vector<std::unique_ptr<ButtonIO>> options_;
  std::vector<std::unique_ptr<TIAFrontendIO>> frontends_;
};
