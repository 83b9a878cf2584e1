#pragma once
// The acquisition board of the two-channel integrator product: one DDC112
// converter whose 20-bit conversions the PRU firmware turns into channel
// values through each channel's lookup table and streams as 3-word packets
// (over-range flags, then the two values as floats) into the product's
// packet inbox. The board drains the packets into its two channels, averages
// them to the sample frequency, keeps the integration and sample
// frequencies, the sample unit and the derived periods consistent, shows the
// latest raw codes and the measured conversion period, and offers one
// zero-offset correction over both channels.
//
// PRU shared RAM from byte 0xE4: for channel i (0 or 1) a 12-byte record
// whose word +4 is the physical address of the channel's lookup table
// (handed out here) and whose word +8 is the latest raw code (written by the
// firmware); the conversion period in 5 ns cycles at 0xE4 + 0x28.
//
// Channel transfer (the table's front-end step, DDC112AnalogInIO):
//   value = (x - background_offset) x gain x scalar - zero / zero_period
// with x the code's charge in pC; scalar is integration_frequency x 0.001 in
// nA and 1 in pC, zero_period 1 in nA and integration_frequency x 0.001 in pC
// (the zero offsets are kept in nA).
//
// The owning EV6 product drives the converter: its clock timer, its
// conversion timer and the range lines; the board reaches the product's
// inbox, calibration flag and dose controller through `product`, null when
// the parent is no EV6, and then skips those links.
//
// Threads: the packet drain runs on a 5 ms routine, the live refresh on a
// 50 ms routine, handlers on the setting thread and the front-end reset on
// the root's I/O service. What the drain reads that others write (time step,
// unit scale) is atomic; the channels' averaging state has its own lock.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/AnalogIO.h"
#include "core/ButtonIO.h"
#include "core/DigitalIO.h"
#include "core/IO.h"
#include "core/IOArray.h"
#include "core/SelectIO.h"
#include "core/ZeroCombinedIO.h"
#include "core/table/TableWindowAcquisition.h"
#include "devices/ADDC112.h"
#include "devices/DDC112AnalogInIO.h"
#include "devices/DDC112Board.h"
#include "pru/PRUPacketInbox.h"

class AM335X;
class EV6;

class EV6ADC : public DDC112Board {
 public:
  // Offsets in the PRU shared RAM.
  static constexpr std::uint32_t kBlock = 0xE4;
  static constexpr std::uint32_t kRecordStride = 12;
  static constexpr std::uint32_t kTableAddress = 4;
  static constexpr std::uint32_t kCode = 8;
  static constexpr std::uint32_t kPeriod = 0x28;
  static constexpr std::uint16_t kPacketWords = 3;
  static constexpr unsigned kChannels = 2;

  explicit EV6ADC(const VTree& tree);
  ~EV6ADC() override;

  void onSharedRAMCleared();
  void processPackets();
  void processPeriodicData();
  void updateRangeLabels();

  HTML& renderValueHTML(HTML& element) const override;
  // The series settings, the offset correction and the acquisition window.
  virtual HTML& renderPlotArea(HTML& element) const;

  // The board whose PRU subsystem holds the block and the inbox: the parent
  // when it is an AM335X, else null.
  AM335X* board() const;
  // The block in mapped shared RAM, null otherwise.
  std::uint8_t* block() const;
  // The inbox the firmware writes into: the board's, null without one.
  PRUPacketInbox* inbox() const override;

  std::atomic<std::int64_t> nextTime{0};
  std::atomic<std::int64_t> timeStep{0};
  EV6* product = nullptr;

 private:
  void init();
  // Each channel's table address into its record; again after a clear.
  void handOutTables();
  void integrationFrequencyAccepted(double frequency) override;
  double admitSampleFrequency(double requested) const override;
  void unitsApplied() override;
  void onConverterFrequency();
  void onRange();
  void limitSampleFrequency();
  void updateDeltaTime();

 public:
  ADDC112<1u> external_integrators;
  SelectIO adc_unit;
  IOArray<DDC112AnalogInIO, kChannels> channel_;
  AnalogIO integration_frequency;
  AnalogIO conversion_period;
  DigitalIO apply_calibration;
  AnalogIO sample_frequency;
  IO<unsigned int> averaging_count;
  AnalogIO max_current;
  ButtonIO reset_button;
  ZeroCombinedIO offset_correction;
  AnalogIO sample_period;
  TableWindowAcquisition data_acquisition;

 private:
  std::vector<std::unique_ptr<ButtonIO>> unit_options_;
};
