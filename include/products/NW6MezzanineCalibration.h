#pragma once
// The calibration of the NW6 dose mezzanine's two inputs (primary and
// secondary dose), the hidden child "calibration" of the board that carries
// the mezzanine (its tree's parent), though the mezzanine holds it: the DC
// offset of every transimpedance range of both inputs, measured with
// nothing connected (offset_sequence, both ranges switched together), and
// the resistance of every range of one input, measured with the reference
// meter driving current into it in its high-capacitance mode (the steps
// queued on the input's own calibration sequence). Both measure in volts,
// 10000 conversions averaged, and end on range "1" of both inputs in nA,
// 1000 averaged.
//
// The runs follow the rules of a calibration run: a time-out fails the run,
// a zero still measuring is stopped with its previous value, and a failed or
// stopped run keeps no new factor or zero and ends with resetState.

#include "core/SequenceNode.h"
#include "products/CalibrationManager.h"

class AnalogInIO;
class NW6Mezzanine;

class NW6MezzanineCalibration : public CalibrationManager {
 public:
  NW6MezzanineCalibration(const VTree& tree, NW6Mezzanine& mezzanine);
  ~NW6MezzanineCalibration() override;

  // Subscribes the offset steps to the start of offset_sequence.
  void queueOffsetSequence();
  // Subscribes the gain steps to the calibration sequences of both inputs.
  void queueGainSequence();

  void configureAcquisition();
  void resetState() override;
  void clearCalibration() override;
  HTML& renderCalibration(HTML& element) const override;

  NW6Mezzanine& mezzanine;

 private:
  void appendOffsetSteps();
  void appendGainSteps(AnalogInIO& input);

 public:
  SequenceNode offset_sequence;
};
