#pragma once
// The calibration of the charge-integrator products built on DDC112 boards:
// the integrator offset calibration of the board's channels, a gain run per
// channel over every integrator front end of the channel, and the
// bookkeeping that keeps the board's per-channel gain equal to the gain of
// the channel's selected front end and its background offset equal to the
// offset calibration's result.
//
// A gain run (a start of the channel's "calibrate_input_sequence") first sets
// the board to the converter's maximum integration frequency, 10 Hz samples
// and pC, and each front end's full-scale current at that frequency; its
// steps then observe the channel, prepare the source meter to source
// current, and per front end (in child order) select its range, put its gain
// back to 1, wait for the integrator to settle and fit the gain from seven
// currents of 20 % to 80 % of full scale. The last step resets the meter and
// lowers `calibrating`. Runs follow the calibration manager's rules: a
// failed or stopped run puts every front end's gain back.
//
// `calibrating` is shared with the board: while it is true the board reads
// pC per conversion. It mirrors the offset calibration's `collecting`; the
// start of an offset collection returns every front end's gain to 1, and a
// failed or stopped offset run puts them back with its own snapshot.
//
// The boards differ in where the gain and the offset go and in who makes
// the channels' front ends follow the converter range; subclasses give that.
//
// Threads: the handlers run on the thread that sets the observed IO (the
// sequence's strand during a run); the immediate part of a run on the thread
// that starts the sequence; clearCalibration on the root's I/O service.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/DigitalIO.h"
#include "core/IOArray.h"
#include "devices/AnalogInIO.h"
#include "devices/FrontendIO.h"
#include "products/CalibrationManager.h"
#include "products/IntegratorOffsetCalibration.h"

class Device;

template <typename Board, typename T>
class DDC112Calibration : public CalibrationManager {
 public:
  static constexpr std::size_t kChannels = Board::kChannels;
  using OffsetCalibration = IntegratorOffsetCalibration<IOArray<T, kChannels>, kChannels, 8>;

  // What sets one board apart.
  struct Model {
    // The offset calibration's frequency nodes, in Hz.
    const char* frequency_nodes;
    // The wait after each range switch of a gain run.
    std::uint32_t settle_ms;
    // Whether this node makes the channels' front ends follow the range
    // (else the board does).
    bool follows_range;
  };

  DDC112Calibration(const VTree& tree, Device& product, Board& board, const Model& model);
  ~DDC112Calibration() override;

  // Every integrator front end's gain := 1.
  void resetAllFrontendGain();
  // Every integrator front end's scale := `scale`.
  void setFrontendScale(double scale);
  // Each integrator front end of the channel takes the board's full-scale
  // current of its range; the range stays on the last one.
  void setFrontendMaxCurrent(AnalogInIO& channel);
  void queueGainSequence();
  // The immediate part of a gain run.
  void prepareGainCalibration();
  void followRange();
  // The selected front end's gain into the board's gain of the channel.
  void applyFrontendGain(std::size_t channel);
  // The offset calibration's background offset into the board.
  void applyBackgroundOffset(std::size_t channel);
  void resetSelectedFrontendGain(AnalogInIO& channel);
  void clearOffsetCorrection();
  void clearCalibration() override;

  HTML& renderContentHTML(HTML& element) const override;

  Board& board() const { return board_; }

 protected:
  virtual void setBoardGain(std::size_t channel, double gain) = 0;
  virtual void setBoardOffset(std::size_t channel, double offset) = 0;

 private:
  void onInitialized();
  void onCollecting();
  void queueGainRun(AnalogInIO& channel);
  // The integrator front ends of a channel, in child order.
  static std::vector<INTFrontendIO*> integratorFrontends(AnalogInIO& channel);

  Board& board_;
  Model model_;
  AnalogIO& integration_frequency_;
  AnalogIO& sample_frequency_;
  SelectIO& range_;
  IOArray<T, kChannels>& channels_;
  // Subscriptions to the board's IOs and the front ends, removed with this node.
  std::vector<Disconnector> foreign_;

 public:
  OffsetCalibration offset_calibration;
  DigitalIO calibrating;
};
