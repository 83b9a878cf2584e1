#pragma once
// The base of every model's calibration node (the hidden child "calibration"
// of its product): the reference source meter's client, the averaging input
// through which the calibrated input is measured, the button that clears
// every calibration, and the calibration page with the download of the
// calibration store file. The administration page shows the calibration
// managers of every device in develop mode.
//
// Subclasses compose its steps into their sequences when a sequence starts
// (its queue event): connect the meter, wait for its commands to be written,
// source a level and wait until the meter's readback has settled, prepare
// the meter to source a voltage or a current, and calibrate a front end over
// its calibration points. Between beginRun and finishRun the steps follow the
// rules of a calibration run (products/CalibrationRun.h): a time-out or an
// impossible reading fails the run and leaves the calibration as it was.
//
// A calibration works on the conversion of the device's inputs (their
// ranges, units and rates), so it and a session of a controller of the
// device exclude each other. From its initialisation the manager guards the
// start of every calibration sequence of the device (its own sequences and
// the inputs' "calibrate_input_sequence"): a start is refused with an
// "Error: " line unless every controller of the device is reset, and the
// start buttons are bound to the "protected" policy (unless configured
// otherwise), which a controller that is not reset closes. A controller in
// turn refuses to start while calibrationBusy answers for its device.
//
// Threads: the steps are queued on the thread that starts the sequence and
// run on its strand; the awaits read the client's values, which the socket's
// thread writes, without a lock. The clear-all press only posts the call.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/ButtonIO.h"
#include "core/Component.h"
#include "core/StateIO.h"
#include "core/StringIO.h"
#include "core/ZeroIO.h"
#include "devices/FrontendIO.h"
#include "products/CalibrationRun.h"
#include "products/Keithley2450.h"

class Device;
class SequenceNode;

class QNetClient;

class CalibrationManager : public Component {
 public:
  // The meter's connection, its commands and its settling are each given
  // this long, and so is its silence while it reads its settings back.
  static constexpr std::uint32_t kMeterTimeoutMs = 5000;
  // The whole read-back of the meter's settings once connected, while the
  // meter keeps answering.
  static constexpr std::uint32_t kMeterReadBackTimeoutMs = 20000;
  static constexpr std::uint32_t kAwaitPeriodMs = 50;
  // A calibration point's measurement on the program's clock, beyond twice
  // its duration: an input that delivers no sample at all.
  static constexpr std::uint32_t kMeasurementStallMs = 30000;
  // The last bound of a gain run's measurement await, in its periods of the
  // program's loop, for a board whose clock creeps without ever ending it.
  static constexpr std::uint32_t kMeasurementBoundMs = 600000;

  // The pace of a gain run's channel steps: the settling after the
  // fixture's selection, the sample frequency of the samples measured and
  // the period of the measurement's await. These are the run's own values;
  // a test that shows a whole run's behaviour quickens the pace, not the steps.
  struct ChannelPace {
    std::uint32_t settle_ms = 300;
    double sample_frequency = 10.0;
    std::uint32_t await_period_ms = kAwaitPeriodMs;
  };

  CalibrationManager(const VTree& tree, Device& device);
  ~CalibrationManager() override;

  // --- calibration operations ------------------------------------------------------
  // Source level 0, unless source_value is set and already 0 (then nothing
  // is sent). Subclasses call the base first, then restore their settings.
  virtual void resetState();
  // Clears the stored calibration values; the base has none.
  virtual void clearCalibration();
  // The subclass's calibration panel; the base renders nothing.
  virtual HTML& renderCalibration(HTML& element) const;

  // The meter's details, the calibration panel, the clear-all button and
  // the link that downloads the calibration file.
  HTML& renderContentHTML(HTML& element) const override;
  // serial + "-" + device type + "-calibration.json", from the administration node.
  std::string downloadName() const;
  // The link (with the classes given) that downloads the calibration file
  // under that name.
  HTML& addDownloadLink(HTML& parent, const char* classes) const;

  // --- calibrations and sessions ----------------------------------------------------
  // Why a calibration of the device may not start now: the first controller
  // of the device that is not reset; "" when it may.
  std::string startRefusal() const;
  // The calibration sequence that runs, or whose stopped run still puts its
  // values back; null when none does.
  const SequenceNode* busySequence() const;
  // The same over every calibration manager below `device`.
  static const SequenceNode* calibrationBusy(const Node& device);

  // --- runs --------------------------------------------------------------------------
  // Opens a run on the sequence (from its queue event): a fresh snapshot, and
  // the steps queued until finishRun follow the rules of a run.
  CalibrationRun& beginRun(SequenceNode& sequence);
  // Appends the restore step that ends the run: resetState, then `restore`.
  void finishRun(SequenceNode& sequence, std::function<void()> restore = {});

  // --- sequence steps --------------------------------------------------------------
  void queueKeithleyConnect(SequenceNode& sequence);
  void queueKeithleyCommandWait(SequenceNode& sequence);
  // Sources the level and waits until the readback is within `tolerance`
  // percent of it.
  void queueKeithleySourceToleranceWait(SequenceNode& sequence, double level, double tolerance);
  // The same with a level found when the step runs, from what the steps
  // before it set; `level_name` names it in a failure.
  void queueKeithleySourceToleranceWait(SequenceNode& sequence, std::function<double()> level, double tolerance,
                                        std::string level_name);
  void queueKeithleySourceVoltage(SequenceNode& sequence);
  void queueKeithleySourceCurrent(SequenceNode& sequence);
  // 6n + 1 entries for n points: per point the level, the command wait, the
  // settling, the measurement's start and end, the record; then the fit.
  void queueFrontendCalibrationPoints(SequenceNode& sequence, FrontendIO& frontend);

 protected:
  // The attribute tree of a subclass's "offset_sequence", which calibrates
  // the DC offsets of every range.
  static VTree offsetSequenceTree(Vertex* owner);

  Device& device() const { return device_; }
  // The open run of a sequence, or null.
  CalibrationRun* runOf(SequenceNode& sequence);
  // Starts measured_input with its collecting flag already up, so that an
  // await that follows at once never sees the flag before it rose.
  void startMeasuredInput();

  // The universal test fixture's file "<device_path><suffix>" on the
  // client's host, or "" with one "Error: " line when the host name or the
  // device path (a writable text) would reach anything but an IO's files.
  std::string fixtureFilePath(const QNetClient& client, const StringIO& device_path, const char* suffix) const;
  // The fixture link in `state`: "connected" in green, else `down` in red,
  // the client's files closed.
  static void showFixtureLink(QNetClient& client, StateIO<std::string>& state, bool ok, const char* down);
  // The condition of a gain run's measurement await: `done`, or a board whose
  // clock `board_ns` has stood still for kMeasurementStallMs of the
  // program's clock. A loaded machine that delivers late makes the step
  // slower, not failed; the step after tells which it was.
  static std::function<bool()> doneOrStalled(std::function<bool()> done, std::function<std::uint64_t()> board_ns);

 private:
  // An await of the meter: a failure of the open run when it runs out.
  void addMeterAwait(SequenceNode& sequence, std::function<bool()> condition, std::uint32_t timeout_ms,
                     std::string what);

  // Guards the device's calibration sequences (see above).
  void guardSequences();

  Device& device_;
  mutable std::mutex runs_mutex_;
  std::vector<SequenceNode*> guarded_;
  std::map<const SequenceNode*, std::unique_ptr<CalibrationRun>> runs_;

 public:
  Keithley2450 keithley;
  ButtonIO clear_all_button;
  ZeroIO measured_input;
  // Read when a run is queued.
  ChannelPace channel_pace;
};
