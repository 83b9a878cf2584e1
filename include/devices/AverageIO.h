#pragma once
// An analog IO that, on its Zero button, averages an observed IO for 5 s:
// every change of the observed value during that time adds to a running
// sum, and the value becomes the mean so far (integer division for integer
// codes). Clear sets the value to 0; Collect fires event 47 so that an owner
// files the average.
//
// Threads: the averaging starts on the root's I/O service; each update runs
// on the thread that sets the observed IO, and the timeout that ends the
// averaging on the I/O service. The running sum is shared by the two and
// guarded by its own lock. Every press starts an independent averaging.

#include <cstdint>

#include "core/AnalogIO.h"
#include "core/ButtonIO.h"
#include "core/IO.h"

template <typename T>
class AverageIO : public AnalogIO {
 public:
  static constexpr Events EVENT_COLLECT = static_cast<Events>(47);
  static constexpr std::uint64_t kAveragingMs = 5000;

  AverageIO(const VTree& tree, IO<T>& observed);
  ~AverageIO() override;

  // Starts one averaging of kAveragingMs.
  void average();

  // The three buttons in one compact control group.
  HTML& renderInputHTML(HTML& element) const override;
  using AnalogIO::renderInputHTML;

 private:
  IO<T>& observed_;

 public:
  ButtonIO average_button;
  ButtonIO clear_button;
  ButtonIO collect_button;
};

extern template class AverageIO<int>;
