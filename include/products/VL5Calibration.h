#pragma once
// The calibration of the VL5's eight voltage inputs: the gain of each of an
// input's seven instrumentation-amplifier front ends (one per oversampling
// ratio), measured with the reference meter sourcing voltage into it on the
// ±10 V range (the steps queued on the input's own calibration sequence).
// The levels are those of the uncalibrated gain of 1, which every front end
// of the input takes when the steps are queued. A run ends on the ±10 V
// range, 64 times oversampled, 10 conversions averaged. It has no offset
// sequence.
//
// The runs follow the rules of a calibration run: a time-out fails the run,
// and a failed or stopped run puts the gains back as they were before it and
// ends with resetState.

#include "products/CalibrationManager.h"

class AnalogInIO;
class VL5;

class VL5Calibration : public CalibrationManager {
 public:
  VL5Calibration(const VTree& tree, VL5& product);
  ~VL5Calibration() override;

  // Subscribes the gain steps to the calibration sequences of the eight inputs.
  void queueGainSequence();

  void configureAcquisition();
  void resetState() override;
  void clearCalibration() override;
  HTML& renderCalibration(HTML& element) const override;

  VL5& product;

 private:
  void appendGainSteps(AnalogInIO& input);
};
