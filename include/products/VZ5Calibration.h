#pragma once
// The calibration of the VZ5's active voltage inputs: the DC offset of each
// channel's selected instrumentation amplifier, measured once with nothing
// connected to the inputs (offset_sequence), and the gain of each front end
// of one channel, measured with the reference meter sourcing voltage into
// it (the steps queued on the channel's own calibration sequence). Both
// measure at 30 kHz, ten samples a second, the rates they end on.
//
// The gain steps fit from the amplifier's uncalibrated gain of 1, set when
// the steps are queued; a channel whose selected option is no instrumentation
// amplifier is left out of the zeros and of that setting. Channels activated
// after the node's initialisation get no gain steps until the next start.
//
// The runs follow the rules of a calibration run: a time-out fails the run,
// a zero still measuring is stopped with its previous value, and a failed or
// stopped run keeps no new factor or zero and ends with resetState.

#include <vector>

#include "core/SequenceNode.h"
#include "products/CalibrationManager.h"

class AnalogInIO;
class INAFrontendIO;
class VZ5;

class VZ5Calibration : public CalibrationManager {
 public:
  VZ5Calibration(const VTree& tree, VZ5& product);
  ~VZ5Calibration() override;

  // Subscribes the offset steps to the start of offset_sequence.
  void queueOffsetSequence();
  // Subscribes the gain steps to the calibration sequence of every channel
  // active now.
  void queueGainSequence();

  void configureAcquisition();
  void resetState() override;
  void clearCalibration() override;
  HTML& renderCalibration(HTML& element) const override;

  VZ5& product;

 private:
  void appendOffsetSteps();
  void appendGainSteps(AnalogInIO& input);
  std::vector<AnalogInIO*> activeChannels() const;
  // The channel's selected option when it is an instrumentation amplifier.
  static INAFrontendIO* selectedAmplifier(const AnalogInIO& channel);

 public:
  SequenceNode offset_sequence;
};
