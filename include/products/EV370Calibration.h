#pragma once
// The calibration node of the 128-channel charge integrator (the child
// "calibration" of the EV370Micro). Each input of the product's EV370 board
// gets two coefficients: an offset, the integrator offset calibration's
// background offset of the channel (pC per integration at the present range
// and integration frequency), and a gain per integration range, kept here in
// the hidden "channel_coefficients_<n>" nodes and measured with the
// reference source meter through the universal test fixture, another
// controller reached over Qnet ("ev370_test_client").
//
// The board subtracts the offset, scaled to the selected sample unit, from
// each converted sample and multiplies the difference by the gain. Offsets
// are kept in the factory order of the inputs ("default_mapping"), gains in
// the universal tester's order ("ut_mapping"): board channel i, which reads
// input b under the active mapping, takes the offset of the factory channel
// and the gain of the tester channel that read input b.
//
// A gain of 0 never stays: it becomes 1.0, which means uncorrected. Each
// gain shows the element of the selected range of its array of eight; the
// array is what the store "calibration" keeps.
//
// The gain sequences drive the source meter's current through the universal
// test fixture into one input at a time, at 10 % and 90 % of the selected
// range's maximum current at 2000 Hz, and take the mean ratio of sourced to
// read current as the gain. The maximum current is read when the first level
// is sourced, after the preparation and the range selection, so that every
// range is calibrated on its own full scale. The fixture's IOs are the value
// files "<device_path>/zek6_enable", "/source" and "/zek6_channel" on the
// client's host; device_path is a writable text that becomes part of the
// paths of files this node writes, so it is used only when it is an IO path
// (qnet::is_io_path), else every exchange fails with one "Error: " line.
//
// The runs follow the rules of a calibration run (products/CalibrationRun.h):
// a failed fixture write, a meter or measurement await that runs out, or a
// reading that is not a finite positive current fails the run, and the range
// being calibrated gets back the gains it had; the ranges an all-ranges run
// completed before keep theirs. A fixture that does not answer when a range
// starts stops the sequence before anything is changed. Nothing else is put
// back: the board stays at 2000 Hz, 10 Hz, "ut_mapping" and "na", the fixture
// enabled on its last channel.
//
// Threads: every handler runs on the thread that changes the watched IO (an
// offset run's strand, a live-data session, a gain sequence), without a
// lock; the board's coefficient setters publish whole groups themselves.
// The fixture writes of the mirror IOs and the client's reconnection are
// posted to the root's I/O service; the run steps run on the sequences'
// strands. A small lock guards the gains a run keeps to put back, which a
// stop puts back from the root's context.

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/ButtonIO.h"
#include "core/DigitalIO.h"
#include "core/IO.h"
#include "core/IOArray.h"
#include "core/IndexedIO.h"
#include "core/Node.h"
#include "core/ProgressIO.h"
#include "core/QNetClient.h"
#include "core/SequenceNode.h"
#include "core/StateIO.h"
#include "core/StringIO.h"
#include "devices/AnalogInIO.h"
#include "devices/PinMappingIO.h"
#include "products/CalibrationManager.h"
#include "products/IntegratorOffsetCalibration.h"

class EV370ADC;
class EV370Micro;

class EV370Calibration : public CalibrationManager {
 public:
  static constexpr std::size_t kChannels = 128;
  static constexpr std::size_t kRanges = 8;
  // The fixture's default Qnet node name.
  static constexpr const char* kFixtureHost = "universal-test";
  // A channel's measurement in a gain run, in sample time of the measured
  // input; on the program's clock a board that delivers no packet fails it
  // after the base's kMeasurementStallMs.
  static constexpr std::uint32_t kMeasurementTimeoutMs = 1000;

  using OffsetCalibration = IntegratorOffsetCalibration<IOArray<AnalogInIO, 128u>, 128u, 8u>;

  // The gains of one channel, one per integration range.
  class ChannelCoefficients : public Node {
   public:
    explicit ChannelCoefficients(const VTree& tree);
    ~ChannelCoefficients() override;

    IndexedIO<double> gain;
  };

  EV370Calibration(const VTree& tree, EV370Micro& product);
  ~EV370Calibration() override;

  // --- coefficients ---------------------------------------------------------------------
  // The channel's offset and gain into the board.
  void applyChannel(unsigned short channel);
  void applyAllChannels();
  // Every gain shows the element of the selected range.
  void syncRangeIndex();
  // The gains of range r of every channel := 1.0.
  void clearRangeGains(unsigned range);
  void clearCurrentRangeGains();
  void clearAllRangeGains();

  // --- the fixture ----------------------------------------------------------------------
  // "connected" (green) or, after closing the client's files, "not connected" (red).
  void setConnected(bool ok);
  // Each exchange returns whether it succeeded and sets the connection state.
  bool checkConnection();
  bool writeSource(const std::string& text);
  // On success "selected_channel" := n.
  bool writeChannel(unsigned short n);
  // On success "enable_128_channel" := on.
  bool writeEnable(bool on);
  // Opens the files again and, when the fixture answers, writes the mirrors' values.
  void reconnect();
  // "<device_path><suffix>", or "" (logged) when device_path is no IO path
  // or the host name is no plain host name.
  std::string fixturePath(const char* suffix) const;
  // The board and the fixture in the state of a gain run; false when a
  // fixture write failed.
  bool prepareRangeCalibration();
  HTML& renderTestDevice(HTML& element) const;

  // --- gain sequences -----------------------------------------------------------------
  void setupAllSequences();
  void queueRangeSequence(SequenceNode& node);
  void queueAllRangesSequence(SequenceNode& node);
  bool gainRunning() const;
  // 10 % and 90 % of the board's maximum current, in nA.
  std::pair<double, double> rangeLevels() const;
  // The gains of the selected range from the readings, the mean ratio of
  // sourced to read current at the two levels (nA).
  void storeGains(double low_nA, double high_nA);

  // --- pages ------------------------------------------------------------------------------
  HTML& renderContentHTML(HTML& element) const override;
  HTML& renderCalibration(HTML& element) const override;

  EV370Micro& product() const { return product_; }
  EV370ADC& adc() const;

  // The readings of a gain sequence: row 0 at the low level, row 1 at the
  // high level, entry i for channel i.
  std::vector<std::vector<double>> readings;

 private:
  void initialise();
  // The gain-change rule of channel i: a 0 becomes 1.0, any other gain goes
  // to the board.
  void onGainChanged(std::size_t channel);

  // The levels of one range, found when its first level is sourced.
  struct Levels {
    double low = 0;
    double high = 0;
  };
  // The steps of one range on the node; failures go to `run`.
  void queueRange(SequenceNode& node, CalibrationRun& run);
  // The selected range's gains, kept before the preparation clears them, and
  // put back unless the range completes.
  void keepRangeGains();
  void rangeCompleted();
  void putBackRangeGains();

  std::mutex kept_mutex_;
  bool range_pending_ = false;
  unsigned kept_range_ = 0;
  std::vector<double> kept_gains_;

  EV370Micro& product_;
  AnalogIO& integration_frequency_;
  AnalogIO& sample_frequency_;
  SelectIO& range_;
  IOArray<AnalogInIO, kChannels>& inputs_;
  SelectIO& sample_units_;
  PinMappingSelectIO& pin_mapping_;
  // Subscriptions to the board's IOs and the root, removed with this node.
  std::vector<Disconnector> foreign_;

 public:
  ProgressIO current_range_progress;
  ButtonIO clear_current_range;
  ProgressIO all_ranges_progress;
  ButtonIO clear_all_range;
  OffsetCalibration offset_calibration;
  IOArray<ChannelCoefficients, kChannels> channel_coefficients;
  SequenceNode current_range_sequence;
  SequenceNode all_ranges_sequence;
  QNetClient ev370_test_client;
  StateIO<std::string> state_connect;
  StringIO device_path;
  DigitalIO enable_128_channel;
  IO<unsigned short> selected_channel;

  // The offset calibration's range index, which selects every gain, and its
  // measured input, which the gain sequences sample through (it hides the
  // base's own, which this node does not use).
  IO<unsigned int>& adc_range_index;
  ZeroIO& measured_input;
};
