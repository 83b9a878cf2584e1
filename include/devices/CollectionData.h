#pragma once
// A panel that collects up to five calibration points by hand: the operator
// types the input that was applied into a point and presses its Collect
// button, which copies the present value of the bound measured IO into the
// point. Measure announces that a measurement is wanted (event 47), Reset
// clears every point and then fires event 48. The owner binds the measured
// IO once after construction; until then Collect does nothing.
//
// Threads: handlers run on the pressing thread; the binding is atomic so
// that a press on a session thread sees the owner's binding.

#include <atomic>

#include "core/AnalogIO.h"
#include "core/ButtonIO.h"
#include "core/Component.h"
#include "core/IOArray.h"

class CollectionData : public Component {
 public:
  static constexpr Events EVENT_MEASURE = static_cast<Events>(47);
  static constexpr Events EVENT_RESET = static_cast<Events>(48);

  class Points : public Component {
   public:
    explicit Points(const VTree& tree);
    ~Points() override;

    // A row of the input, the measured value and the Collect button.
    HTML& renderPreviewHTML(HTML& element) const override;

    // The measured IO's value into measured_data, when the parent is a
    // collection with a measured IO bound.
    void collect();

    AnalogIO measured_data;
    AnalogIO input_data;
    ButtonIO collect_button;
  };

  explicit CollectionData(const VTree& tree);
  ~CollectionData() override;

  void setMeasured(IO<double>* io) { measured_.store(io, std::memory_order_release); }
  IO<double>* measured() const { return measured_.load(std::memory_order_acquire); }

  // Every point's values to 0, then event 48.
  void reset();

  HTML& renderContentHTML(HTML& element) const override;

 private:
  std::atomic<IO<double>*> measured_{nullptr};

 public:
  ButtonIO measured_button;
  ButtonIO reset_button;
  IOArray<Points, 5> points;
};
