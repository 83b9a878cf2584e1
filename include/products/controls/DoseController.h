#pragma once
// The real-time dose controller: a controller over the dose register block
// (DoseControllerRegisters.h) that delivers one or more predefined charges.
// A prescription in dose units becomes a charge prescription through an
// editable expression; charges go to the firmware as PRU charges (the
// firmware's fixed-point sums of the scale input's converter codes, 8
// fractional bits) and come back as raw charges that pru_to_charge_scalar
// turns into nC. The controller writes its targets, threshold and intensity
// settings into the block, binds the block's process-signal records to its
// signal nodes, reads the accumulations back on every periodic read, decides
// whether dose is detected and deposited, and holds the dose interlocks
// under the base's three permits.
//
// Two inputs, both owned by the product: the scale input, whose converter
// codes the firmware sums (its codes per unit, fixed-point step and sample
// scalar give the conversions), and the observed input, whose current the
// controller and its interlocks watch.
//
// No factory key: products build it as a child. The distribution variant
// and the quadrant controller derive from it and change it through the
// virtual operations.
//
// Register access. Nothing is written or read while no block is attached or
// the register lock is held, except the threshold per sample, which
// updateThreshold writes whenever a block is attached. 64-bit fields are
// read with dose_registers::read_int64; a read that never agreed leaves the
// IO it feeds at its last value for that cycle.
//
// Targets. Every charge goes to the firmware through the one conversion of
// charge_counts.h, in the units of the counts (the scale input's table
// units). The settings and the points' targets are written again whenever
// an input of that conversion changes, when the register lock is released,
// and at every start from idle; such a start is refused while the lock is
// held, when a charge does not fit the 64-bit counts, when the conversion
// changed while the targets were written, and when the block does not read
// back the session target written. The overdose checks compare with the
// point prescription this side holds, never with the block's copy.
//
// Threads: the periodic read, the evaluation and the output update run on
// the control loop; the settings' handlers on whichever thread changes them.
// Nothing here takes a lock beyond the base's session lock in the commands
// and in the rewrites of the targets.

#include <atomic>
#include <cstdint>
#include <vector>

#include "core/AnalogIO.h"
#include "core/CounterIO.h"
#include "core/DigitalIO.h"
#include "core/DigitalInterlockIO.h"
#include "core/DigitalMatchInterlockIO.h"
#include "core/IO.h"
#include "core/ProcessDigitalInput.h"
#include "core/ProcessDigitalOutput.h"
#include "core/RangeInterlockIO.h"
#include "core/SimpleExpressionIO.h"
#include "products/controls/Controller.h"
#include "products/controls/CarriedCharge.h"
#include "products/controls/DoseControllerRegisters.h"
#include "products/controls/DoseIntensityControl.h"
#include "products/controls/DoseLimitInterlocks.h"
#include "products/controls/charge_counts.h"
#include "products/controls/OverdoseInterlockIO.h"

class AnalogInBaseIO;
class AnalogInIO;

class DoseController : public Controller<DoseControllerRegisters> {
 public:
  DoseController(const VTree& tree, AdminManager& admin, ControlPointTable& table, AnalogInIO& scale_input,
                 AnalogInBaseIO& observed_input);
  ~DoseController() override;

  // --- operations of the bases ------------------------------------------------------
  // The state text and colour.
  void onEvaluate() override;
  // From idle, every setting goes into the block before the session starts.
  void start() override;
  // Also forgets the last stored point and the dose total.
  void resetController() override;
  // The base's read, dose detection, then the block's signals and charges.
  void accumulateActiveTime() override;
  void loadControlPoints() override;
  // The derived columns of one row: targets, estimates and commands.
  void loadControlPoint(std::uint32_t& index, ControlPointTable& table) override;
  // Only once the firmware's points done have reached `last`.
  void loadControlPointRange(std::uint32_t first, std::uint32_t last) override;
  // The measured charge and duration of a finished point.
  void loadRangePoint(std::uint32_t& index, ControlPointTable& table) override;
  // The layer, then the current point's charge prescription.
  void updateCurrentPoint() override;
  // "point_charge_prescription": the charge prescription, or the current
  // row's target.
  void updatePointChargePrescription();
  // Not while dose is still detected.
  bool isSessionFinished() const override;
  HTML& renderHook(HTML& element) const override;

  // --- operations of the dose controllers -----------------------------------------------
  // The current row's charge target in nC, 0 without rows.
  virtual double pointChargePrescription();
  // Keeps "q_pulse_min_width" within 0 to 1e6, then writes it (x 200).
  virtual void writeQPulseMinWidth();
  // A charge in coulombs in the firmware's summed-code units (before the
  // 256 of the fixed point); 0 while "delta_time" is 0.
  virtual float chargeToPRU(const float& charge);
  // The conversion of charges into those units as it is now.
  charge_counts::Conversion conversion() const;
  // A raw charge of the firmware in nC.
  virtual double pruToCharge(const std::int64_t& raw) const;
  // "pru_to_charge_scalar" from the scale input's sample scalar and "delta_time".
  virtual void updateChargeScalar();
  // "dose_detected" and "dose_depositing" from the observed input.
  virtual void updateDoseDetection();
  // The Q-pulse, charge target and intensity fields.
  virtual void writeSettings();
  virtual void writeIntensitySettings();
  // The firmware targets of every control point, from their charges
  // (loadControlPoint over the rows); nothing while the register lock is held.
  virtual void writePointTargets();
  // The intensity control's status IOs, while it is enabled.
  virtual void readIntensityState();
  // The column of a row's charge target, in coulombs.
  virtual std::uint32_t chargeTargetColumn() const;

  // --- handlers of the settings -------------------------------------------------------------
  void updateChargePrescription();
  void updateQPulseCharge();
  void writeChargeTarget();
  void writeQPulseCharge();
  void updateThreshold();
  void clampShutoffTime();

  AnalogInIO& scaleInput() const { return scale_input_; }
  AnalogInBaseIO& observedInput() const { return observed_input_; }
  // The detection threshold, in the observed input's units.
  float threshold() const { return threshold_.load(std::memory_order_relaxed); }

 protected:
  // The PRU charge of a charge in coulombs: 256 x chargeToPRU, truncated.
  // A charge that does not fit the 64 bits gives 0, never a saturated
  // target that the firmware would not reach, and marks the targets unfit.
  std::int64_t pruCharge(double coulombs);
  // The targets again, once a conversion input changed or the lock went.
  void registersUnlocked() override;
  void onConversionChanged();
  // Whether 0x148 (and 0x1EC without rows) hold the target last written.
  bool targetsReadBack() const;
  // The threshold per sample of "threshold_current" (0x18C).
  void writeThresholdCharge(DoseControllerRegisters& block);
  double deltaTimeIn(StringView unit) const;
  // The charge targets of all rows, in nC.
  double planCharge();
  // The prescription less the charge carried over from an interrupted
  // session, in coulombs: what a session doses.
  double remainingPrescriptionC() const;
  // A new session's checks of the prescription: the plan within it, and
  // something of it left to dose; each refusal logged.
  bool prescriptionAllowsStart();

  CarriedCharge carried_;

  // The distribution variant's bookkeeping: -1 and 0 after every reset.
  std::int32_t last_stored_point_ = -1;
  double dose_total_ = 0.0;

 private:
  void onInitialized();
  // pruToCharge of a 64-bit field into `io`, unless the read never agreed.
  void readCharge(const SplitInt64& field, AnalogIO& io, double carried_nC = 0.0);

  AnalogInIO& scale_input_;
  AnalogInBaseIO& observed_input_;
  const ValueField<double>* charge_scalar_ = nullptr;
  // Set on the thread that changes the threshold, read by the periodic read.
  std::atomic<float> threshold_{0.0f};
  // Subscriptions on the inputs, which outlive the controller.
  std::vector<Disconnector> inputs_;
  // A charge of the last targets did not fit the counts.
  std::atomic<bool> unfit_{false};
  // The session target last written at 0x148 (0 with rows).
  std::atomic<std::int64_t> written_target_{0};

 public:
  SimpleExpressionIO dose_to_charge_expression;
  AnalogIO threshold_current;
  AnalogIO shutoff_time;
  AnalogIO dose_prescription;
  AnalogIO charge_prescription;
  AnalogIO point_charge_prescription;
  AnalogIO charge_prescription_resolution;
  DigitalIO dose_detected;
  DigitalIO dose_depositing;
  AnalogIO charge_accumulation;
  IO<int> charge_accumulation_carry;
  AnalogIO point_charge_accumulation;
  AnalogIO time_dose_enabled;
  AnalogIO q_pulse_dose;
  AnalogIO q_pulse_charge;
  AnalogIO q_pulse_min_width;
  CounterIO q_pulse_count;
  AnalogIO q_pulse_charge_integral;
  DoseIntensityControl intensity_control;
  ProcessDigitalInput in_gate;
  ProcessDigitalInput in_safety;
  ProcessDigitalInput in_point_start;
  ProcessDigitalOutput out_point_started;
  ProcessDigitalOutput out_point_done;
  ProcessDigitalOutput out_dose_enable;
  ProcessDigitalOutput out_q_pulse;
  ProcessDigitalOutput out_beam_shutoff;
  IO<double> pru_to_charge_scalar;

  // The prescription limits (ready_permit) and the overdose checks
  // (stopping_permit and pausing_permit) of every dose controller.
  DoseLimitInterlocks dose_limits;
  RangeInterlockIO& dose_prescription_limit_interlock;
  RangeInterlockIO& charge_prescription_limit_interlock;
  OverdoseInterlockIO& stopping_overdose_interlock;
  OverdoseInterlockIO& pausing_overdose_interlock;
  // Under ready_permit.
  RangeInterlockIO background_current_range_interlock;
  RangeInterlockIO offset_correction_limit_interlock;
  // Under stopping_permit.
  RangeEnableInterlockIO depositing_current_range_interlock;
  RangeEnableInterlockIO enabled_current_range_interlock;
  RangeEnableInterlockIO disabled_current_limit_interlock;
  DigitalInterlockIO stopping_overrange_interlock;
  DigitalMatchInterlockIO safety_depositing_agreement_interlock;
  DigitalInterlockIO stopping_safety_state_interlock;
  // Under pausing_permit.
  DigitalInterlockIO pausing_safety_state_interlock;
  DigitalInterlockIO pausing_overrange_interlock;
};
