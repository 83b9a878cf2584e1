#pragma once
// The dose controller of the two-channel integrator product: a controller
// over the EV6 block (EV6ControllerRegisters.h). A prescription in dose
// units becomes a charge prescription through an editable expression; the
// charge goes to the firmware as one single-precision point target in sample
// units (sums of the scale channel's codes) and the firmware's accumulated
// charge comes back the same way. In charge mode (the board's "adc_unit" set
// to pC) a sample unit is a code of charge; in current mode a code of current
// over one sample period ("delta_time").
//
// The three inputs are owned by the product: the scale channel, whose codes
// the firmware sums, the shown channel, and the product itself.
//
// Register access. Nothing is written or read while no block is attached or
// the register lock is held (the board rescaling); the values then keep
// their last reading. The target is written again whenever the conversion
// changes and when the lock is released, and a start is refused while the
// lock is held or when the target could not be written as it is now.
//
// Threads: the periodic read and the evaluation run on the control loop; the
// settings' handlers on whichever thread changes them.

#include <atomic>
#include <vector>

#include "core/AnalogIO.h"
#include "core/ProcessDigitalInput.h"
#include "core/ProcessDigitalOutput.h"
#include "core/SimpleExpressionIO.h"
#include "products/EV6ControllerRegisters.h"
#include "products/controls/CarriedCharge.h"
#include "products/controls/Controller.h"
#include "products/controls/DoseLimitInterlocks.h"
#include "products/controls/charge_counts.h"

class AnalogInIO;
class EV6;

class EV6DoseController : public Controller<EV6ControllerRegisters> {
 public:
  EV6DoseController(const VTree& tree, AdminManager& admin, ControlPointTable& table, AnalogInIO& scale_channel,
                    AnalogInIO& shown_channel, EV6& product);
  ~EV6DoseController() override;

  // --- operations of the bases ------------------------------------------------------
  // The state text and colour.
  void onEvaluate() override;
  // From idle, the point target goes into the block before the session starts.
  void start() override;
  // Also lets an interrupted session's charge go.
  void resetController() override;
  // The base's read, then the signals, the target and the accumulation.
  void accumulateActiveTime() override;
  HTML& renderHook(HTML& element) const override;

  // --- operations of this controller ----------------------------------------------------
  // A charge in coulombs in sample units; 0 while "delta_time" is 0.
  virtual double chargeToCounts(double coulombs);
  // The conversion of charges into sample units as it is now.
  charge_counts::Conversion conversion() const;
  // A value in sample units in coulombs.
  virtual double countsToCharge(double counts);
  // The point target at 0x140: 0 with rows in the table, else the charge
  // prescription less what an interrupted session delivered.
  virtual void loadPointCharge();

  // The charge prescription from the dose prescription through the expression.
  void updateChargePrescription();
  // Whether the board's samples are charges ("adc_unit" set to pC).
  bool isChargeMode() const;

  AnalogInIO& scaleChannel() const { return scale_channel_; }
  AnalogInIO& shownChannel() const { return shown_channel_; }
  EV6& product() const { return product_; }

 protected:
  void registersUnlocked() override;

 private:
  void onInitialized();
  void onConversionChanged();
  // Whether 0x140 holds the target last written.
  bool targetReadBack() const;

  AnalogInIO& scale_channel_;
  AnalogInIO& shown_channel_;
  EV6& product_;
  CarriedCharge carried_;
  // Subscriptions on the channel and the board, which outlive the controller.
  std::vector<Disconnector> inputs_;
  // The charge prescription did not fit the single-precision target.
  std::atomic<bool> unfit_{false};
  std::atomic<float> written_target_{0.0f};

 public:
  SimpleExpressionIO dose_to_charge_expression;
  AnalogIO dose_prescription;
  AnalogIO charge_prescription;
  AnalogIO point_charge_prescription;
  AnalogIO charge_prescription_resolution;
  AnalogIO charge_accumulation;
  ProcessDigitalInput in_gate;
  ProcessDigitalInput in_safety;
  ProcessDigitalInput in_point_start;
  ProcessDigitalOutput out_point_started;
  ProcessDigitalOutput out_point_done;
  ProcessDigitalOutput out_dose_enable;
  ProcessDigitalOutput out_q_pulse;
  // The prescription limits and the overdose checks of every dose
  // controller; the accumulation is the point's (one point without rows).
  DoseLimitInterlocks dose_limits;
  RangeInterlockIO& dose_prescription_limit_interlock;
  RangeInterlockIO& charge_prescription_limit_interlock;
  OverdoseInterlockIO& stopping_overdose_interlock;
  OverdoseInterlockIO& pausing_overdose_interlock;
};
