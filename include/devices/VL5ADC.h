#pragma once
// The acquisition board of the VL5 product: one AD7606, eight 16-bit bipolar
// inputs sampled at once, whose input range and oversampling ratio are set
// by control lines of the product. The PRU firmware converts every code
// through the channel's lookup table and streams one 9-word packet per
// conversion into the PRU subsystem's inbox: a status word whose bit 16 + i
// flags channel i + 1 beyond its range, then the eight converted floats. It
// also keeps, in its block at shared-RAM byte 228, the measured conversion
// period in 5 ns cycles (word 0) and per channel i the table address the
// board hands out (4 + 12 i) and the latest raw code (8 + 12 i).
//
// Every channel has seven instrumentation-amplifier ranges "0" to "6", one
// per oversampling option; the option selected is the channel's front end,
// so each ratio keeps its own calibration.
//
// Samples carry a synthetic clock: it starts at the wall-clock time of the
// set-up and advances by one conversion period per handled packet.
//
// Threads: the packet step and the table refresh run on the inbox loop's
// thread (5 ms); processPeriodicData on the control loop's evaluation; the
// range and oversampling handlers on the setting thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/AnalogIO.h"
#include "core/ButtonIO.h"
#include "core/Component.h"
#include "core/IO.h"
#include "core/IOArray.h"
#include "core/SelectIO.h"
#include "core/ZeroCombinedIO.h"
#include "core/table/TableWindowAcquisition.h"
#include "devices/AD7606AnalogInIO.h"
#include "devices/FrontendIO.h"
#include "pru/PackedIO.h"

class PRUICSS;
class PRUPacketInbox;
class VL5;

class VL5ADC : public Component {
 public:
  static constexpr unsigned kChannels = 8;
  static constexpr unsigned kOverSampleOptions = 7;
  static constexpr std::uint32_t kBlock = 228;
  static constexpr std::uint32_t kPeriod = 0;
  static constexpr std::uint32_t kEntries = 4;
  static constexpr std::uint32_t kEntryStride = 12;
  static constexpr std::uint16_t kPacketWords = 9;
  static constexpr std::uint16_t kLoopMs = 5;

  explicit VL5ADC(const VTree& tree);
  ~VL5ADC() override;

  // The positions of the selected options; 0 when the value names none.
  unsigned rangeIndex() const;
  unsigned overSampleIndex() const;
  void updateRange();
  void updateOverSample();
  // conversion_period and the raw voltages from the block.
  void processPeriodicData();
  // One packet: the eight values, the over-range flags, one clock step.
  void processPacket(PackedIO const volatile* packet);

  HTML& renderContentHTML(HTML& element) const override;
  // "Calibrated Plot" and "Raw Voltage Plot", then the base's links.
  HTML& renderLinksHTML(HTML& element) const override;
  virtual HTML& renderPlotArea(HTML& element) const;

  // The block in mapped shared RAM, null otherwise.
  std::uint8_t* block() const;
  PRUICSS* pruss() const;
  PRUPacketInbox* inbox() const;

  VL5* product = nullptr;
  std::atomic<std::uint64_t> sampleTime{0};
  std::atomic<std::uint64_t> sampleStep{0};

 private:
  void setUp();
  void onConversionPeriod();
  void onSharedRAMCleared();
  void reset();
  HTML& renderFigure(HTML& element, const char* axis_label, bool raw) const;

  std::vector<Disconnector> foreign_;

 public:
  SelectIO range;
  SelectIO over_sample;
  IOArray<AD7606AnalogInIO, kChannels> channel_;
  AnalogIO conversion_period;
  AnalogIO conversion_frequency;
  ZeroCombinedIO offset_correction;
  ButtonIO reset_button;
  IO<unsigned int> averaging_count;
  TableWindowAcquisition data_acquisition;

 private:
  // Options and front-end ranges; after their selects, so that they go first.
  std::vector<std::unique_ptr<ButtonIO>> options_;
  std::vector<std::unique_ptr<INAFrontendIO>> frontends_;
};
