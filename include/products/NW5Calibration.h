#pragma once
// The calibration of the NW5 programmable-input ADC ("High Current
// Calibration"): the DC offset of every transimpedance range measured with
// nothing connected to the input, and the resistance of every range measured
// with the reference meter driving current into the input, the gain steps
// queued on the input's own calibration sequence.
//
// Both runs measure in volts with 50000 conversions averaged and end on
// range "0" in nA with 10000 averaged, fixed values rather than the settings
// in force before; a stopped run ends there too. A zero measurement still
// running when its run fails or is stopped is stopped, keeping its zero.

#include <vector>

#include "core/SequenceNode.h"
#include "products/CalibrationManager.h"

class AnalogInIO;
class NW5;
class TIAFrontendIO;

class NW5Calibration : public CalibrationManager {
 public:
  NW5Calibration(const VTree& tree, NW5& product);
  ~NW5Calibration() override;

  void prepareMeasurement();
  void resetState() override;
  void clearCalibration() override;
  HTML& renderCalibration(HTML& element) const override;

  void queueOffsetSequence();
  void queueGainSequence(AnalogInIO& input);

  NW5& product;

 private:
  void onInitialized();
  AnalogInIO& input() const;
  std::vector<TIAFrontendIO*> tiaFrontends() const;

 public:
  SequenceNode offset_sequence;
};
