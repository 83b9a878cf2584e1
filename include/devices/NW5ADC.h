#pragma once
// The acquisition board of the NW5 product: one 16-bit converter behind a
// transimpedance amplifier with eight feedback ranges, measuring an input
// current. The PRU firmware converts at the conversion frequency, looks every
// code up in the channel's table (fixed point, in lut_units) and streams one
// one-word packet per conversion into the product's packet inbox; the board
// averages N = conversion / sample frequency conversions into one sample,
// stamped with its own sample clock, which advances one measured conversion
// period per packet. It selects the range through the product's three range
// lines (bit 0 first) and the units the channel reports in, and reads its
// block in PRU shared RAM (byte 228) every 100 ms: the measured period (5 ns
// cycles at 40) and the latest raw code (16-bit at 64); the table's address
// goes to 60 whenever the shared RAM is cleared for new firmware.
//
// A change of conversion_frequency only reprograms the conversion timer:
// averaging_count and sample_period keep their values until
// sample_frequency changes.
//
// The board must be the child of an NW5, whose subsystem, inbox, timer and
// lines it uses.
//
// Threads: processPackets runs on a 2 ms routine (priority 80), the block
// read on a 100 ms routine (priority 5), the handlers on the thread that sets
// the IO. Range and unit changes stop the inbox before they reconfigure the
// channel and make it ready afterwards; the sample clock and the period are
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
#include "core/SelectIO.h"
#include "core/table/TableWindowAcquisition.h"
#include "devices/AnalogInIO.h"
#include "devices/FigureTooltipIO.h"
#include "devices/FrontendIO.h"

class NW5;

class NW5ADC : public Component {
 public:
  // The data block's place in shared RAM, and offsets from its start.
  static constexpr std::uint32_t kBlock = 228;
  static constexpr std::uint32_t kPeriod = 40, kTable = 60, kCode = 64;
  static constexpr unsigned kRanges = 8;

  explicit NW5ADC(const VTree& tree);
  ~NW5ADC() override;

  void processPackets();
  void processUnbufferedADCData();
  void updateConversionPeriod();
  void updateConversionFrequency();
  void updateAveraging();
  // The index of the selected range, 0 for a name that is none of the options.
  unsigned rangeIndex() const;
  void updateRange();
  void updateSampleUnits();
  // Calls `function` with the data block while the shared RAM is mapped;
  // false otherwise.
  bool withDataBlock(const std::function<void(std::uint8_t*)>& function) const;

  HTML& renderContentHTML(HTML& element) const override;
  HTML& renderLinksHTML(HTML& element) const override;
  // Nothing of its own: products put their plots here.
  virtual HTML& renderPlotArea(HTML& element) const;
  HTML& renderPlot(HTML& element) const;
  HTML& renderRawPlot(HTML& element) const;
  HTML& renderSamplingSummary(HTML& element) const;
  HTML& renderScaleCorrection(HTML& element) const;

  std::uint64_t sampleClock() const { return sample_clock_.load(std::memory_order_acquire); }
  std::uint64_t conversionPeriodNs() const { return conversion_period_ns_.load(std::memory_order_acquire); }

  NW5& owner;

 private:
  void onInitialized();
  void onSharedRAMCleared();
  // Stop the stream, run the change, drop what was averaged, start again.
  void reconfigure(const std::function<void()>& change);
  HTML& renderFigure(HTML& element, const char* label, const IOBase& source) const;

  std::atomic<std::uint64_t> sample_clock_{0};
  std::atomic<std::uint64_t> conversion_period_ns_{0};
  std::vector<Disconnector> foreign_;

 public:
  IOArray<AnalogInIO, 1> channels;
  AnalogInIO& channels1;
  SelectIO range;
  SelectIO adc_unit;
  IO<unsigned int> binary;
  AnalogIO sample_frequency;
  AnalogIO sample_period;
  IO<unsigned int> averaging_count;
  AnalogIO conversion_frequency;
  AnalogIO conversion_period;
  TableWindowAcquisition data_acquisition;
  FigureTooltipIO figure_tooltip;

 private:
  std::vector<std::unique_ptr<ButtonIO>> options_;
  std::vector<std::unique_ptr<TIAFrontendIO>> frontends_;
};
