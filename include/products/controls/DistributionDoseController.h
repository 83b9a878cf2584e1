#pragma once
// The dose controller of the 256-channel ion-chamber readout in a scanned
// beam: every control point is one spot of one layer. The firmware
// integrates the primary dose and advances the spots; this controller
// follows the board's sample stream on the ARM side and checks each spot's
// beam position and width (Gaussian fits of the strip profiles), the dose on
// each strip plane and the primary dose against the spot's limits from the
// control-point table, writes each finished spot's results back into its
// row, and watches two integrity conditions: ARM and firmware counting the
// same spot, and the shared packet buffer not overrun.
//
// Spot table: the controller names its 34 columns ("ic<n>_" in front of
// all but "spot_no", "layer_id" and "map_checksum", n the "ic_number" of
// this chamber in the scan system) and addresses them by index:
//
//    0 spot_no  1 layer_id                       (the file's; unused here)
//    2/3   position_y_min/max   mm               4/5   sigma_y_min/max mm
//    6     dose_target          C                7     dose_timeout (unused)
//    8/9   dose_strip_y_max/min C                10/11 dose_max/min    C
//    12/13 position_x_min/max   mm               14/15 sigma_x_min/max mm
//    16/17 dose_strip_x_max/min C                18    map_checksum (unused)
//    19 dose_measured nC  20 dose_total nC  21/22 position_measured_x/y
//    23/24 sigma_measured_x/y  25/26 strip_x/y_dose_measured nC (ours)
//    27/28, 29/30, 31/32  the PRU charges of 6, 10 and 11 (s64, ours)
//    33    point_time_integral  ms (ours)
//
// The block is the dose controller's, with the primary dose interlock's PRU
// block at 0x210 and the firmware's point dose maximum and minimum at 0x224
// and 0x22C.
//
// Threads: processSample runs on the board's acquisition thread, on every
// change of its "running_dose_samples_count", after the board has updated
// the sample; the board's arrays are read there without a lock (the board's
// rule, EY730.h). The periodic read, evaluation and output update run on the
// control loop; start and reset on whichever thread commands them, where the
// board turns the clearing of its sums into a request for its next packet.
// What both sides touch of the controller's own state is atomic.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core/AnalogIO.h"
#include "core/DigitalIO.h"
#include "core/IO.h"
#include "core/InterlockIO.h"
#include "core/RangeInterlockIO.h"
#include "core/StateIO.h"
#include "products/GaussianFit.h"
#include "products/controls/DoseController.h"

class EY730;

class DistributionDoseController : public DoseController {
 public:
  static constexpr std::uint32_t kColumns = 34;
  // The names before the prefix, in column order.
  static const char* const kColumnNames[kColumns];

  DistributionDoseController(const VTree& tree, AdminManager& admin, ControlPointTable& table,
                             AnalogInIO& scale_input, AnalogInBaseIO& observed_input, EY730& product);
  ~DistributionDoseController() override;

  // --- operations of the bases ------------------------------------------------------
  // Also while the ARM side still counts the session active.
  bool isActive() const override;
  void start() override;
  void resetController() override;
  // Then the primary dose limits from the firmware and its PRU state.
  void accumulateActiveTime() override;
  // The PRU charges of the target, maximum and minimum.
  void loadControlPoint(std::uint32_t& index, ControlPointTable& table) override;
  // The measured results of a finished spot.
  void loadRangePoint(std::uint32_t& index, ControlPointTable& table) override;
  HTML& renderHook(HTML& element) const override;
  double pointChargePrescription() override;
  // The spot's "dose_target".
  std::uint32_t chargeTargetColumn() const override;
  // In samples, not capped.
  void writeQPulseMinWidth() override;
  // From the board's beam-detected flag.
  void updateDoseDetection() override;
  // Also clears the primary interlock block's count limit.
  void writeSettings() override;

  // --- operations of its own, in slot order -----------------------------------------
  // Attaches the block when none is yet, then binds the primary interlock's
  // PRU block; products call it instead of attachRegisters.
  virtual void attachDistributionRegisters(void* block);
  virtual bool isArmActive() const;
  virtual void processSample();
  virtual void loadPointLimits(std::uint32_t index, ControlPointTable& table);
  virtual void evaluateSampleInterlocks(bool detected);
  virtual void evaluatePointInterlocks();
  virtual void clearStripAccumulators();
  virtual void fitSummedProfiles();
  virtual void fitSampleProfiles();
  virtual void updateStripDose();
  virtual void updateColumnNames();

  // The 34 names for an "ic_number".
  static std::vector<std::string> columnNames(unsigned ic_number);

  EY730& product() const { return product_; }
  std::uint32_t lastPointNumber() const { return last_point_number_.load(std::memory_order_relaxed); }
  std::int32_t lastLoadedIndex() const { return last_loaded_index_.load(std::memory_order_relaxed); }

 private:
  void onDistributionInitialized();
  // The ARM state takes the firmware's once the firmware has ended the
  // session and no sample will end it on the ARM side.
  void followFirmwareEnd();
  // "delta_time" from the mezzanine's conversion frequency.
  void followConversionFrequency();
  // `io` := `value` when it differs or was never set.
  template <typename T, typename V>
  static void setChanged(IO<T>& io, V value);

  std::atomic<std::uint32_t> last_point_number_{0};
  std::atomic<std::int32_t> last_loaded_index_{-1};
  // The current spot as the last sample reported it; written on the
  // acquisition thread, read also where a row's results are stored.
  std::atomic<std::int64_t> point_raw_charge_{0};
  std::atomic<std::uint32_t> point_samples_{0};
  std::atomic<std::uint64_t> sample_time_{0};
  // Read by the dose detection on the control loop.
  std::atomic<std::uint8_t> beam_detected_{0};
  std::atomic<std::uint16_t> start_overrun_{0};
  std::atomic<DoseControllerRegisters*> distribution_block_{nullptr};
  EY730& product_;
  // Subscriptions on the product's IOs, which outlive the controller.
  std::vector<Disconnector> product_links_;

 public:
  IO<unsigned int> ic_number;
  StateIO<unsigned short> arm_state;
  IO<unsigned int> arm_point_index;
  AnalogIO point_dose_strip_x_accumulation;
  AnalogIO point_dose_strip_y_accumulation;
  GaussianFit gaussian_fit_x;
  GaussianFit gaussian_fit_y;
  DigitalIO gaussian_fit_sample;
  DigitalIO gaussian_fit_sum;
  DigitalIO pru_synchronized;
  DigitalIO pru_buffer_overrun;
  DigitalIO interlock_input_valid;

  // Under stopping_permit.
  RangeInterlockIO position_x_interlock;
  RangeInterlockIO sigma_x_interlock;
  RangeInterlockIO position_y_interlock;
  RangeInterlockIO sigma_y_interlock;
  RangeInterlockIO dose_strip_x_max_interlock;
  RangeInterlockIO dose_strip_x_min_interlock;
  RangeInterlockIO dose_strip_y_max_interlock;
  RangeInterlockIO dose_strip_y_min_interlock;
  RangeInterlockIO dose_primary_limit_interlock;
  InterlockIO pru_synchronized_interlock;
  InterlockIO buffer_overrun_interlock;
};
