#pragma once
// The analog-input module of the ion-chamber simulator, the product's child
// "analog_in". The simulator's PRU firmware samples up to eight ADC inputs
// and publishes, in PRU shared RAM (byte offsets, little-endian):
//
//   3312 + 12 (k - 1)  the record of input k: word 0 the address of its
//                      lookup table (ours), word 1 its latest code (the
//                      firmware's), word 2 not used here
//   3408 u16           the number of inputs to sample (ours): the highest
//                      active input number
//   3420 u32           PRU 1's cycle time in ns (the firmware's)
//   3424 u32           PRU 0's cycle time in ns (the firmware's)
//   5768 f32           the beam voltage in volts (the firmware's; a word of
//                      the controller's register block)
//
// Every 50 ms the poll turns these words into values. Input 1 is calibrated
// (gain, DC offset and zero offset); input 2 is the high-voltage monitor,
// 1000 times its raw voltage; inputs 3 to 8 are not read.
//
// The module works only as the child of the simulator product, whose PRU
// subsystem it reads. Under another parent it logs one "Error: " line at
// initialisation and stays inert: no binding, no count, no poll; its page
// still shows its inputs.
//
// Threads: the poll runs on the 50 ms routine thread, the count on the
// thread that changes an activity switch, the binding on the thread that
// programs the PRU. No lock: every shared word is one atomic access of its
// width, and the firmware owns the words it writes.

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

#include "core/AnalogIO.h"
#include "core/Component.h"
#include "core/DigitalIO.h"
#include "core/IO.h"
#include "core/IOArray.h"
#include "core/ZeroCombinedIO.h"
#include "devices/AnalogInIO.h"

class TORVA;

class TORVAAnalogIn : public Component {
 public:
  static constexpr std::size_t kInputs = 8;
  static constexpr std::uint32_t kRecords = 3312, kRecordSize = 12;
  static constexpr std::uint32_t kChannelCount = 3408;
  static constexpr std::uint32_t kPru1Period = 3420, kPru0Period = 3424;
  static constexpr std::uint32_t kBeamVoltage = 5768;
  static constexpr std::uint32_t kInput2Factor = 1000;
  static constexpr std::uint16_t kPollPeriodMs = 50;

  explicit TORVAAnalogIn(const VTree& tree);
  ~TORVAAnalogIn() override;

  void init0() override;
  HTML& renderContentHTML(HTML& element) const override;

  // Hands the lookup tables out, then publishes the count.
  void bindSharedMemory();
  // The highest active input number into `active_channel_count` and, on
  // every run, into the count word.
  void updateActiveChannelCount();
  // One poll cycle.
  void pollInputs();

  // Host memory of the shared RAM's byte 0; null unless the parent is the
  // simulator product and its shared RAM is mapped.
  std::uint8_t* sharedRAM() const;
  TORVA* product() const { return product_.load(std::memory_order_acquire); }

 private:
  void onInitialized();
  std::uint32_t* record(std::uint8_t* shared, std::size_t k) const;

  std::atomic<TORVA*> product_{nullptr};
  std::vector<Disconnector> foreign_;

 public:
  const std::uint32_t input_2_factor = kInput2Factor;
  IOArray<AnalogInIO, kInputs> channel_;
  IOArray<AnalogInIO, kInputs> gain_;
  IOArray<AnalogInIO, kInputs> offset_;
  IOArray<DigitalIO, kInputs> active_adc_channel_;
  IO<std::uint32_t> averaging_count;
  IO<float> pru_beam_vol;
  IO<std::uint32_t> active_channel_count;
  AnalogIO pru1_period;
  AnalogIO pru0_period;
  ZeroCombinedIO offset_correction;
};
