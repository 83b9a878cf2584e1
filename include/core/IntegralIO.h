#pragma once
// An analog IO whose value its owner accumulates (a delivered dose, a
// progress), with a reset button that zeroes it and a read-only child "rate":
// the change of the value per second between its last two changes, in the
// IO's units followed by "/s". Not registered with the node factory: owners
// build it as a member. ProgressIO derives from it and overrides reset.
//
// Threads: the rate is computed on the thread that sets the value; the pair
// of remembered samples is guarded so that two writers cannot tear it.

#include <cstdint>
#include <mutex>

#include "core/AnalogIO.h"
#include "core/ButtonIO.h"

class IntegralIO : public AnalogIO {
 public:
  explicit IntegralIO(const VTree& tree);
  ~IntegralIO() override;

  // After the IO's own last pass: the rate's units, then the rate follows
  // every change of the value.
  void init3() override;
  // A "bp5-control-group" with the IO's input and, unless hidden, the reset
  // button's inline element.
  HTML& renderInputHTML(HTML& element) const override;
  using AnalogIO::renderInputHTML;

  // Sets the value to 0 (an ordinary write).
  virtual void reset();

  ButtonIO reset_button;
  AnalogIO rate;

 private:
  struct Sample {
    double value = 0.0;
    std::uint64_t time = 0;
  };

  void updateRate();

  std::mutex samples_mutex_;
  Sample previous_;
  Sample last_;
};

namespace integral {
// A "bp5-control-group" with the IO's plain input and, unless hidden, the
// reset button's inline element; counters render the same group.
HTML& render_with_reset(const IOBase& io, const ButtonIO& reset_button, HTML& element);
}  // namespace integral
