#pragma once
// The calibration of the RU5 magnetometer: the DC offsets of every field
// range measured with nothing connected, and the voltage gains of the field
// input's front ends and of the temperature input's selected front end,
// sourced by the reference meter as a voltage. Its three correction switches
// are true after every start unless the configuration says otherwise; a
// change of any of them is announced as a change of this node (event 6).
//
// The offset sequence measures with every gain at 1 and ends with the
// nominal gains (10 on the amplified ranges "2" and "3", else 1); a failed or
// stopped offset run stops a zero measurement still running and puts back
// the gains and zeros it replaced.

#include "core/DigitalIO.h"
#include "core/SequenceNode.h"
#include "products/CalibrationManager.h"

class AnalogInIO;
class INAFrontendIO;
class RU5;

class RU5Calibration : public CalibrationManager {
 public:
  RU5Calibration(const VTree& tree, RU5& product);
  ~RU5Calibration() override;

  void setNominalGain(INAFrontendIO& frontend);
  void prepareMeasurement();
  void resetState() override;
  void clearCalibration() override;
  HTML& renderCalibration(HTML& element) const override;

  void queueOffsetSequence();
  void queueFieldGainSequence(AnalogInIO& input);
  void queueVoltageGainSequence(AnalogInIO& input);

  RU5& product;

 private:
  void onInitialized();
  // Every INA front end of the field input, then of the temperature input.
  void forEachINAFrontend(const std::function<void(INAFrontendIO&)>& function) const;
  bool zerosIdle() const;

 public:
  DigitalIO voltage_correction;
  DigitalIO probe_correction;
  DigitalIO temperature_correction;
  SequenceNode offset_sequence;
};
