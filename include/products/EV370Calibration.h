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
// Threads: every handler runs on the thread that changes the watched IO (an
// offset run's strand, a live-data session, a gain sequence), without a
// lock; the board's coefficient setters publish whole groups themselves.
// The client's reconnection is posted to the root's I/O service.

#include <cstddef>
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
  // Forgets the client's open remote files.
  void reconnect();
  // Subscribes the gain sequences' queue events; none yet.
  void setupAllSequences();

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
