#pragma once
// The single-channel acquisition front end of the NZ5 product: a 16-bit
// converter behind a transimpedance amplifier of eight ranges, measuring an
// input current. The NZ5's PRU0 firmware converts every code through the
// channel's lookup table (fixed point, in lut_units) and streams one one-word
// packet per conversion into this board's own packet inbox, whose ring lies
// in on-chip RAM behind the product's inbox; the board averages
// averaging_count packets into one value, stamped with its own sample clock,
// which advances a fixed 5000 ns per packet.
//
// Its data block in PRU shared RAM (byte 5008; offsets from there): the
// table's physical address at 0 (the program's), the latest raw code at 4
// and the measured conversion period in 5 ns cycles at 12 (the firmware's),
// the inbox's control block at 36. The table and the ring are handed over
// when the PRU subsystem has mapped its window (its event 1).
//
// The range goes to three select lines (bank 0 line 27, bank 0 line 11,
// bank 1 line 17: bits 0, 1 and 2 of the range index) and selects the
// channel's front end of the same name, whose feedback resistance turns the
// converter's volts into the input current, so that the table does produce
// microamps in every range; bank 2 line 1 and bank 0 line 26 are driven high
// at the start.
//
// Threads: the packet drain runs on the product's ADC routine (priority 5),
// the block read on a 50 ms routine (priority 5), the range and unit handlers
// on the thread that sets the select, the update handlers on the installer's.
// The inbox's ready flag is the only coordination with the firmware; the
// sample clock is an atomic.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/AnalogIO.h"
#include "core/ButtonIO.h"
#include "core/Component.h"
#include "core/IO.h"
#include "core/SelectIO.h"
#include "core/table/TableWindowAcquisition.h"
#include "devices/AnalogInIO.h"
#include "devices/FigureTooltipIO.h"
#include "devices/FrontendIO.h"
#include "devices/GPIOModule.h"
#include "pru/PRUPacketInbox.h"

class ZEK6;

class NZ5ADC : public Component {
 public:
  // The data block's place in shared RAM, and offsets from its start.
  static constexpr std::uint32_t kBlock = 5008;
  static constexpr std::uint32_t kTable = 0, kCode = 4, kPeriod = 12, kInboxControl = 36;
  // The time between two packets.
  static constexpr std::uint64_t kSampleStepNs = 5000;

  NZ5ADC(const VTree& tree, ZEK6& product);
  ~NZ5ADC() override;

  void attachPRU();
  // The index of the selected range, 0 for a name that is none of the options.
  unsigned rangeIndex() const;
  void updateRange();
  void updateSampleUnits();
  void processUnbufferedADCData();
  void processPackets();
  // Calls `function` with the data block while the shared RAM is mapped;
  // otherwise does nothing.
  void withDataBlock(const std::function<void(std::uint8_t*)>& function) const;
  // A firmware update begins: the firmware must stop writing.
  void stop();
  // The update has ended: nothing of before it is published.
  void reset();

  HTML& renderValueHTML(HTML& element) const override;
  // The node page shows no content block.
  HTML& renderContentHTML(HTML& element) const override;
  virtual HTML& renderPlot(HTML& element) const;

  std::uint64_t sampleClock() const { return sample_clock_.load(std::memory_order_acquire); }

  ZEK6& board;
  GPIOModule::Channel& first_enable_line;
  GPIOModule::Channel& second_enable_line;
  GPIOModule::Channel& range_bit_0;
  GPIOModule::Channel& range_bit_1;
  GPIOModule::Channel& range_bit_2;

  SelectIO range;
  SelectIO adc_unit;
  AnalogInIO channel;
  IO<unsigned int> binary;
  IO<unsigned int> averaging_count;
  AnalogIO conversion_period;
  PRUPacketInbox packet_inbox;
  FigureTooltipIO figure_tooltip;

 private:
  void onInitialized();

  std::atomic<std::uint64_t> sample_clock_{0};
  std::vector<std::unique_ptr<ButtonIO>> options_;
  std::vector<std::unique_ptr<TIAFrontendIO>> frontends_;
  std::vector<Disconnector> foreign_;

 public:
  // The product's acquisition window of the channel.
  TableWindowAcquisition data_acquisition;
};
