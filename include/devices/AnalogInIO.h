#pragma once
// The analog input of one ADC channel. Boards own one per channel and hand
// it either a sample that the PRU firmware already converted (pushValue) or a
// raw code (pushCode); the input scales, averages, stamps and publishes.
//
// Conversion. A raw code becomes volts through raw_gain (codes of up to 16
// bits are two's complement in their low 16 bits; wider codes are taken as
// signed 32-bit words, without sign extension at the converter's top bit),
// then a value in lut_units through the selected front-end range, the user
// scalar and the zero offset (the last two only when zero_offset's units
// share lut_units' dimension).
//
// The lookup table. The firmware converts codes by looking them up in a
// table of (maxUnsignedCode + 1) 32-bit entries in physically contiguous
// memory: floats in lut_units, or in fixed-point mode signed integers of
// 1/256 code (sample_scalar undoes the factor). The table is allocated when
// its address is first handed out, marked stale by every setting it depends
// on, and refilled only by refreshLookupTable, which the board calls from its
// own handler. A failed allocation, or a resolution outside 1 to 24 bits
// (the table would pass 64 MiB), counts as no table for good.
//
// Publishing. pushValue publishes every sample (or every N-th, the mean of
// N) stamped with the board's sample clock, without an equality test, so
// repeats count too. A pending over-range mark rides on the next published
// value. The board also hands the input a reading of that clock
// (setSampleClock), so that a measurement can tell the samples converted
// since its start from those a late drain publishes after it.
//
// Threads: samples arrive on the board's packet thread, settings change on
// theirs and only mark the table stale. Every table entry and address word is
// written with one atomic access, as the firmware side reads them, so a
// refill may run while the firmware looks codes up. The averaging state sits
// under its own small lock because boards reset it from other threads.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

#include "core/AnalogIO.h"
#include "core/DigitalIO.h"
#include "core/SampleClocked.h"
#include "core/IntegratorIO.h"
#include "core/SelectIO.h"
#include "core/SequenceNode.h"
#include "core/StringIO.h"
#include "core/ValueLock.h"
#include "core/ZeroIO.h"
#include "devices/AnalogInBaseIO.h"

class FrontendIO;

class AnalogInIO : public AnalogInBaseIO, public SampleClocked {
 public:
  using RawTransfer = std::function<double(std::int32_t)>;
  using Transfer = std::function<double(double)>;
  using FixedTransfer = std::function<std::int32_t(double)>;

  // The widest resolution that gets a table: 2^24 entries, 64 MiB.
  static constexpr std::uint32_t kMaxTableBits = 24;

  explicit AnalogInIO(const VTree& tree);
  // Releases the table.
  ~AnalogInIO() override;

  // --- codes and converters ---------------------------------------------------------
  virtual std::uint32_t maxUnsignedCode() const;
  virtual std::int32_t maxSignedCode() const;
  // maxSignedCode x raw_gain.
  virtual double fullScaleValue() const;
  // Code to raw volts; raw_gain is taken when the function is built.
  virtual RawTransfer getRawTransferFunction() const;
  // Raw volts to lut_units through the selected range, scalar and zero offset.
  virtual Transfer getTransferFunction() const;
  // A value to its fixed-point table entry.
  virtual FixedTransfer getFixedTransferFunction() const;

  double codeToValue(std::int32_t code) const;
  double lutFullScale() const;
  double lutCodesPerUnit() const;
  double codesPerUnit() const;
  double fixedPointLsb() const;
  void updateSampleScalar();

  // --- publishing ---------------------------------------------------------------------
  void pushValue(float sample, std::uint64_t time, std::uint32_t samples_per_value);
  void pushValue(std::int32_t sample, std::uint64_t time, std::uint32_t samples_per_value);
  // slot[0] receives the table's physical address (once), slot[1] holds the
  // latest code; publishes raw.
  void pushCode(std::uint32_t* slot);
  void markOverrange();
  void resetAverage();
  // The board's reading of its sample clock for nextSampleTime; set once, by
  // the board's constructor, before any thread reads it.
  void setSampleClock(std::function<std::uint64_t()> next_sample_time) { sample_clock_ = std::move(next_sample_time); }
  // 0 until the board has handed its clock over.
  std::uint64_t nextSampleTime() const override { return sample_clock_ ? sample_clock_() : 0; }
  // Whether a sample that the firmware looked up is the table's entry of the
  // converter's lowest or highest code: the input pinned at a limit of its
  // range. False until the table's first fill.
  bool isLimitEntry(std::uint32_t entry) const;

  // --- the lookup table -----------------------------------------------------------------
  void allocateLookupTable();
  // Writes the low 32 bits of the table's physical address into the word,
  // the first time only.
  void lookupTable(std::uint32_t& address_word);
  void fillLookupTable();
  void refreshLookupTable();
  bool lookupTableAllocated() const { return lut_allocated_.load(std::memory_order_acquire); }
  bool lookupTableHandedOut() const { return lut_handed_out_.load(std::memory_order_acquire); }
  std::uint64_t lookupTablePhysical() const { return lut_physical_.load(std::memory_order_acquire); }

  // --- front ends ---------------------------------------------------------------------------
  // The selected option when it is a range, else null.
  FrontendIO* selectedFrontend() const;
  void forEachFrontend(const std::function<void(FrontendIO&)>& function) const;
  void startFrontendZero();
  std::uint8_t frontendZeroState() const;
  void clearFrontendZeros();
  // A section with the calibration sequence's start button and each range's form.
  HTML& renderFrontends(HTML& element) const;

 private:
  void onInitialized();
  void markStale();
  void onFrontendChanged();
  void publish(float value, std::uint64_t time);
  // Hands the table out under the table lock.
  void handOut(std::uint32_t& address_word);

  // Allocation, hand-out and fill; never taken on the per-sample path once
  // the address is out.
  mutable std::mutex lut_mutex_;
  std::uint32_t* lut_ = nullptr;
  std::size_t lut_bytes_ = 0;
  std::atomic<std::uint64_t> lut_physical_{0};
  std::atomic<bool> lut_allocated_{false};
  std::atomic<bool> lut_handed_out_{false};
  bool lut_refused_ = false;
  // The entries of code 0 (low half) and of the highest code (high half),
  // kept by every fill.
  std::atomic<std::uint64_t> limit_entries_{0};
  std::atomic<bool> limits_filled_{false};

  ValueLock average_lock_;
  float average_sum_ = 0.0f;
  std::uint32_t average_count_ = 0;
  bool pending_overrange_ = false;
  std::function<std::uint64_t()> sample_clock_;

 public:
  AnalogIO scalar;
  ZeroIO zero_offset;
  IntegratorIO integrator;
  IO<unsigned int> resolution;
  SelectIO frontend;
  AnalogIO voltage_max;
  AnalogIO raw;
  AnalogIO raw_gain;
  DigitalIO lut_enabled;
  DigitalIO fixed_point_enabled;
  DigitalIO lut_stale;
  StringIO lut_units;
  SequenceNode calibrate_input_sequence;
  AnalogIO sample_period;
  IO<float> sample_scalar;

 private:
  // sample_scalar's value, read on every published sample.
  const ValueField<float>& sample_scalar_value_;
};
