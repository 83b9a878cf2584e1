#pragma once
// The background offset of charge-integrating inputs. With no input current a
// channel still reports a charge per integration cycle: a fixed injected
// charge plus a leakage current integrated over the cycle. The node measures
// that charge for every channel at a list of integration frequencies (the
// frequency nodes), keeps per channel, range and node a leakage (pA) and an
// injection (pC), and publishes per channel the offset of the present
// frequency f and range:
//
//   offset = injection + leakage / f   (pC)
//
// The coefficients are indexed IOs in the store "calibration": element
// r x K + k of a channel's array holds range r and node k (K nodes), and the
// IOs show the element of the present range and node. A model's calibration
// node builds it, hands it the board's IOs and passes the offsets on to the
// board.
//
// Runs follow the rules of a calibration run (products/CalibrationRun.h): a
// measurement that does not finish fails the run, and a failed or stopped run
// puts the coefficients back as they were and still ends with the last step's
// settings. An integration frequency of 0 or below, or not a number, leaves
// the offsets as they are (leakage / 0 would publish infinite offsets, which
// the owners write into the boards).
//
// Threads: value-change handlers run on the setting thread, as every field
// does; the runs' steps on the sequences' strands.

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "core/AnalogIO.h"
#include "core/ButtonIO.h"
#include "core/DigitalIO.h"
#include "core/IO.h"
#include "core/IOArray.h"
#include "core/IndexedIO.h"
#include "core/Node.h"
#include "core/ProgressIO.h"
#include "core/SelectIO.h"
#include "core/SequenceNode.h"
#include "core/VectorIO.h"
#include "core/ZeroIO.h"
#include "devices/AnalogInIO.h"
#include "devices/DDC112AnalogInIO.h"
#include "products/CalibrationRun.h"

class PinMappingSelectIO;

template <typename Inputs, std::size_t N, std::size_t R>
class IntegratorOffsetCalibration;

template <typename T, std::size_t N, std::size_t R>
class IntegratorOffsetCalibration<IOArray<T, N>, N, R> : public Node {
 public:
  // The stored coefficients of one channel.
  class ChannelCoefficients : public Node {
   public:
    explicit ChannelCoefficients(const VTree& tree);
    ~ChannelCoefficients() override;

    IndexedIO<double> leakage;
    IndexedIO<double> injection;
  };

  // A healthy measurement takes the 200 ms settling of the measured input and
  // its two samples at 1 Hz, up to 2.2 s with the phase of the samples; its
  // await allows one sample period more before the run fails.
  static constexpr std::uint32_t kMeasurementTimeoutMs = 3200;

  IntegratorOffsetCalibration(const VTree& tree, AnalogIO& integration_frequency, AnalogIO& sample_frequency,
                              SelectIO& range, IOArray<T, N>& inputs);
  ~IntegratorOffsetCalibration() override;

  // The fieldsets of the two runs and the coefficients of every channel.
  HTML& renderContentHTML(HTML& element) const override;

  // Appends the collection steps of the present range; the last step is the
  // restore step of the run when the sequence is one of this node's.
  void queueCurrentRangeSequence(Sequence& sequence);
  void updateOffsets();
  // The offset of one channel from its shown coefficients.
  void updateOffset(std::size_t channel);
  void clearRange(unsigned range);
  void resizeCoefficients();
  void selectFrequencyNode();
  void selectRangeIndex();
  void reindexCoefficients();
  // The select's button options in child order, hidden ones included.
  static std::vector<ButtonIO*> sortedOptions(const SelectIO& select);

  AnalogIO& integrationFrequency() const { return integration_frequency_; }
  AnalogIO& sampleFrequency() const { return sample_frequency_; }
  SelectIO& rangeSelect() const { return range_; }
  IOArray<T, N>& inputs() const { return inputs_; }
  // The run under way, so that an owner can keep what it changes for the
  // run in the run's snapshot; null between runs.
  CalibrationRun* activeRun();

  // Attachments of the owner; null until it sets them.
  PinMappingSelectIO* mapping_select = nullptr;
  SelectIO* unit_select = nullptr;
  // The charge of each channel at frequency_maximum in the present run (pC).
  std::array<double, N> baseline{};

 private:
  void onInitialized();
  // Steps 1 to 12 of the present range; the awaits fail `run` when given.
  void queueCurrentRange(Sequence& sequence, CalibrationRun* run);
  void queueAllRanges();
  // What every run ends with, complete or not.
  void finishCurrentRange();
  void keepCoefficients(CalibrationRun& run);
  // The coefficients shown again at the present node and range.
  void resync();
  void startMeasurement();
  void updateCollecting();
  std::size_t nodeCount() const { return frequency_nodes.value.get().size(); }

  AnalogIO& integration_frequency_;
  AnalogIO& sample_frequency_;
  SelectIO& range_;
  IOArray<T, N>& inputs_;
  // Subscriptions to the board's IOs, removed with this node.
  std::vector<Disconnector> foreign_;

 public:
  IOArray<ChannelCoefficients, N> channel_coefficients;
  ZeroIO measured_input;
  SequenceNode current_range_sequence;
  SequenceNode all_ranges_sequence;
  AnalogIO frequency_maximum;
  VectorIO<double> frequency_nodes;
  IO<unsigned int> frequency_node_index;
  IO<unsigned int> adc_range_index;
  DigitalIO collecting;
  DigitalIO current_range_collecting;
  DigitalIO all_ranges_collecting;
  IOArray<AnalogIO, N> background_offsets;
  ProgressIO current_range_progress;
  ProgressIO all_ranges_progress;
  ButtonIO clear_range_data;
  ButtonIO clear_all_ranges;

 private:
  // Declared after the sequences they watch.
  CalibrationRun current_range_run_;
  CalibrationRun all_ranges_run_;
};

extern template class IntegratorOffsetCalibration<IOArray<AnalogInIO, 256u>, 256u, 8u>;
extern template class IntegratorOffsetCalibration<IOArray<AnalogInIO, 128u>, 128u, 8u>;
extern template class IntegratorOffsetCalibration<IOArray<AnalogInIO, 4u>, 4u, 8u>;
extern template class IntegratorOffsetCalibration<IOArray<DDC112AnalogInIO, 2u>, 2u, 8u>;
