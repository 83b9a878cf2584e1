#pragma once
// The calibration of the NZ8 electrometer's active channels: the DC offset
// of every transimpedance range of every active channel, measured with
// nothing connected to the inputs (offset_sequence), and the resistance of
// every range of one channel, measured with the reference meter driving
// current into it (the steps queued on the channel's own calibration
// sequence). Both measure in volts at 100 kHz, ten samples a second, and
// end on range "4" in nA at the same rates.
//
// The sequences of the channels active when the node is initialised get
// gain steps; a channel activated later gets none until the next start. The
// offset steps count the active channels as they run.
//
// The runs follow the rules of a calibration run: a time-out fails the run,
// a zero still measuring is stopped with its previous value, and a failed or
// stopped run keeps no new factor or zero and ends with resetState.

#include <vector>

#include "core/SequenceNode.h"
#include "products/CalibrationManager.h"

class AnalogInIO;
class NZ8;

class NZ8Calibration : public CalibrationManager {
 public:
  NZ8Calibration(const VTree& tree, NZ8& product);
  ~NZ8Calibration() override;

  // Subscribes the offset steps to the start of offset_sequence.
  void queueOffsetSequence();
  // Subscribes the gain steps to the calibration sequence of every channel
  // active now.
  void queueGainSequence();

  void configureAcquisition();
  void resetState() override;
  void clearCalibration() override;
  HTML& renderCalibration(HTML& element) const override;

  NZ8& product;

 private:
  void appendOffsetSteps();
  void appendGainSteps(AnalogInIO& input);
  std::vector<AnalogInIO*> activeChannels() const;

 public:
  SequenceNode offset_sequence;
};
