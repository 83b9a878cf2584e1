#pragma once
// The fit model of a polynomial calibration: P calibration points, each a
// pair of an expected (reference) and a measured value, and a least-squares
// fit of degree "order" (1 to 3 through the "mode" options) published as the
// C coefficients of "fit" whenever a point or the order changes and every
// point holds both values. A fit that is not finite (fewer distinct measured
// values than order + 1) is not published: the fit results keep their values.
//
// Points are filled by hand, by the owner's pre-fill, or collected: the
// expected value is commanded on the owner's command output, and after a
// wait the measurement input is read (or averaged over "collect_count"
// samples 5 ms apart after a 1.5 s settle). Collections run as timed steps on
// the root's I/O service, one at a time per model (a press while one runs is
// ignored), so the pressing thread, a browser session, never waits. Not
// registered with the node factory: a CalibrationPoly builds it.
//
// Threads: refits run on the thread that changes a point or the order;
// collections on the root's general context; references are set by the
// owner and read atomically.

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "core/AnalogIO.h"
#include "core/ButtonIO.h"
#include "core/Component.h"
#include "core/DigitalIO.h"
#include "core/IO.h"
#include "core/PolyIO.h"
#include "core/SelectIO.h"
#include "core/Sequence.h"

template <unsigned C, unsigned P>
class PolyModel : public Component {
 public:
  class Point : public Component {
   public:
    explicit Point(const VTree& tree);
    ~Point() override;

    HTML& renderPreviewHTML(HTML& element) const override;
    HTML& renderDetailsHTML(HTML& element) const override;

    AnalogIO expected;
    AnalogIO measured;
    ButtonIO command_button;
    ButtonIO measure_button;
    ButtonIO collect_button;
    AnalogIO collect_time;
    AnalogIO collect_count;

   private:
    // The parent model, or null when the point hangs elsewhere.
    PolyModel* model() const;
  };

  // One step of a collection, in the order it runs.
  struct CollectStep {
    enum class Kind { Command, Wait, Measure, Average };
    Kind kind;
    unsigned point;         // index 0 .. P - 1
    std::uint32_t ms = 0;   // Wait
    double count = 0.0;     // Average: the samples asked for
    bool operator==(const CollectStep&) const = default;
  };

  explicit PolyModel(const VTree& tree);
  ~PolyModel() override;

  // Least squares through (x, y) of the given degree: order + 1 coefficients,
  // constant term first. Throws std::runtime_error for sizes that differ or
  // are 0.
  static bool fit(const std::vector<double>& x, const std::vector<double>& y, unsigned order,
                  std::vector<double>& coefficients);
  // Refits from the points; true when a fit was published.
  bool updateFit();

  // The wait of a collect time: milliseconds truncated to a whole number and
  // taken modulo 65536 (a 16-bit count; 0 for what is not a positive number).
  static std::uint32_t collectWaitMs(double collect_time);
  // The steps that collecting one point, or all, would run now.
  std::vector<CollectStep> planCollect(unsigned point) const;
  std::vector<CollectStep> planCollectAll() const;
  // Queues a collection on the root's I/O service; false when one is
  // running or there is no service to run it.
  bool collect(unsigned point);
  bool collectAll();
  bool isCollecting() const { return collection_.running(); }

  // The owner's IOs: where a point's expected value is commanded, and what is
  // read as its measured value. Either may be null (its steps are skipped).
  void setCommandOutput(AnalogIO* output) { commandOutput_.store(output, std::memory_order_release); }
  void setMeasurementInput(AnalogIO* input) { measurementInput_.store(input, std::memory_order_release); }
  AnalogIO* commandOutput() const { return commandOutput_.load(std::memory_order_acquire); }
  AnalogIO* measurementInput() const { return measurementInput_.load(std::memory_order_acquire); }

  // Command and measure one point, queued on the root's I/O service.
  void command(unsigned point);
  void measure(unsigned point);

  void init1() override;
  void stop0() override;
  HTML& renderPreviewHTML(HTML& element) const override;
  HTML& renderDetailsHTML(HTML& element) const override;

  IO<unsigned int> order;
  SelectIO mode;
  ButtonIO linear;
  ButtonIO quad;
  ButtonIO cubic;
  DigitalIO enable_average;
  AnalogIO scale;
  std::array<Point, P> points;
  PolyIO<C> expected;
  PolyIO<C> fit_results;
  AnalogIO collect_time;
  AnalogIO collect_count;
  ButtonIO collect_all_button;

 private:
  // Runs the plan that queueSequence hands it.
  class Collection : public Sequence {
   public:
    explicit Collection(PolyModel& model) : model_(model) {}
    void queueSequence() override;
    std::vector<CollectStep> plan;

   private:
    PolyModel& model_;
  };

  bool run(std::vector<CollectStep> plan);
  void appendStep(Collection& collection, const CollectStep& step);
  void appendAveraged(Collection& collection, unsigned point, double count);
  void planPoint(std::vector<CollectStep>& plan, unsigned point, bool averaged) const;
  // The point's expected value to the command output; the measurement
  // input's value to the point. Each does nothing without its IO.
  void commandPoint(const Point& point);
  void measurePoint(Point& point);
  void propagate(AnalogIO Point::*member, double value);
  unsigned indexOf(const Point& point) const;

  std::atomic<AnalogIO*> commandOutput_{nullptr};
  std::atomic<AnalogIO*> measurementInput_{nullptr};
  std::mutex collectionMutex_;
  Collection collection_{*this};
};

extern template class PolyModel<4u, 7u>;
