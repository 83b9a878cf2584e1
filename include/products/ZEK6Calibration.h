#pragma once
// The calibration node of the 256-channel integrator board (the child
// "zek6_calibration" of the ZEK6 product). It owns the board's integrator
// offset calibration and measures one gain per channel and current range: the
// reference source meter drives a known current into the universal test
// fixture, another controller reached over Qnet, which routes it to one board
// input at a time. The gain is the mean ratio of expected to measured current
// at 10 % and 90 % of the range's full scale. Every channel's background
// offset and gain go into the board's coefficients A and B.
//
// Channel node c (and the offset calibration's channel c, measured in the
// factory mapping) is the board's channel c in the factory order, so it stands
// for one physical input, whatever mapping is active. Its coefficients go to
// the board channel that reads that input under the active mapping, and a
// gain measured on a board channel goes to the node of the input it read. The
// mappings are not their own inverses: looking a slot up through the active
// mapping both ways would put one input's gain on another's channel.
//
// The fixture's IOs are the value files "<device_path>/zek6_enable",
// "/source" and "/zek6_channel" on the Qnet client's host. device_path is a
// writable text that becomes part of the paths of files this node writes, so
// it is used only when it is an IO path ("/" and names of letters, digits,
// "_" and "-"); the host name only when it is a plain host name. Otherwise
// every exchange fails with one "Error: " line.
//
// Gain runs follow the rules of a calibration run (products/CalibrationRun.h):
// a fixture that does not answer, a failed fixture write, a meter or
// measurement await that runs out, or a gain that cannot be one (a reading of
// 0 or of the wrong sign) fails the run and puts the gains back; every run
// ends with the source level at 0. A measurement's time is counted on the
// board's sample clock, which moves only as the board drains its packets: a
// loaded machine that drains late makes the run slower, not failed. The
// program's clock only bounds a board that delivers nothing at all.
//
// Threads: value-change handlers run on the setting thread; the fixture
// writes of the mirror IOs are posted to the root's I/O service; run steps
// run on the sequences' strands.

#include <array>
#include <atomic>
#include <cstdint>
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
#include "products/CalibrationManager.h"
#include "products/IntegratorOffsetCalibration.h"

class ZEK6;
class ZEK6ADC;

class ZEK6Calibration : public CalibrationManager {
 public:
  static constexpr std::size_t kChannels = 256;
  static constexpr std::size_t kRanges = 8;
  static constexpr std::size_t kPlaneChannels = 128;
  // Full-scale charge of each range position, in pC.
  static constexpr std::array<double, kRanges> kFullScaleCharge = {12, 50, 100, 150, 200, 250, 300, 350};
  // The measurement awaits of a gain run, in sample time of the board.
  static constexpr std::uint32_t kMeasurementTimeoutMs = 1000;
  // The fixture's default Qnet node name.
  static constexpr const char* kFixtureHost = "universal-test";

  using OffsetCalibration = IntegratorOffsetCalibration<IOArray<AnalogInIO, 256u>, 256u, 8u>;

  // The gains of one channel, one per range position.
  class ChannelCoefficients : public Node {
   public:
    explicit ChannelCoefficients(const VTree& tree);
    ~ChannelCoefficients() override;

    IndexedIO<double> gain;
  };

  ZEK6Calibration(const VTree& tree, ZEK6& product);
  ~ZEK6Calibration() override;

  // --- runs ------------------------------------------------------------------------
  void queueRangeSequence(unsigned char range, SequenceNode& sequence);
  void queueAllRangesSequence(SequenceNode& sequence);
  void setupAllSequences();

  // --- the fixture ---------------------------------------------------------------------
  // Each returns whether the exchange succeeded.
  bool readFixtureEnable();
  bool writeFixtureEnable(bool enable);
  bool writeFixtureChannel(unsigned short channel);
  bool writeFixtureSource(const std::string& source);
  void setConnectState(bool ok);
  void resyncFixture();
  // "<device_path><suffix>", or "" (logged) when device_path is no IO path or
  // the host name is no plain host name.
  std::string fixturePath(const char* suffix) const;

  // --- coefficients -------------------------------------------------------------------
  void applyCoefficients(std::size_t channel);
  // The board channel that reads channel node c's input under the active
  // mapping, and the reverse: the channel node of board channel i's input.
  std::int32_t slotOfChannel(std::size_t channel) const;
  std::int32_t channelOfSlot(std::size_t slot) const;
  void applyAllCoefficients();
  void loadRangeGains();
  void resetRangeGains(unsigned range);
  void resetAllGains();
  // The board's settings of a gain run and the fixture's source; false when
  // a fixture write failed.
  bool prepareGainCalibration();
  // The 10 % and 90 % currents of a range position, in nA, at the present
  // integration frequency.
  std::pair<double, double> rangeCurrents(unsigned range) const;
  // The last step of a range: the gains of the range from `samples` (by
  // board channel) into the channel node of the input each board channel
  // read; "" when stored, else what made them unusable (nothing is stored
  // then).
  std::string storeGains(double low_nA, double high_nA);

  // --- renderings ----------------------------------------------------------------------
  HTML& renderContentHTML(HTML& element) const override;
  HTML& renderCalibration(HTML& element) const override;
  HTML& renderFixturePanel(HTML& element) const;

  ZEK6ADC& adc() const { return adc_; }
  bool gainRunning() const;

  // Readings of the present gain run: row 0 at 10 %, row 1 at 90 %, by
  // board channel.
  std::vector<std::vector<double>> samples;

 private:
  void onInitialized();
  // Steps of one range on the sequence; the run's failures go to `run`.
  void queueRange(unsigned range, SequenceNode& sequence, CalibrationRun* run, ProgressIO* progress);
  void keepGains(CalibrationRun& run);
  void finishGainRun();

  ZEK6& product_;
  ZEK6ADC& adc_;
  std::vector<Disconnector> foreign_;
  // The board's sample clock when the present measurement started.
  std::atomic<std::uint64_t> measurement_start_ns_{0};

 public:
  QNetClient qnet_client;
  StateIO<std::string> state_connect;
  StringIO device_path;
  DigitalIO enable_256_channel;
  IO<unsigned short> selected_channel;
  ProgressIO current_range_progress;
  ButtonIO clear_current_range;
  ProgressIO all_ranges_progress;
  ButtonIO clear_all_range;
  OffsetCalibration offset_calibration;
  IOArray<ChannelCoefficients, kChannels> channel_coefficients;
  SequenceNode current_range_sequence;
  SequenceNode all_ranges_sequence;
};
