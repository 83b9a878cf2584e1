#pragma once
// The recalibration of the simulator's strip DAC offsets against the readout
// under test, the simulator product's child "torva_calibration_dac". With the
// beam off every strip should drive no current into its readout channel;
// what the readout still measures over Qnet is an offset error of the strip's
// DAC, which the node turns into codes through the strip resistance and
// corrects in the strip's `offset`, pass after pass, until the error is zero
// or the retries are spent. The product shows its DAC table in the
// configuration page in develop mode.
//
// A run is the state machine of `offset_sequence`: its clear resets the
// calibration, its queue event tests the connection, prepares the readout and
// queues the first cycle (a 2 s wait, a pass, the retry decision). Only a run
// that completes keeps its offsets: a stop clears them.
//
// A channel that cannot be read or whose text is no number leaves its strip
// as not measured: no change, still uncalibrated, so the last pass puts its
// offset back to 0 as for any strip that did not converge. A pass ends early
// when its run is stopped, so that a stop during reads of an unreachable
// readout (each waits up to 1 s) takes effect within one read.
//
// Threads: the queue handler runs on the caller of start, the cycle's tasks
// on the sequence's strand, the clear and stop handlers on the caller of
// stop or reset, the value-change handlers on the thread that sets the value.
// A pass and a clear exclude each other for the setting of one strip, so a
// stop never leaves an offset behind; the remote reads are outside that lock.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/AnalogIO.h"
#include "core/Component.h"
#include "core/DigitalIO.h"
#include "core/IO.h"
#include "core/IOArray.h"
#include "core/QNetClient.h"
#include "core/SequenceNode.h"
#include "core/StateIO.h"
#include "core/StringIO.h"

class TORVA;

class TORVACalibrationDAC : public Component {
 public:
  static constexpr std::size_t kStrips = 128;
  // The wait before each pass, for the corrected outputs to settle in the readout.
  static constexpr std::uint32_t kSettleMs = 2000;
  // DAC codes per nA and ohm: the single-precision 6553.6 codes per volt times 1e-9.
  static constexpr double kCodesPerNanoampOhm = 6.553600097656251e-6;
  // The default host name of the readout under test.
  static constexpr const char* kReadoutHost = "ey730";
  static constexpr double kMinFrequency = 1.0, kMaxFrequency = 2000.0;

  explicit TORVACalibrationDAC(const VTree& tree);
  ~TORVACalibrationDAC() override;

  // The readout's block: connection state, host, frequency and strip plane.
  virtual HTML& renderDeviceHTML(HTML& element) const;
  // The block of the product's configuration page: the device, the sequence
  // buttons and one fieldset per strip.
  virtual HTML& renderDacTableHTML(HTML& element) const;

  // Appends one cycle: the settling wait, a pass and the retry decision.
  void queueOffsetSequence(Sequence& sequence);
  // Whether the readout answers; shows it in `state_connect`.
  bool checkConnection();
  void prepareCalibration();
  void resetCalibration();
  void calibrationPass();
  void retryOrFinish();
  // The current that the readout measures for strip k (1 ... 128), in nA;
  // NaN when the channel cannot be read or holds no number.
  double readChannel(unsigned k);
  // The remote IO path of strip k's readout channel: channel k on the X
  // plane, k + 128 on the Y plane, the device path alone for any other plane.
  std::string channelPath(unsigned k) const;
  std::uint16_t retries() const { return retry_.load(); }

  QNetClient qnet_client;
  StringIO device_path;
  SequenceNode offset_sequence;
  AnalogIO integration_frequency;
  StateIO<std::string> state_connect;
  IOArray<DigitalIO, kStrips> calibrated_channel;
  IO<unsigned char> calibrated_channels_count;
  IO<unsigned short> max_retries;

 private:
  void onInitialized();
  void limitFrequency();
  // The product, or null (logged once) when the node is not under a TORVA.
  TORVA* product() const;

  Vertex* parent_;
  std::atomic<std::uint16_t> retry_{0};
  // Counts the clears: a pass stops at the first strip after one.
  std::atomic<std::uint64_t> clears_{0};
  std::mutex strip_mutex_;
  mutable std::atomic<bool> misplaced_logged_{false};
  std::vector<Disconnector> foreign_;
};
