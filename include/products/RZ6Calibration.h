#pragma once
// The calibration of the RZ6 magnetometer's six inputs: the DC offsets of the
// four voltage inputs (probe temperatures and target channels) once, and of
// both probes' field inputs in every field range, measured with nothing
// connected (offset_sequence); and the voltage gains, sourced by the
// reference meter as voltages into the input whose own calibration sequence
// is started: every range's front end of a field input, the selected front
// end of a voltage input. Every sequence measures in raw volts at 30 kHz,
// ten samples a second, and ends on range "0", gauss and degrees Celsius.
//
// Its three correction switches are true after every start unless the
// configuration says otherwise; a change of any of them is announced as a
// change of this node (event 6). The inputs that are not calibrated (the
// unused ones) take part only where every active channel does: the zero
// awaits, the clear-all and the panel.
//
// The runs follow the rules of a calibration run: a time-out fails the run,
// a zero still measuring is stopped with its previous value, and a failed or
// stopped run keeps no new factor or zero and ends with resetState.

#include <vector>

#include "core/DigitalIO.h"
#include "core/SequenceNode.h"
#include "products/CalibrationManager.h"

class AnalogInIO;
class INAFrontendIO;
class RZ6;

class RZ6Calibration : public CalibrationManager {
 public:
  RZ6Calibration(const VTree& tree, RZ6& product);
  ~RZ6Calibration() override;

  // Subscribes the offset steps to the start of offset_sequence.
  void queueOffsetSequence();
  // Subscribe the gain steps of the input to the start of its own
  // calibration sequence.
  void queueFieldGainSequence(AnalogInIO& input);
  void queueVoltageGainSequence(AnalogInIO& input);

  void configureAcquisition();
  void resetState() override;
  void clearCalibration() override;
  HTML& renderCalibration(HTML& element) const override;

  RZ6& product;

 private:
  void appendOffsetSteps();
  void appendFieldGainSteps(AnalogInIO& input);
  void appendVoltageGainSteps(AnalogInIO& input);
  std::vector<AnalogInIO*> activeChannels() const;
  std::vector<AnalogInIO*> voltageInputs() const;
  // The awaited step: no active channel measures its zero.
  bool zerosIdle() const;

 public:
  DigitalIO voltage_correction;
  DigitalIO probe_correction;
  DigitalIO temperature_correction;
  SequenceNode offset_sequence;
};
