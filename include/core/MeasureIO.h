#pragma once
// An analog IO whose value is the result of a measurement of another IO, the
// observed IO. A measurement is a task sequence: it reads every new sample of
// the observed value from the value's history ring, scales it by a factor
// derived from the two IOs' units, hands it to addSample until the sample
// limit or the time-out, and then publishes the result. The plain class only
// counts samples; integrators sum them and zero IOs average them.
//
// An observed IO whose samples carry their conversion time on a clock of its
// own (SampleClocked, an acquisition board's input) is asked at the start for
// the earliest stamp of a sample converted from then on, and samples stamped
// before it are passed over: a loaded machine drains a board late and
// publishes, after the start, samples converted before it (a source not yet
// settled). Both sides of that comparison are on the source's clock, which may
// lag the program's by any amount.
//
// A measured IO can instead combine other measured IOs: starting it starts
// theirs, and its value is recomputed from their values. Not registered with
// the node factory: owners build it as a member and give it its observed IO.
//
// Threads. The sequence's tasks (the sampling among them) run on the
// sequence's strand; value and attribute handlers run on whichever thread sets
// the field. The counts, the limit, the factor and the subclasses' running
// results are atomics, so that the control loop may read them while the
// strand writes. The ring reader is held under a small lock because a stop
// from another thread drops it while the strand may be reading.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "core/AnalogIO.h"
#include "core/ButtonIO.h"
#include "core/DigitalIO.h"
#include "core/SequenceNode.h"

template <typename T>
class FieldHistory;

class MeasureIO : public AnalogIO {
 public:
  explicit MeasureIO(const VTree& tree);
  MeasureIO(const VTree& tree, IOBase* observed);
  ~MeasureIO() override;

  // --- renderings ---------------------------------------------------------------
  // The combined IOs (in a column), then the duration and, when set, the count.
  HTML& renderContentHTML(HTML& element) const override;
  // The summary with the input group at its end.
  HTML& renderSummaryHTML(HTML& element, StringView label) const override;
  using AnalogIO::renderSummaryHTML;
  // A "bp5-control-group": the input, the sequence's universal button, the clear button.
  HTML& renderInputHTML(HTML& element) const override;
  using AnalogIO::renderInputHTML;

  // --- measured IO operations --------------------------------------------------------
  // Observed IO set, this IO not hidden, and no hidden IO as parent.
  virtual bool isReady() const;
  virtual void startMeasurement();
  virtual void stopMeasurement();
  // Returns a finished sequence to its reset state and zeroes the result; a
  // running measurement goes on.
  virtual void clearMeasurement();
  virtual void copyPermissions();
  // Tasks that run before the sampling starts (none here).
  virtual void queuePreMeasurementTasks() {}
  virtual void hookSequence();
  virtual bool isComplete() const;
  virtual void addSample(const double& sample);
  virtual void finishMeasurement();
  // An ordinary write of the value: nothing happens when it is unchanged.
  virtual void setMeasuredValue(const double& value);
  // Called by the owner once it has filled the combined IO list.
  virtual void setupCombinedIO();
  virtual void updateCombinedValue() {}

  // --- entry points for owners -------------------------------------------------------
  void setObservedIO(IOBase* observed) { observed_.store(observed); }
  IOBase* observedIO() const { return observed_.load(); }
  void start() { startMeasurement(); }
  void clear() { clearMeasurement(); }
  bool isRunning() const { return sequence.isRunning(); }
  void forEachReadyCombinedIO(const std::function<void(MeasureIO&)>& function) const;
  // The owner fills the list, then calls setupCombinedIO and updateCombinedValue.
  std::vector<MeasureIO*>& combinedIOs() { return combined_; }
  const std::vector<MeasureIO*>& combinedIOs() const { return combined_; }

  double scaleFactor() const { return scale_factor_.load(); }
  std::uint32_t sampleCount() const { return sample_count_.load(); }
  std::uint32_t sampleLimit() const { return sample_limit_.load(); }
  // The sample time that the present measurement has read, in ns on the
  // observed IO's own clock: from its start (or, for a source without a clock
  // of its own, its first sample) to the newest sample taken. It moves only as
  // samples arrive, so a limit counted on it does not run out while a loaded
  // machine drains the source late.
  std::uint64_t sampledSpanNs() const;

  // The ring of the observed value is grown to at least this many samples.
  static constexpr std::uint32_t ring_request = 2048;
  // A measurement of a source with a sample clock of its own, on the
  // program's clock beyond its duration: a source that delivers nothing.
  static constexpr double kStallMs = 30000;

 protected:
  void updateScaleFactor();
  void updateSampleLimit();
  void attachObservedBuffer();
  // The await condition: reads the new samples; true once complete.
  bool collectSamples();
  // On stop and on complete: drops the ring reader and publishes.
  void finishSequence();

  // Keeps a subscription to another node's event, removed when this IO goes
  // (the observed IO, a parent or a combined IO may outlive it).
  void keepSubscription(Disconnector disconnector) { foreign_.push_back(std::move(disconnector)); }

  std::vector<MeasureIO*> combined_;
  std::atomic<std::uint32_t> sample_count_{0};

 private:
  template <typename T>
  struct RingReader;

  void onInitialized();
  void queueTasks();
  void dropReaders();
  void passOnParameters();
  void updateCollecting();
  template <typename T>
  bool readRing(RingReader<T>& reader);

  std::vector<Disconnector> foreign_;
  std::atomic<IOBase*> observed_{nullptr};
  std::mutex readers_mutex_;
  std::shared_ptr<RingReader<double>> double_reader_;
  std::shared_ptr<RingReader<float>> float_reader_;
  std::atomic<double> scale_factor_{1.0};
  std::atomic<std::uint32_t> sample_limit_{0};
  // The first stamp taken, on the observed IO's own sample clock; 0 takes all.
  std::atomic<std::uint64_t> start_time_{0};
  // The stamps of the first and the newest sample taken; 0 before the first.
  std::atomic<std::uint64_t> first_time_{0};
  std::atomic<std::uint64_t> newest_time_{0};

 public:
  SequenceNode sequence;
  ButtonIO clear_button;
  AnalogIO sample_period;
  AnalogIO measurement_duration;
  IO<unsigned int> sample_count;
  IO<unsigned int> measured_samples;
  DigitalIO collecting;
};
