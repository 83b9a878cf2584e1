#pragma once
// What the acquisition boards built on DDC112 converters have in common:
// the integration and sample frequencies with the values they refuse, the
// range and its raw gain, zero offsets and full-scale current, the sample
// units, the averaging count, the 10 kHz front-end reset, the latest raw
// codes and the measured conversion period, and the channels' page.
//
// A board keeps its own settings as members, in the order its pages and
// files have them, and hands them over with attach() in its constructor;
// the handlers here work on them. What differs between boards stays with
// the board: where its packets come from and how they become values, which
// sample frequencies it admits, and what follows an accepted integration
// frequency.
//
// Threads: handlers on the setting thread, the front-end reset on the root's
// I/O service. unitScale is atomic because the boards' packet drains read it.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "core/AnalogIO.h"
#include "core/Component.h"
#include "core/DigitalIO.h"
#include "core/IO.h"
#include "core/SelectIO.h"
#include "devices/AnalogInIO.h"
#include "pru/PRUPacketInbox.h"

class TableWindowAcquisition;

class DDC112Board : public Component {
 public:
  // The 10 kHz that the front-end reset runs the converters at, and for how long.
  static constexpr double kResetFrequency = 10000.0;
  static constexpr std::uint64_t kResetMs = 1000;

  // A board's own settings that the shared handlers work on.
  struct Parts {
    // The converters' integration frequency, its limit and the range select.
    AnalogIO& converter_frequency;
    AnalogIO& frequency_maximum;
    SelectIO& range;
    SelectIO& adc_unit;
    AnalogIO& integration_frequency;
    AnalogIO& sample_frequency;
    AnalogIO& sample_period;
    AnalogIO& conversion_period;
    IO<unsigned int>& averaging_count;
    AnalogIO& max_current;
    std::vector<AnalogInIO*> channels;
  };

  explicit DDC112Board(const VTree& tree);
  ~DDC112Board() override;

  void resetExternalADCInputs();
  // The unit's scale, the channels' units and their zeros' periods: pC per
  // conversion in "adc_unit_pC", nA (pC per conversion times kHz) in
  // "adc_unit_nA".
  void applyUnits();
  void setRawGain(double gain);

  HTML& renderContentHTML(HTML& element) const override;
  // The time-series figure of the board's input currents, without its
  // plots, added to `element`: the products' chart pages put their visible
  // channels into it.
  static HTML& addCurrentFigure(HTML& element);

  // The inbox the firmware writes into; null without one.
  virtual PRUPacketInbox* inbox() const = 0;
  // The range select's index; 0 when it names no range.
  unsigned rangeIndex() const;
  const std::vector<AnalogInIO*>& channels() const { return parts_->channels; }

  std::atomic<float> unitScale{1.0f};

  // The settings that both boards build alike.
  static VTree adcUnitTree(Vertex* owner);
  static VTree integrationFrequencyTree(Vertex* owner);
  static VTree conversionPeriodTree(Vertex* owner);
  static VTree sampleFrequencyTree(Vertex* owner);
  static VTree samplePeriodTree(Vertex* owner);
  static VTree averagingCountTree(Vertex* owner);
  static VTree maxCurrentTree(Vertex* owner);

  template <typename Channels>
  static std::vector<ZeroIO*> channelZeros(Channels& channels) {
    std::vector<ZeroIO*> zeros;
    for (AnalogInIO& channel : channels) zeros.push_back(&channel.zero_offset);
    return zeros;
  }

 protected:
  void attach(Parts parts);
  const Parts& parts() const { return *parts_; }

  // Labels, colours and units of the channels; a zero offset that starts
  // collecting switches the board to nA.
  void setUpChannels(const char* const* colors);
  // While `calibrating` is true the board reads pC; the combined zero
  // measurement raises it while it collects.
  void linkCalibrating(DigitalIO& calibrating, DigitalIO& collecting);
  // Takes the stored frequencies as accepted, starts the converters on
  // them and connects the frequency handlers.
  void startFrequencies();
  // The channels (and the acquisition, when there is one) follow the sample
  // period.
  void followSamplePeriod(TableWindowAcquisition* acquisition);

  void onIntegrationFrequency();
  void onSampleFrequency();
  // What follows an accepted integration frequency on this board.
  virtual void integrationFrequencyAccepted(double frequency) = 0;
  // The sample frequency this board takes for a request: the request itself,
  // another value to store instead, or not a number to refuse it.
  virtual double admitSampleFrequency(double requested) const = 0;
  // What follows the units on this board, after the channels took them.
  virtual void unitsApplied() {}
  // Raw gain, zero offsets and full-scale current of the selected range.
  void applyRange();
  // The raw gain alone: one code's charge on the selected range.
  void applyRawGain();
  void onAveragingCount();
  void resetAverages();
  void selectZeroRange(unsigned index);
  void updateMaxCurrent();
  // The averaging count for the frequencies, stored and returned.
  unsigned updateAveragingCount();
  // The measured conversion period and each channel's latest raw code from
  // the firmware's block: the period's word, then one code word a channel.
  void showPeriodicData(const std::uint8_t* block, std::uint32_t period, std::uint32_t first_code,
                        std::uint32_t code_stride);

  bool resetting() const { return resetting_.load(); }

  std::vector<Disconnector> foreign_;

 private:
  void endReset(std::uint64_t generation);

  std::optional<Parts> parts_;
  // The last accepted values, put back when a value is refused.
  double accepted_integration_frequency_ = 1000.0;
  double accepted_sample_frequency_ = 10.0;
  // The front-end reset: the value to restore and which press is the latest.
  std::atomic<std::uint64_t> reset_generation_{0};
  std::atomic<bool> resetting_{false};
  std::atomic<double> reset_restore_{0.0};
};
